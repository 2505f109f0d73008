#!/usr/bin/env bash
# Builds an optimised tree and prints every benchmark's figures.
#   bash bench/run.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
cmake --build build-bench --target bench_hosts murro_probe
python3 -m bench.host_bench build-bench "$@"
for page_bench in bench/*.bench.js; do
  echo "== ${page_bench}"
  node "${page_bench}"
done
