#!/usr/bin/env bash
# Builds one libFuzzer target of the program's readers with clang and runs it.
#   tools/fuzz.sh TARGET [SECONDS] [WORKERS] [extra libFuzzer flags...]
# TARGET: project_fuzz (project.toml), plan_fuzz (a staging folder's plan), style_fuzz (style files), font_fuzz (the font check
# and the atlas build), shapefile_fuzz (.shp/.shx/.dbf in one input, see fuzz/shapefile_fuzz.cpp).
# Corpus: build-fuzz/corpus-TARGET, seeded from the fixtures and the failing corpora;
# crashers land in build-fuzz/crashers-TARGET (tools/fuzz_quandrel.sh keeps build-fuzz/corpus).
# Keep every crasher as a file of the failing corpus of its reader (tests/data/failing/,
# tarnwell/tests/data/failing-style/) with the error it must give.
set -euo pipefail
cd "$(dirname "$0")/.."
TARGET=${1:?target}
SECONDS_TO_RUN=${2:-120}
WORKERS=${3:-1}
shift $(( $# < 3 ? $# : 3 )) || true
ROOT=$PWD
BUILD=build-fuzz
if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DQUORLITH_FUZZ=ON -DQUORLITH_BENCHMARKS=OFF \
    -DQUORLITH_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
fi
ninja -C "$BUILD" -j"${FUZZ_BUILD_JOBS:-4}" "$TARGET"
BIN=$(find "$BUILD" -name "$TARGET" -type f -perm -u+x | head -n1)
CORPUS=$BUILD/corpus-$TARGET
CRASHERS=$BUILD/crashers-$TARGET
mkdir -p "$CORPUS" "$CRASHERS"
MAX_LEN=65536
DICT=()
if [ -z "$(ls -A "$CORPUS")" ]; then
  case "$TARGET" in
  project_fuzz)
    cp tests/data/project/*.toml tests/data/failing/project/*.toml "$CORPUS/" ;;
  plan_fuzz)
    # A save's plan of each form, as the writer lays them out.
    S=.quorlith-save-0123456789abcdef
    printf 'quorlith plan 2\naside grids/dem.tif %s/old/0-dem.tif 1048576 0a1b2c3d\nput %s/grids/dem.tif grids/dem.tif 2048 ffffffff\ncommit %s/project.toml project.toml 513 00000000\ndrop annotations/Old%%20Wrecks.shp 100 12345678\nend\n' \
      "$S" "$S" "$S" > "$CORPUS/plan-2"
    printf 'quorlith plan 1\naside grids/dem.tif %s/old/0-dem.tif 2049 131075\ncommit %s/project.toml project.toml 2049 131076\ndrop annotations/a.dbf 2049 99\nend\n' \
      "$S" "$S" > "$CORPUS/plan-1" ;;
  style_fuzz)
    cp tarnwell/resources/builtin.style.json tarnwell/tests/data/failing-style/*.json "$CORPUS/" ;;
  font_fuzz)
    cp resources/fonts/*.ttf "$CORPUS/"
    cp tests/data/failing/font/*.[ot]tf "$CORPUS/" 2>/dev/null || true
    # Small subsets of DejaVu (simple and composite glyphs) keep the seeds short.
    /usr/bin/python3 tools/make_font_seeds.py "$CORPUS" ;;
  shapefile_fuzz)
    /usr/bin/python3 tools/make_shapefile_seeds.py "$CORPUS" tests/data/failing/shapefile ;;
  *) echo "unknown target $TARGET" >&2; exit 2 ;;
  esac
fi
case "$TARGET" in
  # Keeps the polygon checks, n log n in a record's points, inside the time limit.
  shapefile_fuzz) MAX_LEN=32768; export TMPDIR=/dev/shm ;;
  style_fuzz|project_fuzz|plan_fuzz) MAX_LEN=65536 ;;
  font_fuzz) MAX_LEN=65536 ;;
esac
export TMPDIR=${TMPDIR:-/tmp}
cd "$CRASHERS" # libFuzzer writes its fuzz-N.log files into the working folder
"$ROOT/$BIN" "$ROOT/$CORPUS" -max_total_time="$SECONDS_TO_RUN" -max_len="$MAX_LEN" \
  -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -artifact_prefix="$ROOT/$CRASHERS/" \
  -jobs="$WORKERS" -workers="$WORKERS" -print_final_stats=1 "$@"
