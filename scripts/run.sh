#!/usr/bin/env bash
# Sets everything up and runs Murro under the demo producer, which replays the
# demo fixture. With no display, it records the demo on a virtual X desktop
# instead: a picture of every state and two short animations under artifacts/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
cmake -S . -B build -G Ninja
cmake --build build --target murro demo_producer

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: recording the demo on a virtual X server (Xvfb) instead of showing it." >&2
  exec python3 -m tools.capture_demo --out artifacts/demo
fi
exec build/demo_producer build/murro ui/fixture.jsonl
