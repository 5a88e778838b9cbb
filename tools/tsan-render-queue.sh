#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer in build-tsan and runs the tile
# pipeline's tests there, the multi-threaded request/cancel/pool test included.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-tsan}
cmake -S . -B "$BUILD_DIR" -G Ninja -DQUORLITH_SANITIZER=thread -DQUORLITH_BENCHMARKS=OFF
ninja -C "$BUILD_DIR" -j 4 quorlith_tests
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
  "$BUILD_DIR/tests/quorlith_tests" --gtest_filter='RenderQueue*:RenderPool*:Compositor*:TileCache*' "$@"
