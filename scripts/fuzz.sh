#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/, apart from the main build, and
# runs each one for the given seconds (default 600) from its seed corpus.
# Exits non-zero when any target finds a crash or a disagreement.
#
#   scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET="${1:-600}"
TARGETS=(intake_fuzz stream_fuzz asset_fuzz)
BUILD=build-fuzz
MAX_LEN=4096  # room for the 128-level nesting and then some

cmake -S tests/fuzz/clang -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD"

status=0
for target in "${TARGETS[@]}"; do
  seeds="tests/fuzz/corpus/${target%_fuzz}"
  corpus="$BUILD/corpus/${target%_fuzz}"  # grows here; the seeds stay as they are
  crashes="$BUILD/crashes"
  mkdir -p "$corpus" "$crashes"
  echo "== $target for ${SECONDS_PER_TARGET}s"
  if ! "$BUILD/$target" -max_total_time="$SECONDS_PER_TARGET" -max_len="$MAX_LEN" \
      -artifact_prefix="$crashes/$target-" -print_final_stats=1 "$corpus" "$seeds" \
      >"$BUILD/$target.log" 2>&1; then
    status=1
    echo "!! $target failed; see $BUILD/$target.log and $crashes/"
  fi
  tail -n 12 "$BUILD/$target.log" | grep -E 'stat::|DONE|ERROR|disagreement|SUMMARY' || true
  echo "   corpus: $(ls "$corpus" | wc -l) files"
done
exit "$status"
