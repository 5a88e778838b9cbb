#!/usr/bin/env bash
# Builds the quandrel libFuzzer target with clang and runs it.
#   tools/fuzz_quandrel.sh [SECONDS] [extra libFuzzer flags...]
# Corpus: build-fuzz/corpus (seeded from the fixture files); crashers land in build-fuzz/crashers.
# Keep every crasher as a failing-file fixture in quandrel/tests/data/failing/ with its expected error.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-120}
shift || true
BUILD=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DQUORLITH_FUZZ=ON -DQUORLITH_BENCHMARKS=OFF \
  -DQUORLITH_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
ninja -C "$BUILD" -j4 quandrel_fuzz
mkdir -p "$BUILD/corpus" "$BUILD/crashers"
if [ -z "$(ls -A "$BUILD/corpus")" ]; then
  cp quandrel/tests/data/failing/*.tif "$BUILD/corpus/" 2>/dev/null || true
  # Tiny GDAL-made seeds in every codec, predictor, layout and byte order.
  /usr/bin/python3 - "$BUILD/corpus" <<'PY'
import sys, itertools
import numpy as np
from osgeo import gdal
gdal.UseExceptions()
out = sys.argv[1]
types = [(gdal.GDT_Byte, 1, "MINISBLACK"), (gdal.GDT_UInt16, 1, "MINISBLACK"), (gdal.GDT_UInt32, 1, "MINISBLACK"),
         (gdal.GDT_Float32, 1, "MINISBLACK"), (gdal.GDT_Float64, 1, "MINISBLACK"), (gdal.GDT_Byte, 3, "RGB"),
         (gdal.GDT_UInt16, 4, "RGB")]
n = 0
for (t, bands, pi), comp, pred, lay, endian in itertools.product(
        types, ["NONE", "LZW", "DEFLATE", "PACKBITS"], [1, 2, 3], ["BLOCKYSIZE=3", "TILED=YES"], ["LITTLE", "BIG"]):
    if pred != 1 and comp in ("NONE", "PACKBITS"):
        continue
    ds = gdal.GetDriverByName("MEM").Create("", 21, 19, bands, t)
    for b in range(bands):
        ds.GetRasterBand(b + 1).WriteArray((np.arange(21 * 19).reshape(19, 21) * (b + 3) % 251).astype(float))
    opts = [lay, "COMPRESS=" + comp, "ENDIANNESS=" + endian, "PHOTOMETRIC=" + pi, "BLOCKXSIZE=16", "BLOCKYSIZE=16"]
    if lay.startswith("BLOCKY"):
        opts = [lay, "COMPRESS=" + comp, "ENDIANNESS=" + endian, "PHOTOMETRIC=" + pi]
    if pred != 1:
        opts.append("PREDICTOR=%d" % pred)
    try:
        gdal.Translate("%s/seed%03d.tif" % (out, n), ds, format="GTiff", creationOptions=opts)
        n += 1
    except RuntimeError:
        pass
PY
fi
cd "$BUILD" # libFuzzer writes its fuzz-N.log files into the working folder
./quandrel/quandrel_fuzz corpus -max_total_time="$SECONDS_TO_RUN" -max_len=65536 \
  -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -artifact_prefix=crashers/ "$@"
