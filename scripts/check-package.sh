#!/usr/bin/env bash
# Installs a docx-translator .deb, checks its files, starts the installed program offscreen and
# makes sure it stays up, then removes the package again (pass --keep to leave it installed).
# Usage: scripts/check-package.sh [--keep] path/to/docx-translator_<version>_<arch>.deb
set -euo pipefail

keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 [--keep] <docx-translator .deb>" >&2
  exit 2
fi
deb=$(realpath "$1")
license="$(dirname "$(realpath "$0")")/../LICENSE"

fail() {
  echo "check-package.sh: FAIL: $*" >&2
  exit 1
}

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# A path with a slash makes apt treat the argument as a file; --reinstall so this very
# package's files land even when the same version is installed already.
$sudo apt-get install -y -q --reinstall "$deb"

want=$(dpkg-deb -f "$deb" Version)
have=$(dpkg-query -W -f='${Version}' docx-translator 2>/dev/null || true)
[ "$have" = "$want" ] || fail "installed version '$have', package has '$want'"

[ -x /usr/bin/docx-translator ] || fail "/usr/bin/docx-translator missing or not executable"
desktop=/usr/share/applications/docx-translator.desktop
[ -f "$desktop" ] || fail "$desktop missing"
grep -qx 'Exec=docx-translator' "$desktop" || fail "$desktop has no Exec=docx-translator"
icons=(/usr/share/icons/hicolor/scalable/apps/docx-translator.svg)
for n in 16 32 48 64 128 256; do
  icons+=("/usr/share/icons/hicolor/${n}x${n}/apps/docx-translator.png")
done
for icon in "${icons[@]}"; do
  [ -s "$icon" ] || fail "$icon missing"
done
echo "check-package.sh: files installed"

# The licence: the project's LICENSE is the MIT licence, and the package carries the same
# terms in Debian's machine-readable copyright format.
[ -f "$license" ] || fail "no LICENSE at the project's root"
head -n 1 "$license" | grep -qx 'MIT License' || fail "LICENSE is not the MIT licence"
holder=$(sed -n 's/^Copyright (c) \(.*\)$/\1/p' "$license")
[ -n "$holder" ] || fail "LICENSE names no copyright holder"
copyright=/usr/share/doc/docx-translator/copyright
[ -f "$copyright" ] || fail "$copyright missing"
[ "$(stat -c %a "$copyright")" = 644 ] || fail "$copyright is not mode 644"
dpkg -S "$copyright" 2>/dev/null | grep -q '^docx-translator: ' ||
  fail "$copyright does not belong to the package"
head -n 1 "$copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "$copyright does not start with the copyright-format 1.0 Format field"
grep -qx 'Files: \*' "$copyright" || fail "$copyright has no 'Files: *' paragraph"
grep -qx "Copyright: $holder" "$copyright" || fail "$copyright does not name '$holder' as LICENSE does"
# Debian's name for the MIT licence is Expat: the Files paragraph names it, a paragraph of its
# own holds the text (a continuation line per line, " ." for an empty one).
[ "$(grep -cx 'License: Expat' "$copyright")" -ge 2 ] ||
  fail "$copyright has no Expat licence in both a Files paragraph and a paragraph of its own"
licence_text() {
  awk 'prev == "" && $0 == "License: Expat" { body = 1; prev = $0; next }
       body && /^ / { line = substr($0, 2); print (line == "." ? "" : line); next }
       { body = 0; prev = $0 }' "$copyright"
}
if ! diff <(sed -n '/^Permission/,$p' "$license") <(licence_text) >/dev/null; then
  diff <(sed -n '/^Permission/,$p' "$license") <(licence_text) >&2 || true
  fail "the licence text in $copyright differs from LICENSE (above: < LICENSE, > $copyright)"
fi
echo "check-package.sh: MIT licence in LICENSE and in $copyright (Expat, holder $holder)"

# The program writes its key file and translated copies into the working directory; a scratch
# directory (also as HOME) keeps the run from touching anything of the user's.
scratch=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

(
  cd "$scratch"
  HOME="$scratch" XDG_CONFIG_HOME="$scratch/.config" XDG_CACHE_HOME="$scratch/.cache" XDG_RUNTIME_DIR="$scratch" \
    QT_QPA_PLATFORM=offscreen exec /usr/bin/docx-translator >"$scratch/output.log" 2>&1
) &
pid=$!

sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
  status=0
  wait "$pid" || status=$?
  pid=""
  echo "--- program output ---" >&2
  cat "$scratch/output.log" >&2
  fail "docx-translator exited within 3 s (status $status)"
fi

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
# 143 = terminated by SIGTERM (Qt's default); 0 when the program quits cleanly on it.
if [ "$status" -ne 0 ] && [ "$status" -ne 143 ]; then
  echo "--- program output ---" >&2
  cat "$scratch/output.log" >&2
  fail "docx-translator ended with status $status after SIGTERM"
fi
echo "check-package.sh: installed program started offscreen, stayed up 3 s and quit on SIGTERM"

if [ "$keep" -eq 0 ]; then
  $sudo apt-get remove -y -q docx-translator
  echo "check-package.sh: package removed again"
else
  echo "check-package.sh: package left installed"
fi
echo "check-package.sh: OK"
