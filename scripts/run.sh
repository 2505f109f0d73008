#!/usr/bin/env bash
# Sets everything up and runs Murro under the demo producer, which replays the
# demo fixture. With no display, it runs under a virtual X server instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF
cmake --build build --target murro demo_producer

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: starting Murro on a virtual X server (Xvfb)." >&2
  exec xvfb-run -a -s "-screen 0 1600x1000x24" bash -c 'openbox & exec "$0" "$@"' \
    build/demo_producer build/murro ui/fixture.jsonl
fi
exec build/demo_producer build/murro ui/fixture.jsonl
