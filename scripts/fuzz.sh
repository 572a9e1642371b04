#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for SECONDS (default 60) on a scratch copy of its committed
# seed corpus. Exits non-zero when a target crashes; the input that did it is kept
# under build-fuzz/artifacts/. Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: $0 [seconds per target]" >&2; exit 2; }
targets=(fuzz_docx fuzz_reply fuzz_tmx)
build="build-fuzz"

bash scripts/install-deps.sh --fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRANSLATOR_FUZZ=ON -DTRANSLATOR_TESTS=OFF \
  -DTRANSLATOR_WERROR=ON
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

# In memory where possible: every input of fuzz_docx is saved, and a save ends in an fsync.
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
scratch=$(mktemp -d "$base/docx-translator-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
artifacts="$PWD/$build/artifacts"
mkdir -p "$artifacts" "$scratch/tmp"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# fuzz_reply leaks inside Qt's JSON parser (see tests/lsan.supp); matching that needs full
# stacks, which would slow fuzz_docx several times over, so only fuzz_reply unwinds fully.
declare -A asan_options=([fuzz_docx]="" [fuzz_reply]="fast_unwind_on_malloc=0" [fuzz_tmx]="")
status=0
summary=()
for target in "${targets[@]}"; do
  corpus="$scratch/corpus/$target"
  mkdir -p "$corpus"
  cp tests/fuzz/corpus/"$target"/* "$corpus"/
  seeds=$(find "$corpus" -type f | wc -l)
  log="$scratch/$target.log"
  echo "== $target: $seconds s on $seeds seeds"
  set +e
  ASAN_OPTIONS="${asan_options[$target]}" TMPDIR="$scratch/tmp" "$build/tests/fuzz/$target" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -dict="tests/fuzz/$target.dict" -artifact_prefix="$artifacts/$target-" \
    -print_final_stats=1 "$corpus" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  if [ "$rc" -ne 0 ]; then
    status=1
    cp "$log" "$artifacts/"
    summary+=("$target: FAILED (exit $rc) after ${runs:-?} runs; input and log in $artifacts")
    tail -n 60 "$log"
  else
    summary+=("$target: ${runs:-?} runs in $seconds s, $cov, corpus $seeds -> $(find "$corpus" -type f | wc -l) inputs, no crash")
  fi
done

echo
printf '%s\n' "${summary[@]}"
exit "$status"
