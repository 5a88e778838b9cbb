#!/usr/bin/env python3
"""Writes tests/data/failing/shapefile/: broken shapefile sets that must fail cleanly.

Each set starts from a small valid set written by GDAL's ogr2ogr and is then damaged
byte by byte. tests/unit/controllers/shapefile_failing_test.cpp lists the error each
one must give.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "failing", "shapefile")


def base(tmp, name, geometry_type, wkts):
    csv = os.path.join(tmp, name + ".csv")
    with open(csv, "w") as f:
        f.write("WKT,ID\n")
        for i, w in enumerate(wkts):
            f.write('"%s",%d\n' % (w, i))
    shp = os.path.join(tmp, name + ".shp")
    subprocess.run(["ogr2ogr", "-q", "-f", "ESRI Shapefile", shp, csv, "-oo", "GEOM_POSSIBLE_NAMES=WKT",
                    "-oo", "KEEP_GEOM_COLUMNS=NO", "-nlt", geometry_type, "-a_srs", "EPSG:4326"], check=True)
    files = {ext: open(os.path.join(tmp, name + "." + ext), "rb").read() for ext in ("shp", "shx", "dbf")}
    # The table's date of last change is the day it was written: a fixed one keeps the files
    # the same whenever they are made.
    files["dbf"] = files["dbf"][:1] + bytes([126, 12, 12]) + files["dbf"][4:]
    return files


def points_one_shx(files):
    """The index of a set cut to its first record."""
    shx = bytearray(files["shx"][:100 + 8])
    struct.pack_into(">i", shx, 24, (100 + 8) // 2)
    return bytes(shx)


def write(name, files):
    for ext, data in files.items():
        with open(os.path.join(OUT, name + "." + ext), "wb") as f:
            f.write(data)


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    tmp = tempfile.mkdtemp()
    try:
        points = base(tmp, "points", "POINT", ["POINT (13.4 52.5)", "POINT (13.5 52.6)", "POINT (13.6 52.7)"])
        polygon = base(tmp, "polygon", "POLYGON", ["POLYGON ((13 52,13 53,14 53,14 52,13 52))"])

        # The main file ends inside its second record.
        write("truncated_main", dict(points, shp=points["shp"][:100 + 28 + 10]))
        # The index claims more records than it holds.
        shx = bytearray(points["shx"])
        struct.pack_into(">i", shx, 24, (100 + 8 * 1000) // 2)
        write("index_too_short", dict(points, shx=bytes(shx)))
        # The index states a length of gigabytes: shapelib would size its record table by it.
        shx = bytearray(points["shx"])
        struct.pack_into(">i", shx, 24, 838_860_800)
        write("index_states_gigabytes", dict(points, shx=bytes(shx)))
        # The index points the second record past the end of the main file.
        shx = bytearray(points["shx"])
        struct.pack_into(">i", shx, 100 + 8, 0x3FFFFFF0)
        write("index_offset_outside", dict(points, shx=bytes(shx)))
        # A record as long as the index allows, far beyond the file.
        shx = bytearray(points["shx"])
        struct.pack_into(">i", shx, 100 + 8 + 4, 0x3FFFFFF0)
        write("index_length_outside", dict(points, shx=bytes(shx)))
        # A polygon record that claims two billion points.
        shp = bytearray(polygon["shp"])
        struct.pack_into("<i", shp, 100 + 8 + 4 + 32 + 4, 0x7FFFFFFF)
        write("huge_point_count", dict(polygon, shp=bytes(shp)))
        # A polygon record with more parts than points.
        shp = bytearray(polygon["shp"])
        struct.pack_into("<i", shp, 100 + 8 + 4 + 32, 1000)
        write("huge_part_count", dict(polygon, shp=bytes(shp)))
        # The index lists one record of the three that the main file and the table hold.
        write("index_lists_fewer", dict(points, shx=points_one_shx(points)))
        # The index lists a fourth record (the third again) beside three in the other files.
        shx = bytearray(points["shx"] + points["shx"][-8:])
        struct.pack_into(">i", shx, 24, len(shx) // 2)
        write("index_lists_more", dict(points, shx=bytes(shx)))
        # Index and table agree on one record; the main file holds two more after it.
        dbf = bytearray(points["dbf"])
        header, record = struct.unpack_from("<HH", dbf, 8)
        struct.pack_into("<I", dbf, 4, 1)
        write("index_and_table_short", dict(points, shx=points_one_shx(points), dbf=bytes(dbf[:header + record]) + b"\x1a"))
        # The attribute table has one row fewer than the main file has records.
        dbf = bytearray(points["dbf"])
        count = struct.unpack_from("<I", dbf, 4)[0]
        header, record = struct.unpack_from("<HH", dbf, 8)
        struct.pack_into("<I", dbf, 4, count - 1)
        write("short_table", dict(points, dbf=bytes(dbf[:header + record * (count - 1)]) + b"\x1a"))
        # Three empty files.
        write("empty_files", {"shp": b"", "shx": b"", "dbf": b""})
        # A header only, cut short.
        write("short_header", dict(points, shp=points["shp"][:60]))
        # A text file named .shp beside a sound index and table.
        write("text_as_shp", dict(points, shp=b"This is not a shapefile, only text named like one.\n" * 4))
        # A header with another version, and one with a shape type that does not exist.
        shp = bytearray(points["shp"])
        struct.pack_into("<i", shp, 28, 999)
        write("wrong_version", dict(points, shp=bytes(shp)))
        shp = bytearray(points["shp"])
        struct.pack_into("<i", shp, 32, 2)
        write("unknown_shape_type", dict(points, shp=bytes(shp)))
        # Siblings missing.
        write("missing_table", {"shp": points["shp"], "shx": points["shx"]})
        write("missing_index", {"shp": points["shp"], "dbf": points["dbf"]})
    finally:
        shutil.rmtree(tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
