#!/usr/bin/python3
"""Writes small GeoTIFFs in projections of their own, stored without an EPSG code of the projected
system (ProjectedCSTypeGeoKey 32767), as survey and seafloor grids often are. GDAL writes the ones
it can and is the reference for all of them; the GeoKey forms GDAL does not write are written key
by key.

Usage: make_projection_fixtures.py OUTPUT_DIR

Every grid is 64 x 48 Float32 pixels of 30 m near Olinda (Brazil), a ramp with a bump in its
north-west quarter so that a picture shows which way is up.

utm25s_grs80.tif          UTM zone 25S on GRS80, datum unknown: GDAL's form (gdal_translate -a_srs
                          "+proj=utm +zone=25 +south +ellps=GRS80 +units=m"), the zone named by
                          ProjectionGeoKey 16125, ellipsoid 7019, geographic system 32767
utm25s_grs80_keys.tif     the same system by its Transverse Mercator parameters (ProjCoordTransGeoKey
                          1 with origin, scale and false easting and northing), ellipsoid 7019
utm25s_sirgas95_keys.tif  the same keys on the geographic system SIRGAS 1995 (GeographicTypeGeoKey 4170)
odd_tmerc.tif             a Transverse Mercator with parameters no EPSG system has, on GRS80
"""
import os
import struct
import sys

from osgeo import gdal, osr

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")

WIDTH, HEIGHT, PIXEL = 64, 48, 30.0
# Top-left corner in UTM 25S: about 34.86 W, 8.01 S.
LEFT, TOP = 294000.0, 9114000.0


def values():
    rows = []
    for r in range(HEIGHT):
        row = []
        for c in range(WIDTH):
            bump = 60.0 * max(0.0, 1.0 - ((c - 14) ** 2 + (r - 11) ** 2) / 80.0)
            row.append(10.0 + 0.5 * c + 1.5 * r + bump)
        rows.append(row)
    return rows


def gdal_grid(path, srs, left=LEFT, top=TOP):
    ds = gdal.GetDriverByName("GTiff").Create(path, WIDTH, HEIGHT, 1, gdal.GDT_Float32)
    ds.SetGeoTransform([left, PIXEL, 0.0, top, 0.0, -PIXEL])
    ref = osr.SpatialReference()
    ref.SetFromUserInput(srs)
    ds.SetProjection(ref.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.WriteRaster(0, 0, WIDTH, HEIGHT, b"".join(struct.pack("<%df" % WIDTH, *row) for row in values()))
    ds = None


def keyed_grid(path, keys):
    """A classic little-endian TIFF of one strip with the given GeoKeys: (id, value) with a short
    value stored inline or a float value stored in GeoDoubleParamsTag."""
    doubles = []
    entries = []
    for key, value in sorted(keys):
        if isinstance(value, float):
            entries.append((key, 34736, 1, len(doubles)))
            doubles.append(value)
        else:
            entries.append((key, 0, 1, value))
    directory = [1, 1, 0, len(entries)] + [v for e in entries for v in e]
    pixels = b"".join(struct.pack("<%df" % WIDTH, *row) for row in values())
    # (tag, type, values); type 3 short, 4 long, 12 double
    tags = [
        (256, 4, [WIDTH]), (257, 4, [HEIGHT]), (258, 3, [32]), (259, 3, [1]), (262, 3, [1]),
        (273, 4, [0]), (277, 3, [1]), (278, 4, [HEIGHT]), (279, 4, [len(pixels)]), (284, 3, [1]),
        (339, 3, [3]),
        (33550, 12, [PIXEL, PIXEL, 0.0]), (33922, 12, [0.0, 0.0, 0.0, LEFT, TOP, 0.0]),
        (34735, 3, directory), (34736, 12, doubles),
    ]
    fmt = {3: "H", 4: "I", 12: "d"}
    size = {3: 2, 4: 4, 12: 8}
    ifd_size = 2 + 12 * len(tags) + 4
    data_at = 8 + ifd_size
    blobs = b""
    entries_bytes = b""
    strip_offset_index = None
    for i, (tag, typ, vals) in enumerate(tags):
        raw = struct.pack("<%d%s" % (len(vals), fmt[typ]), *vals)
        if len(raw) <= 4:
            field = raw.ljust(4, b"\0")
        else:
            while (data_at + len(blobs)) % 8:
                blobs += b"\0"
            field = struct.pack("<I", data_at + len(blobs))
            blobs += raw
        if tag == 273:
            strip_offset_index = i
        entries_bytes += struct.pack("<HHI", tag, typ, len(vals)) + field
    while (data_at + len(blobs)) % 8:
        blobs += b"\0"
    strip_at = data_at + len(blobs)
    entries = bytearray(entries_bytes)
    struct.pack_into("<I", entries, 12 * strip_offset_index + 8, strip_at)
    out = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(tags)) + bytes(entries) + struct.pack("<I", 0)
    with open(path, "wb") as f:
        f.write(out + blobs + pixels)


