#!/usr/bin/env bash
# Builds a Release docx-translator and packs it into a .deb; prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# cpack's DEB generator picks ELF files out with file and hands them to dpkg-shlibdeps (dpkg-dev).
missing=()
for p in dpkg-dev file; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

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
