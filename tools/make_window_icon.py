#!/usr/bin/python3
"""Draws the window icon: a shaded, contoured terrain patch in a rounded square, 256 x 256 RGBA PNG.

Usage: /usr/bin/python3 tools/make_window_icon.py resources/quorlith_icon.png
Needs only numpy and zlib, so the output is the same on every machine.
"""
import struct
import sys
import zlib

import numpy as np

N = 256


def terrain():
    y, x = np.mgrid[0:N, 0:N].astype(np.float64) / (N - 1)
    hills = [(0.35, 0.40, 0.16, 1.0), (0.68, 0.62, 0.20, 0.8), (0.62, 0.25, 0.10, 0.45), (0.25, 0.78, 0.12, -0.5)]
    z = np.zeros_like(x)
    for cx, cy, s, a in hills:
        z += a * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * s * s))
    z += 0.04 * np.sin(9 * x + 4 * y) * np.cos(7 * y)
    return (z - z.min()) / (z.max() - z.min())


def colour(z):
    stops = np.array([0.0, 0.30, 0.36, 0.55, 0.78, 1.0])
    rgb = np.array([[10, 40, 110], [40, 120, 190], [70, 150, 80], [150, 170, 70], [140, 100, 60], [250, 250, 250]],
                   dtype=np.float64)
    return np.stack([np.interp(z, stops, rgb[:, c]) for c in range(3)], axis=-1)


def hillshade(z):
    gy, gx = np.gradient(z * 40.0)
    slope = np.arctan(np.hypot(gx, gy))
    aspect = np.arctan2(-gx, gy)
    az, alt = np.radians(315.0), np.radians(45.0)
    return np.clip(np.sin(alt) * np.cos(slope) + np.cos(alt) * np.sin(slope) * np.cos(az - aspect), 0, 1)


def rounded_square_alpha():
    y, x = np.mgrid[0:N, 0:N].astype(np.float64) + 0.5
    r, m = 48.0, 8.0
    dx = np.maximum(np.maximum(m + r - x, x - (N - m - r)), 0)
    dy = np.maximum(np.maximum(m + r - y, y - (N - m - r)), 0)
    d = np.hypot(dx, dy) - r
    return np.clip(0.5 - d, 0, 1)


def main():
    z = terrain()
    rgb = colour(z) * (0.45 + 0.55 * hillshade(z))[..., None]
    lines = np.abs(((z * 10) % 1.0) - 0.5) > 0.46  # contour bands every tenth of the height range
    rgb[lines & (z > 0.33)] *= 0.55
    alpha = rounded_square_alpha()
    edge = (alpha > 0) & (alpha < 1)
    rgb[edge] *= 0.6
    img = np.dstack([np.clip(rgb, 0, 255), alpha * 255]).round().astype(np.uint8)

    raw = b"".join(b"\x00" + img[row].tobytes() for row in range(N))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
