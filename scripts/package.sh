#!/usr/bin/env bash
# Builds a Release docx-translator and packs it into a .deb; prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --package

build="build-pkg"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRANSLATOR_TESTS=OFF
cmake --build "$build" -j "$(nproc)"

# Stale packages from earlier versions must not be mistaken for this one.
rm -f "$build"/docx-translator_*.deb
(cd "$build" && cpack -G DEB)

debs=("$build"/docx-translator_*.deb)
if [ ! -f "${debs[0]}" ]; then
  echo "package.sh: cpack produced no .deb in $build" >&2
  exit 1
fi
realpath "${debs[0]}"
