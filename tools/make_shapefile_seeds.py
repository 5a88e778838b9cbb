#!/usr/bin/python3
"""Writes seeds of the shapefile fuzz target into a folder, and packs or unpacks sets.

A seed holds a whole set: the sizes of the .shp and the .shx as two little-endian 32-bit
numbers, then the .shp, the .shx and the .dbf (fuzz/shapefile_fuzz.cpp reads it so).
Seeds come from small sets written by GDAL's ogr2ogr in every shape kind the import
reads, and from the sets of a failing corpus folder.

usage: make_shapefile_seeds.py OUT_DIR [FAILING_DIR]
       make_shapefile_seeds.py --unpack INPUT OUT_BASE   (writes OUT_BASE.shp/.shx/.dbf)
"""
import glob
import os
import struct
import subprocess
import sys
import tempfile

SETS = {
    "points": ("POINT", ["POINT (13.4 52.5)", "POINT (2.35 48.85)", ""]),
    "multipoints": ("MULTIPOINT", ["MULTIPOINT ((1 2),(3 4),(5 6))"]),
    "pointz": ("POINTZ", ["POINT Z (1 2 3)"]),
    "lines": ("LINESTRING", ["LINESTRING (0 0,1 1,2 0)", "LINESTRING (5 5,6 6)"]),
    "polygons": ("POLYGON", ["POLYGON ((0 0,0 1,1 1,1 0,0 0))",
                             "POLYGON ((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))"]),
    "multipolygons": ("MULTIPOLYGON", ["MULTIPOLYGON (((0 0,0 1,1 1,0 0)),((5 5,5 6,6 6,5 5)))"]),
    "polygonm": ("POLYGONM", ["POLYGON M ((0 0 1,0 1 2,1 1 3,0 0 1))"]),
    # Rings that touch themselves (a hole joined at a vertex, two loops meeting at one) and
    # one that crosses itself: the triangulation's sweep and its fallback.
    "touching": ("POLYGON", ["POLYGON ((0 0,0 8,4 8,2 6,2 2,6 2,6 6,4 8,8 8,8 0,0 0))",
                             "POLYGON ((0 0,0 8,4 4,8 8,8 0,4 4,0 0))",
                             "POLYGON ((0 0,0 8,8 0,8 8,0 0))"]),
}


def pack(shp, shx, dbf):
    return struct.pack("<II", len(shp), len(shx)) + shp + shx + dbf


def read_set(base):
    return [open(base + "." + ext, "rb").read() if os.path.exists(base + "." + ext) else b""
            for ext in ("shp", "shx", "dbf")]


def main():
    if sys.argv[1] == "--unpack":
        data = open(sys.argv[2], "rb").read()
        n_shp, n_shx = struct.unpack("<II", data[:8]) if len(data) >= 8 else (0, 0)
        rest = data[8:]
        n_shp = min(n_shp, len(rest))
        n_shx = min(n_shx, len(rest) - n_shp)
        for ext, part in (("shp", rest[:n_shp]), ("shx", rest[n_shp:n_shp + n_shx]), ("dbf", rest[n_shp + n_shx:])):
            with open(sys.argv[3] + "." + ext, "wb") as f:
                f.write(part)
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    tmp = tempfile.mkdtemp()
    for name, (kind, rows) in SETS.items():
        csv = os.path.join(tmp, name + ".csv")
        with open(csv, "w") as f:
            f.write("WKT,radius\n")
            for i, w in enumerate(rows):
                f.write('"%s",%d\n' % (w, i + 1))
        shp = os.path.join(tmp, name + ".shp")
        subprocess.run(["ogr2ogr", "-q", "-f", "ESRI Shapefile", shp, csv, "-oo", "GEOM_POSSIBLE_NAMES=WKT",
                        "-oo", "KEEP_GEOM_COLUMNS=NO", "-nlt", kind, "-a_srs", "EPSG:4326"], check=True)
        with open(os.path.join(out, name + ".set"), "wb") as f:
            f.write(pack(*read_set(os.path.join(tmp, name))))
    if len(sys.argv) > 2:
        for shp in sorted(glob.glob(os.path.join(sys.argv[2], "*.shp"))):
            base = shp[:-4]
            with open(os.path.join(out, "failing_" + os.path.basename(base) + ".set"), "wb") as f:
                f.write(pack(*read_set(base)))


if __name__ == "__main__":
    main()
