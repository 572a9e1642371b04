#!/usr/bin/env bash
# Translates a small sample in both modes against the local stand-in and renders the
# first page of each result with LibreOffice, for the pictures in the README.
# Needs libreoffice-writer (headless), poppler-utils and imagemagick.
# Usage: scripts/render-mode-examples.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target make-mode-examples >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/tools/make-mode-examples" "$work" >/dev/null
for mode in bilingual single; do
  HOME="$work" soffice --headless --convert-to pdf --outdir "$work" "$work/$mode.docx" >/dev/null
  pdftoppm -png -r 110 -f 1 -l 1 -singlefile "$work/$mode.pdf" "$work/$mode"
  # Keep the part of the page that holds the text, with a margin.
  convert "$work/$mode.png" -crop 100%x30%+0+0 -trim -bordercolor white -border 24 \
    "docs/mode-$mode.png"
  echo "wrote docs/mode-$mode.png"
done
