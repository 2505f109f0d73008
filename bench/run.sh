#!/usr/bin/env bash
# Builds an optimised tree and prints every benchmark's figures.
#   bash bench/run.sh [--debian13 [--keep DIR]] [--quick]
# --debian13 runs the same figures on Debian 13, in a trixie root made by
# scripts/debian13.sh (--keep DIR keeps that root for the next run), beside
# that release's own Chromium and oneko.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} == --debian13 ]]; then
  shift
  keep=()
  if [[ ${1:-} == --keep ]]; then
    keep=(--keep "$2")
    shift 2
  fi
  exec bash scripts/debian13.sh "${keep[@]}" bash bench/run.sh "$@"
fi
bash scripts/install.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
cmake --build build-bench --target bench_hosts murro_probe murro drag_source
python3 -m bench.host_bench build-bench "$@"
echo "== bench/drawing_paths.py"
python3 -m bench.drawing_paths build-bench "$@"
echo "== bench/speech_latency.py"
MURRO_DRAG_SOURCE=build-bench/tests/e2e/drag_source python3 -m bench.speech_latency build-bench/murro
for page_bench in bench/*.bench.js; do
  echo "== ${page_bench}"
  node "${page_bench}"
done
