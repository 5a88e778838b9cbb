#!/usr/bin/python3
"""Triangulates rings with mapbox_earcut, the peer of our own ear cutter.

    earcut_peer.py IN OUT

IN holds one ring a line as "x0 y0 x1 y1 ..."; OUT gets one line per ring:
the triangle count and the total (unsigned) triangle area.
"""
import sys

import mapbox_earcut
import numpy as np


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src) as f, open(dst, "w") as out:
        for line in f:
            values = [float(v) for v in line.split()]
            ring = np.array(values, dtype=np.float64).reshape(-1, 2)
            ends = np.array([len(ring)], dtype=np.uint32)
            idx = mapbox_earcut.triangulate_float64(ring, ends).reshape(-1, 3)
            area = 0.0
            for a, b, c in idx:
                (ax, ay), (bx, by), (cx, cy) = ring[a], ring[b], ring[c]
                area += abs((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) / 2
            out.write(f"{len(idx)} {area!r}\n")


if __name__ == "__main__":
    main()
