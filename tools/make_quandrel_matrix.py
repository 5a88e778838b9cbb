#!/usr/bin/python3
"""Writes the GeoTIFF fixture matrix for the quandrel tests with GDAL's gdal_translate.

Usage: make_quandrel_matrix.py OUTPUT_DIR

Every supported sample type goes through every compression and predictor GDAL allows, strips of
several heights and tiles of 256 and 512, little and big endian, classic TIFF and BigTIFF, with odd
sizes that leave partial chunks. The tests read each file with GDAL as the reference.
A manifest.txt lists one file per line: name, output form (f32 or rgba).
"""
import os
import sys
import zlib

import numpy as np
from osgeo import gdal

gdal.UseExceptions()

FLT_MIN_TEXT = "-3.4028234663852886e+38"

# name, numpy type, GDAL type, bands, output form, photometric
TYPES = [
    ("u8", np.uint8, gdal.GDT_Byte, 1, "f32", "MINISBLACK"),
    ("u16", np.uint16, gdal.GDT_UInt16, 1, "f32", "MINISBLACK"),
    ("u32", np.uint32, gdal.GDT_UInt32, 1, "f32", "MINISBLACK"),
    ("f32", np.float32, gdal.GDT_Float32, 1, "f32", "MINISBLACK"),
    ("f64", np.float64, gdal.GDT_Float64, 1, "f32", "MINISBLACK"),
    ("rgb8", np.uint8, gdal.GDT_Byte, 3, "rgba", "RGB"),
    ("rgba8", np.uint8, gdal.GDT_Byte, 4, "rgba", "RGB"),
    ("rgb16", np.uint16, gdal.GDT_UInt16, 3, "rgba", "RGB"),
    ("rgba16", np.uint16, gdal.GDT_UInt16, 4, "rgba", "RGB"),
]

# name, creation options, image size
LAYOUTS = [
    ("s1", ["BLOCKYSIZE=1"], (301, 47)),
    ("s7", ["BLOCKYSIZE=7"], (203, 61)),
    ("s64", ["BLOCKYSIZE=64"], (150, 133)),
    ("t256", ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"], (300, 277)),
    ("t512", ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512"], (530, 517)),
]

# (endianness, bigtiff), rotated over the layouts so every codec and predictor meets both of each.
FLAVOURS = [("LITTLE", "NO"), ("BIG", "NO"), ("LITTLE", "YES"), ("BIG", "YES"), ("BIG", "NO")]


def sample_data(rng, tname, dtype, bands, w, h):
    yy, xx = np.mgrid[0:h, 0:w]
    if tname in ("f32", "f64"):
        terrain = 1500.0 + 800.0 * np.sin(xx / 37.0) * np.cos(yy / 23.0) + rng.normal(0, 3, (h, w))
        a = terrain.astype(dtype)
        specials = [np.nan, np.inf, -np.inf, -0.0, 0.0, -9999.0, np.finfo(np.float32).max,
                    -np.finfo(np.float32).max, 1e-42, 5e-324 if tname == "f64" else 1e-45]
        if tname == "f64":
            specials += [1e300, -1e300, 1e-300, 1.0000000596046448]  # overflow, underflow, rounding tie
        idx = rng.choice(w * h, size=min(w * h, 40 * len(specials)), replace=False)
        flat = a.reshape(-1)
        for i, pos in enumerate(idx):
            flat[pos] = specials[i % len(specials)]
        return [a]
    out = []
    for b in range(bands):
        if dtype == np.uint8:
            base = (xx * 3 + yy * 5 + b * 40) % 256
            noise = rng.integers(0, 8, (h, w))
            out.append(((base + noise) % 256).astype(dtype))
        elif dtype == np.uint16:
            base = (xx * 211 + yy * 97 + b * 5000) % 65536
            noise = rng.integers(0, 64, (h, w))
            out.append(((base + noise) % 65536).astype(dtype))
        else:
            base = (xx.astype(np.uint64) * 9999991 + yy.astype(np.uint64) * 123457) % (2**32)
            a = base.astype(np.uint32)
            a[rng.integers(0, h, 50), rng.integers(0, w, 50)] = 4000000000
            a[rng.integers(0, h, 50), rng.integers(0, w, 50)] = 2**24 + 1
            out.append(a)
    return out


def make(out_dir, name, tname, dtype, gtype, bands, photometric, layout_opts, size, flavour, compress,
         predictor, nodata, manifest, form):
    w, h = size
    rng = np.random.default_rng(zlib.crc32(name.encode()))
    mem = gdal.GetDriverByName("MEM").Create("", w, h, bands, gtype)
    for b, arr in enumerate(sample_data(rng, tname, dtype, bands, w, h)):
        mem.GetRasterBand(b + 1).WriteArray(arr)
        if nodata is not None:
            mem.GetRasterBand(b + 1).SetNoDataValue(nodata)
    opts = list(layout_opts) + ["COMPRESS=" + compress, "ENDIANNESS=" + flavour[0], "BIGTIFF=" + flavour[1],
                                "PHOTOMETRIC=" + photometric]
    if predictor != 1:
        opts.append("PREDICTOR=%d" % predictor)
    if bands == 4:
        opts.append("ALPHA=YES")
    path = os.path.join(out_dir, name + ".tif")
    try:
        gdal.Translate(path, mem, format="GTiff", creationOptions=opts)
    except RuntimeError as e:
        print("skipped %s: %s" % (name, e), file=sys.stderr)
        if os.path.exists(path):
            os.remove(path)
        return
    manifest.append("%s\t%s" % (name + ".tif", form))


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    manifest = []
    for tname, dtype, gtype, bands, form, photometric in TYPES:
        is_float = tname in ("f32", "f64")
        codecs = [("NONE", 1), ("PACKBITS", 1), ("LZW", 1), ("LZW", 2), ("DEFLATE", 1), ("DEFLATE", 2)]
        if is_float:
            codecs += [("LZW", 3), ("DEFLATE", 3)]
        for compress, predictor in codecs:
            for li, (lname, lopts, size) in enumerate(LAYOUTS):
                flavour = FLAVOURS[(li + len(manifest)) % len(FLAVOURS)]
                nodata = None
                if is_float:
                    nodata = [-9999.0, None, float("nan"), float(FLT_MIN_TEXT)][(li + predictor) % 4]
                elif tname == "u32":
                    nodata = [4000000000, None][li % 2]
                name = "%s_%s_p%d_%s_%s_%s" % (tname, compress.lower(), predictor, lname,
                                               "be" if flavour[0] == "BIG" else "le",
                                               "big" if flavour[1] == "YES" else "classic")
                if nodata is not None:
                    name += "_nd"
                make(out_dir, name, tname, dtype, gtype, bands, photometric, lopts, size, flavour, compress,
                     predictor, nodata, manifest, form)
    # A 3-channel 16-bit image marked grayscale: read as RGB with a warning.
    make(out_dir, "rgb16_minisblack_lzw_p2_t256_be_classic", "rgb16", np.uint16, gdal.GDT_UInt16, 3,
         "MINISBLACK", LAYOUTS[3][1], LAYOUTS[3][2], ("BIG", "NO"), "LZW", 2, None, manifest, "rgba")
    with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
