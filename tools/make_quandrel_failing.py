#!/usr/bin/python3
"""Writes the files quandrel must refuse cleanly into quandrel/tests/data/failing/.

Usage: make_quandrel_failing.py [OUTPUT_DIR]

Each file starts as a small valid GeoTIFF made by GDAL and is then cut or patched. The expected error
of each file is kept by hand in expected.txt next to them (the test replays them); files found by the
fuzzer are added there too. Regenerating gives the same bytes.
"""
import os
import struct
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "quandrel", "tests", "data", "failing")


def gdal_file(path, dtype=gdal.GDT_Float32, bands=1, size=(40, 30), options=(), georef=True):
    w, h = size
    ds = gdal.GetDriverByName("MEM").Create("", w, h, bands, dtype)
    for b in range(bands):
        ds.GetRasterBand(b + 1).WriteArray((np.arange(w * h).reshape(h, w) * (b + 7) % 199).astype(float))
    if georef:
        ds.SetGeoTransform([500000, 10, 0, 6000000, 0, -10])
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(32633)
        ds.SetProjection(srs.ExportToWkt())
    gdal.Translate(path, ds, format="GTiff", creationOptions=list(options))
    with open(path, "rb") as f:
        data = bytearray(f.read())
    os.remove(path)
    return data


class Classic:
    """Entries of the first directory of a classic TIFF."""

    def __init__(self, data):
        self.data = data
        self.e = "<" if data[:2] == b"II" else ">"
        self.ifd = struct.unpack_from(self.e + "I", data, 4)[0]
        self.n = struct.unpack_from(self.e + "H", data, self.ifd)[0]

    def entry(self, tag):
        for i in range(self.n):
            at = self.ifd + 2 + 12 * i
            if struct.unpack_from(self.e + "H", data_of(self), at)[0] == tag:
                return at
        raise KeyError(tag)

    def value_offset(self, tag):
        at = self.entry(tag)
        typ, count = struct.unpack_from(self.e + "HI", self.data, at + 2)
        size = {1: 1, 2: 1, 3: 2, 4: 4, 12: 8}[typ] * count
        return at + 8 if size <= 4 else struct.unpack_from(self.e + "I", self.data, at + 8)[0]

    def next_field(self):
        return self.ifd + 2 + 12 * self.n


def data_of(c):
    return c.data


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes(data))


def main():
    os.makedirs(OUT, exist_ok=True)
    tmp = os.path.join(OUT, "tmp.tif")

    base = gdal_file(tmp, options=["COMPRESS=LZW", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"])
    write("truncated_header.tif", base[:5])
    c = Classic(base)
    write("truncated_in_directory.tif", base[: c.ifd + 20])

    # Cut inside the image data, directory intact (GDAL writes the directory first).
    d = gdal_file(tmp, options=["COMPRESS=LZW"])
    write("truncated_lzw_data.tif", d[: len(d) - 300])
    d = gdal_file(tmp, options=["COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"])
    write("truncated_deflate_tile.tif", d[: len(d) - 100])
    d = gdal_file(tmp)
    write("truncated_raw_strip.tif", d[: len(d) - 50])

    # The directory chain points back to itself.
    d = gdal_file(tmp)
    c = Classic(d)
    struct.pack_into(c.e + "I", d, c.next_field(), c.ifd)
    write("directory_loop.tif", d)

    # StripByteCounts announcing far more values than the file holds.
    d = gdal_file(tmp)
    c = Classic(d)
    struct.pack_into(c.e + "I", d, c.entry(279) + 4, 0x3FFFFFFF)
    write("bad_count_strip_byte_counts.tif", d)
    # A strip offset far past the end of the file.
    d = gdal_file(tmp, size=(40, 1))
    c = Classic(d)
    struct.pack_into(c.e + "I", d, c.entry(273) + 8, 0x7FFFFFF0)
    write("strip_offset_past_end.tif", d)

    # A field type outside the TIFF types, and the same tag twice.
    d = gdal_file(tmp)
    c = Classic(d)
    struct.pack_into(c.e + "H", d, c.entry(262) + 2, 14)
    write("bad_field_type.tif", d)
    d = gdal_file(tmp)
    c = Classic(d)
    struct.pack_into(c.e + "H", d, c.entry(262), 258)  # a second BitsPerSample in place of Photometric
    write("duplicate_tag.tif", d)

    # An image without pixels (a 1 x 1 image is fine), and bytes stored lowest bit first.
    d = gdal_file(tmp)
    c = Classic(d)
    struct.pack_into(c.e + "H", d, c.entry(256) + 8, 0)
    write("zero_width.tif", d)
    d = gdal_file(tmp, dtype=gdal.GDT_Byte)
    c = Classic(d)
    struct.pack_into(c.e + "HHIHH", d, c.entry(284), 266, 3, 1, 2, 0)  # PlanarConfiguration becomes FillOrder 2
    write("fill_order_2.tif", d)

    # Codecs and layouts the decoder must refuse instead of showing garbage.
    for codec in ["ZSTD", "LZMA", "LERC", "JPEG"]:
        dt = gdal.GDT_Byte if codec == "JPEG" else gdal.GDT_Float32
        write("compression_%s.tif" % codec.lower(), gdal_file(tmp, dtype=dt, options=["COMPRESS=" + codec]))
    write("compression_webp.tif", gdal_file(tmp, dtype=gdal.GDT_Byte, bands=3, options=["COMPRESS=WEBP"]))
    write("planar_rgb.tif", gdal_file(tmp, dtype=gdal.GDT_Byte, bands=3, options=["INTERLEAVE=BAND", "PHOTOMETRIC=RGB"]))
    write("int16.tif", gdal_file(tmp, dtype=gdal.GDT_Int16))

    # Corrupt compressed data.
    d = gdal_file(tmp, options=["COMPRESS=DEFLATE"])
    c = Classic(d)
    first = struct.unpack_from(c.e + "I", d, c.value_offset(273))[0]
    for i in range(2, 12):
        d[first + i] ^= 0x5A
    write("corrupt_deflate.tif", d)
    d = gdal_file(tmp, options=["COMPRESS=LZW"])
    c = Classic(d)
    first = struct.unpack_from(c.e + "I", d, c.value_offset(273))[0]
    d[first] = 0x20  # the first code is no longer a clear code
    write("lzw_without_clear.tif", d)

    # GeoKey directories that are broken in different ways.
    for name, patch in [
        ("geokeys_version_2.tif", lambda v: v.__setitem__(0, 2)),
        ("geokeys_count_too_high.tif", lambda v: v.__setitem__(3, 200)),
        ("geokeys_duplicate_key.tif", lambda v: v.__setitem__(8, v[4])),
        ("geokeys_bad_location.tif", lambda v: v.__setitem__(5, 1234)),
    ]:
        d = gdal_file(tmp)
        c = Classic(d)
        at = c.value_offset(34735)
        count = struct.unpack_from(c.e + "I", d, c.entry(34735) + 4)[0]
        v = list(struct.unpack_from(c.e + "%dH" % count, d, at))
        patch(v)
        struct.pack_into(c.e + "%dH" % count, d, at, *v)
        write(name, d)
    d = gdal_file(tmp)
    c = Classic(d)
    struct.pack_into(c.e + "H", d, c.entry(34735), 34736)  # the key directory becomes double params
    write("geokeys_doubles_without_directory.tif", d)


if __name__ == "__main__":
    main()
