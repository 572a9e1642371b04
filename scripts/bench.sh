#!/usr/bin/env bash
# Builds the benchmarks in Release with warnings as errors and runs them all, printing their
# figures. Each benchmark measures its reference side by side in the same run, so read the
# ratios rather than the absolute times. The long run takes several minutes; the pacing runs
# come last: bench_pacing takes about a minute, bench_tiers about ten.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --bench # python-docx, the reference of bench_documents
# LibreOffice writes one of bench_documents' inputs; headless conversion needs no GUI.
# Benchmarks only: the tests never need it.
if ! command -v soffice >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    libreoffice-writer-nogui || echo "bench.sh: LibreOffice could not be installed" >&2
fi
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRANSLATOR_WERROR=ON ${CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)" \
  --target bench_documents bench_media bench_responsiveness bench_pacing bench_opening \
  bench_memory bench_tmx bench_sharedmemory bench_longrun bench_tiers translation-standin

echo "== $(date +%F), $(nproc) cores,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)"
echo
# The document benchmarks run with every process of both sides pinned to the same two cores,
# so that the tool's threads get no more of the machine than python-docx or the copy could.
pin=(taskset -c 0,1)
echo "== bench_documents (${pin[*]})"
"${pin[@]}" "$build/bench/bench_documents"
echo
echo "== bench_media (${pin[*]})"
"${pin[@]}" "$build/bench/bench_media"
echo
echo "== bench_responsiveness"
# The window stores the credentials on every start: give it a real, private Secret Service.
QT_QPA_PLATFORM=offscreen bash scripts/with-keyring.sh "$build/bench/bench_responsiveness"
echo
echo "== bench_opening"
"$build/bench/bench_opening"
echo
echo "== bench_memory"
"$build/bench/bench_memory"
echo
echo "== bench_tmx"
"$build/bench/bench_tmx"
echo
echo "== bench_sharedmemory"
"$build/bench/bench_sharedmemory"
echo
echo "== bench_longrun"
QT_QPA_PLATFORM=offscreen bash scripts/with-keyring.sh "$build/bench/bench_longrun"
echo
echo "== bench_pacing"
"$build/bench/bench_pacing"
echo
echo "== bench_tiers (the standard tier's book is left out: half an hour)"
"$build/bench/bench_tiers"
