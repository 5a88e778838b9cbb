#!/usr/bin/python3
"""Writes GeoTIFFs whose directory structure real files have: internal transparency masks, sparse
tiles and a file cut inside its pixel data. GDAL makes every file and is the reference for them.

Usage: make_structure_fixtures.py OUTPUT_DIR

mask_strips.tif        float strips with an internal mask (gdal_translate -mask), directories image, mask
mask_cog.tif           COG with a mask and overviews: image, mask, three overviews, three overview masks
sparse_cog.tif         sparse COG (SPARSE_OK): two empty tiles stored as offset 0, byte count 0
sparse_cog_offset.tif  the same with those tiles' offsets pointing into the file and byte count still 0,
                       as other writers store empty tiles; GDAL reads both alike
truncated_cog.tif      a COG whose last tiles were cut off (its directories are whole)
utm32n_wide.tif        a coarse grid (1 km pixels) twice as wide as high, for dropping onto the real
                       window: so coarse that zooming out to it needs no new tiles for many steps
country_utm32n.tif     a country's DEM as users get them: elevations inside an irregular border and
                       nodata around it, made in latitude/longitude and warped to UTM 32N
"""
import os
import struct
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")
gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES")


def source(width, height, mask=False, empty_tiles=False, pixel=10.0):
    ds = gdal.GetDriverByName("MEM").Create("", width, height, 1, gdal.GDT_Float32)
    yy, xx = np.mgrid[0:height, 0:width]
    a = np.floor(300.0 + 40.0 * np.sin(xx / 41.0) + 0.25 * yy).astype(np.float32)
    if empty_tiles:
        a[0:256, 0:256] = -9999.0
        a[256:512, 512:768] = -9999.0
        ds.GetRasterBand(1).SetNoDataValue(-9999.0)
    ds.GetRasterBand(1).WriteArray(a)
    ds.SetGeoTransform([500000.0, pixel, 0.0, 5800000.0, 0.0, -pixel])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32632)
    ds.SetProjection(srs.ExportToWkt())
    if mask:
        ds.CreateMaskBand(gdal.GMF_PER_DATASET)
        m = np.full((height, width), 255, np.uint8)
        m[: height // 3, : width // 4] = 0
        ds.GetRasterBand(1).GetMaskBand().WriteArray(m)
    return ds


def country_dem(path):
    """About Luxembourg's place and size: 95 x 90 cells of 31" with a ragged border, warped as
    users warp such grids (gdalwarp -t_srs EPSG:32632 -ot Float32 -r bilinear). Its height fills the
    map area of a 1280 x 900 window at a zoom just finer than a quarter step, so a fit that stops at
    the quarter steps draws it a seventh too small."""
    width, height = 95, 90
    yy, xx = np.mgrid[0:height, 0:width]
    angle = np.arctan2(yy - height / 2, xx - width / 2)
    radius = np.hypot((xx - width / 2) / width * 2, (yy - height / 2) / height * 2)
    border = 0.8 + 0.12 * np.sin(3 * angle) + 0.07 * np.cos(7 * angle + 1) + 0.05 * np.sin(11 * angle)
    a = (200 + 300 * np.exp(-((xx - 30) ** 2 + (yy - 20) ** 2) / 400.0) + 150 * np.sin(xx / 9.0) * np.cos(yy / 7.0)
         + 2 * xx).astype(np.float32)
    a[radius > border] = -9999.0
    a[:10, :30] = -9999.0
    ds = gdal.GetDriverByName("MEM").Create("", width, height, 1, gdal.GDT_Float32)
    ds.SetGeoTransform([5.74, 1 / 116.0, 0.0, 50.19, 0.0, -1 / 116.0])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).SetNoDataValue(-9999.0)
    ds.GetRasterBand(1).WriteArray(a)
    gdal.Warp(path, ds, format="GTiff", dstSRS="EPSG:32632", outputType=gdal.GDT_Float32, resampleAlg="bilinear")


def tile_tables(data):
    """Offsets of the TileOffsets and TileByteCounts arrays of the first directory (classic, little-endian)."""
    assert data[:4] == b"II*\0"
    ifd = struct.unpack_from("<I", data, 4)[0]
    n = struct.unpack_from("<H", data, ifd)[0]
    found = {}
    for i in range(n):
        tag, _typ, count, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        if tag in (324, 325):
            found[tag] = (value, count)
    return found[324], found[325]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    gdal.Translate(os.path.join(out, "mask_strips.tif"), source(300, 200, mask=True), format="GTiff",
                   maskBand="mask", creationOptions=["BLOCKYSIZE=16"])
    gdal.Translate(os.path.join(out, "mask_cog.tif"), source(1500, 1100, mask=True), format="COG",
                   creationOptions=["BLOCKSIZE=256", "COMPRESS=DEFLATE", "OVERVIEWS=AUTO"])
    sparse = os.path.join(out, "sparse_cog.tif")
    gdal.Translate(sparse, source(1000, 700, empty_tiles=True), format="COG",
                   creationOptions=["BLOCKSIZE=256", "COMPRESS=DEFLATE", "SPARSE_OK=TRUE", "OVERVIEWS=NONE"])
    data = bytearray(open(sparse, "rb").read())
    (offsets_at, count), (counts_at, _) = tile_tables(data)
    offsets = struct.unpack_from("<%dI" % count, data, offsets_at)
    counts = struct.unpack_from("<%dI" % count, data, counts_at)
    empty = [k for k in range(count) if counts[k] == 0]
    assert empty and all(offsets[k] == 0 for k in empty), "GDAL wrote no empty tiles"
    stored = next(o for o, c in zip(offsets, counts) if c != 0)
    for k in empty:
        struct.pack_into("<I", data, offsets_at + 4 * k, stored)
    with open(os.path.join(out, "sparse_cog_offset.tif"), "wb") as f:
        f.write(data)
    gdal.Translate(os.path.join(out, "utm32n_wide.tif"), source(64, 32, pixel=1000.0), format="GTiff")
    country_dem(os.path.join(out, "country_utm32n.tif"))
    truncated = os.path.join(out, "truncated_cog.tif")
    gdal.Translate(truncated, source(1000, 700), format="COG",
                   creationOptions=["BLOCKSIZE=256", "COMPRESS=DEFLATE", "OVERVIEWS=NONE"])
    size = os.path.getsize(truncated)
    with open(truncated, "r+b") as f:
        f.truncate(size - size // 5)


if __name__ == "__main__":
    main()
