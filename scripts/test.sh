#!/usr/bin/env bash
# Sets everything up and runs every test suite (C++, pages, browser, real host).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
cmake -S . -B build -G Ninja -DBUILD_TESTING=ON
cmake --build build
ctest --test-dir build --output-on-failure -j2 "$@"
