#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the whole test suite
# under CTest against a private, real Secret Service.
# With --all (what CI runs) it then also checks that every C++ file is formatted and every
# user-visible text reaches lupdate, runs the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, each fuzz target for 60 s, and builds, installs and starts
# the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."

all=0
case "${1:-}" in
  "") ;;
  --all) all=1 ;;
  *) echo "usage: $0 [--all]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh --test
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRANSLATOR_TESTS=ON -DTRANSLATOR_WERROR=ON \
  ${CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"
bash scripts/with-keyring.sh ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"

if [ "$all" -eq 1 ]; then
  echo "== formatting and translatable texts"
  bash scripts/check-format.sh
  bash scripts/check-translations.sh
  echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
  bash scripts/run-sanitized-tests.sh
  echo "== fuzzing"
  bash scripts/fuzz.sh 60
  echo "== the .deb"
  deb=$(bash scripts/package.sh | tail -n 1)
  bash scripts/check-package.sh "$deb"
fi