# GeoKey ids
GT_MODEL, GT_RASTER, GEOGRAPHIC, ELLIPSOID, ANGULAR = 1024, 1025, 2048, 2056, 2054
PROJECTED, PROJECTION, COORD_TRANS, LINEAR = 3072, 3074, 3075, 3076
NAT_LON, NAT_LAT, FALSE_E, FALSE_N, SCALE = 3080, 3081, 3082, 3083, 3092
USER_DEFINED = 32767

UTM25S_KEYS = [
    (GT_MODEL, 1), (GT_RASTER, 1), (ELLIPSOID, 7019), (ANGULAR, 9102), (PROJECTED, USER_DEFINED),
    (PROJECTION, USER_DEFINED), (COORD_TRANS, 1), (LINEAR, 9001), (NAT_LON, -33.0), (NAT_LAT, 0.0),
    (FALSE_E, 500000.0), (FALSE_N, 10000000.0), (SCALE, 0.9996),
]


def check(path, expected_proj):
    """GDAL reads the file as the system it stands for, and finds no EPSG code of it stored."""
    ds = gdal.Open(path)
    ref = ds.GetSpatialRef()
    assert ref is not None and ref.IsProjected(), path
    assert ref.GetAuthorityCode("PROJCS") is None, (path, ref.GetAuthorityCode("PROJCS"))
    want = osr.SpatialReference()
    want.SetFromUserInput(expected_proj)
    assert ref.IsSame(want, ["IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", "CRITERION=EQUIVALENT"]) or \
        ref.ExportToProj4().split() == want.ExportToProj4().split(), (path, ref.ExportToProj4())
    assert ds.RasterXSize == WIDTH and ds.RasterYSize == HEIGHT


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    utm = "+proj=utm +zone=25 +south +ellps=GRS80 +units=m"
    odd = "+proj=tmerc +lat_0=-8.1 +lon_0=-34.9 +k=0.99987 +x_0=150000 +y_0=250000 +ellps=GRS80 +units=m"
    gdal_grid(os.path.join(out, "utm25s_grs80.tif"), utm)
    keyed_grid(os.path.join(out, "utm25s_grs80_keys.tif"), UTM25S_KEYS)
    keyed_grid(os.path.join(out, "utm25s_sirgas95_keys.tif"), UTM25S_KEYS + [(GEOGRAPHIC, 4170)])
    # Placed where its own parameters put the same corner of the earth.
    gdal_grid(os.path.join(out, "odd_tmerc.tif"), odd, left=154000.0, top=260000.0)
    check(os.path.join(out, "utm25s_grs80.tif"), utm)
    check(os.path.join(out, "utm25s_grs80_keys.tif"), utm)
    check(os.path.join(out, "odd_tmerc.tif"), odd)


if __name__ == "__main__":
    main()
