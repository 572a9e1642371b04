#!/usr/bin/env bash
# Translates the sample, a report of three pages whose footer reads "Page X of Y" and the
# LibreOffice and python-docx fixtures in both modes with the whole document ticked, against
# the local stand-in; opens every copy with python-docx, converts it to PDF with LibreOffice,
# and checks that each page of the translated report shows its own number in its footer.
# Usage: scripts/check-copies.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --copies
build=${1:-build}
cmake --build "$build" --target make-mode-examples >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/tools/make-mode-examples" "$work" tests/docx/fixtures/stories-libreoffice.docx \
  tests/docx/fixtures/stories-python-docx.docx >/dev/null 2>&1
status=0
for copy in "$work"/*bilingual.docx "$work"/*single.docx; do
  name=$(basename "$copy" .docx)
  # The system's python: python3-docx is a Debian package.
  if ! (cd "$work" && /usr/bin/python3 -c 'import docx, sys; docx.Document(sys.argv[1])' "$copy"); then
    echo "FAIL: python-docx does not open $name.docx"
    status=1
  fi
  if ! HOME="$work" soffice --headless --convert-to pdf --outdir "$work" "$copy" >/dev/null 2>&1 ||
    [ ! -s "$work/$name.pdf" ]; then
    echo "FAIL: LibreOffice does not convert $name.docx"
    status=1
  fi
done
for mode in bilingual single; do
  pdf="$work/report-$mode.pdf"
  [ -s "$pdf" ] || continue
  for page in 1 2 3; do
    if ! pdftotext -f "$page" -l "$page" "$pdf" - | grep -q "Page $page of 3"; then
      echo "FAIL: page $page of the $mode report does not read \"Page $page of 3\""
      status=1
    fi
  done
done
[ "$status" -eq 0 ] && echo "check-copies.sh: OK: every copy opens and converts; each page shows its own number"
exit "$status"
