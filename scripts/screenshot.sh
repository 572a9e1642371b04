#!/usr/bin/env bash
# Takes a screenshot of the main window under a real X server (Xvfb) for the README.
# Usage: scripts/screenshot.sh <build-dir> <output.png>
set -euo pipefail
build=${1:-build}
out=${2:-docs/main-window.png}
command -v Xvfb >/dev/null && command -v import >/dev/null ||
  { echo "needs xvfb and imagemagick" >&2; exit 1; }

display=:97
Xvfb "$display" -screen 0 1000x840x24 -nolisten tcp &
xvfb=$!
trap 'kill $app $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
work=$(mktemp -d)
sleep 1
( cd "$work" && DISPLAY=$display XDG_CONFIG_HOME="$work" "$OLDPWD/$build/app/docx-translator" ) &
app=$!
sleep 3
DISPLAY=$display import -window root -crop 939x779+0+0 "$out"
echo "wrote $out"
