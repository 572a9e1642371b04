#!/usr/bin/env bash
# Builds the application and takes a screenshot of its main window under a real X server
# (Xvfb), for the README. The picture is the window alone, whatever its size.
# Usage: scripts/screenshot.sh [build-dir [output.png]]   (defaults: build, docs/main-window.png)
#        SCREEN=1366x768 scripts/screenshot.sh build small.png   (a screen of that size)
# Qt's settings in the environment reach the program: QT_SCALE_FACTOR=2 shows the window as
# on a high-DPI screen (the virtual screen grows with the factor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
out=$(realpath -m "${2:-$root/docs/main-window.png}")
cd "$root"

bash scripts/install-deps.sh --screenshot
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target docx-translator >/dev/null

# The program writes its key file into the working directory and its settings under the
# config home: a scratch folder keeps the user's own out of the picture.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/home"

factor=${QT_SCALE_FACTOR:-1}
# SCREEN=WIDTHxHEIGHT takes a real screen's pixels instead (SCREEN=1920x1080 with
# QT_SCALE_FACTOR=2: the window at the size it starts with there).
if [ -n "${SCREEN:-}" ]; then
  screen="${SCREEN}x24"
else
  screen=$(awk -v f="$factor" 'BEGIN { printf "%dx%dx24", 1000 * f + 0.5, 840 * f + 0.5 }')
fi

# Inside a private D-Bus session with its own keyring, as the program stores the credentials
# at start. xvfb-run picks a free display (-a) and gives it an authorization cookie. A black
# root window (-br) is trimmed away afterwards, leaving the window.
# shellcheck disable=SC2016 # expanded by the inner shell
bash scripts/with-keyring.sh xvfb-run -a -s "-screen 0 $screen -nolisten tcp -br" bash -c '
  set -euo pipefail
  app=""
  trap '\''[ -z "$app" ] || kill "$app" 2>/dev/null || true'\'' EXIT
  (cd "$1/run" && HOME="$1/home" exec "$2") >"$1/app.log" 2>&1 &
  app=$!
  sleep 3
  kill -0 "$app" 2>/dev/null || { cat "$1/app.log" >&2; echo "screenshot.sh: the program ended" >&2; exit 1; }
  import -window root "$1/screen.png"
' bash "$work" "$build/app/docx-translator"

mkdir -p "$(dirname "$out")"
convert "$work/screen.png" -bordercolor black -border 1 -trim +repage "$out"
echo "wrote $out ($(identify -format '%wx%h' "$out"), scale factor $factor)"
