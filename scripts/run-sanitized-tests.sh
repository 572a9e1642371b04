#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and
# runs the whole test suite there against a private, real Secret Service, with leak checks.
# Leaks inside system libraries are suppressed in tests/lsan.supp; ours never are.
# Extra arguments go to ctest (e.g. -R test_workthread).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --test # the suite: PostgreSQL for the team memory's tests too
build="build-asan"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRANSLATOR_SANITIZE=ON \
  -DTRANSLATOR_WERROR=ON
cmake --build "$build" -j "$(nproc)"

# Full unwinding on each allocation: Qt has no frame pointers, and suppressions must see
# past its frames.
export ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash scripts/with-keyring.sh ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" "$@"
