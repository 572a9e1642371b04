#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the whole
# test suite under CTest against a private, real Secret Service.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --test
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRANSLATOR_WERROR=ON ${CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"
bash scripts/with-keyring.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
