#!/usr/bin/env bash
# Compiles every libFuzzer target as tools/fuzz.sh builds it (clang 14, the fuzzer and
# sanitizer instrumentation), without optimisation or debug information, and runs none:
# CI's check that they keep building.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${FUZZ_CHECK_DIR:-build-fuzz-check}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DQUORLITH_FUZZ=ON -DQUORLITH_BENCHMARKS=OFF \
  -DQUORLITH_WERROR=OFF -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O0 -g0" -DCMAKE_CXX_FLAGS="-O0 -g0" >/dev/null
cmake --build "$BUILD" --target fuzz_targets
