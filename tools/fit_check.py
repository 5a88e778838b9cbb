#!/usr/bin/python3
"""Checks that a screenshot shows a grid fitted to the map area: the map area is the bounding
box of the map's grey background inside a search region (rows and columns with 20 grey pixels
or more), and the grid's data (its cells that are
not nodata, drawn in any colour but the grey) must stand where the grid's extent, fitted exactly
into the map area and centred in it, puts them, within a few pixels.

    fit_check.py IMAGE GRID x0,y0,x1,y1 [TOLERANCE]

x0,y0,x1,y1 is the region to look for the map area in (x1 and y1 exclusive); TOLERANCE is in
pixels (default: 2 and one grid cell, as the map samples the grid into its tiles at a level no
coarser than a cell, which moves the data's border by up to one sample). Prints what it measured and exits 0 when the fit holds, 1 when it does not.
"""
import sys

import numpy as np
from osgeo import gdal
from PIL import Image

GREY = np.array([0x80, 0x80, 0x80])


def bbox(mask, least=1):
    rows = np.flatnonzero(mask.sum(axis=1) >= least)
    cols = np.flatnonzero(mask.sum(axis=0) >= least)
    if rows.size == 0:
        return None
    return cols[0], rows[0], cols[-1] + 1, rows[-1] + 1  # x1, y1 exclusive


def main():
    image, grid, region = sys.argv[1], sys.argv[2], sys.argv[3]
    tolerance = float(sys.argv[4]) if len(sys.argv) > 4 else None
    rx0, ry0, rx1, ry1 = (int(v) for v in region.split(","))
    shot = np.asarray(Image.open(image).convert("RGB"), dtype=np.int16)[ry0:ry1, rx0:rx1]
    grey = (np.abs(shot - GREY) <= 2).all(axis=2)
    area = bbox(grey, least=20)  # a grey pixel of anti-aliased text is not the map
    if area is None:
        print("no map grey in the region")
        return 1
    ax0, ay0, ax1, ay1 = area
    inside = ~grey[ay0:ay1, ax0:ax1]
    drawn = bbox(inside)
    if drawn is None:
        print("nothing drawn on the map")
        return 1

    gdal.UseExceptions()
    ds = gdal.Open(grid)
    gt = ds.GetGeoTransform()
    valid = ds.GetRasterBand(1).GetMaskBand().ReadAsArray() != 0
    c0, r0, c1, r1 = bbox(valid)
    e_min_x, e_max_x = gt[0], gt[0] + ds.RasterXSize * gt[1]
    e_max_y, e_min_y = gt[3], gt[3] + ds.RasterYSize * gt[5]
    width, height = ax1 - ax0, ay1 - ay0
    scale = max((e_max_x - e_min_x) / width, (e_max_y - e_min_y) / height)  # map units per pixel
    centre_x, centre_y = (e_min_x + e_max_x) / 2, (e_min_y + e_max_y) / 2

    def to_screen(x, y):
        return width / 2 + (x - centre_x) / scale, height / 2 - (y - centre_y) / scale

    left, top = to_screen(gt[0] + c0 * gt[1], gt[3] + r0 * gt[5])
    right, bottom = to_screen(gt[0] + c1 * gt[1], gt[3] + r1 * gt[5])
    expected = (left, top, right, bottom)
    if tolerance is None:
        tolerance = 2.0 + max(abs(gt[1]), abs(gt[5])) / scale
    off = max(abs(a - b) for a, b in zip(expected, drawn))
    print(f"map area {ax1 - ax0}x{ay1 - ay0} at {rx0 + ax0},{ry0 + ay0}; data drawn at {tuple(int(v) for v in drawn)}, "
          f"expected at {tuple(round(v, 1) for v in expected)} (area pixels): {off:.1f} px off, {tolerance:.1f} allowed")
    return 0 if off <= tolerance else 1


if __name__ == "__main__":
    sys.exit(main())
