#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
BUILD_DIR=${BUILD_DIR:-build}
jobs=$(nproc)
# Tests name their scratch folders after themselves: keep each run's apart from any other run on the machine.
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs" --timeout 900
