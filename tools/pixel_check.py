#!/usr/bin/python3
"""Asserts properties of regions of a screenshot.

    pixel_check.py IMAGE CHECK [CHECK...]

Checks (coordinates in pixels, regions are x0,y0,x1,y1 with x1/y1 exclusive;
negative values count from the right or bottom edge, and 0 as x1 or y1 means
the edge itself, so 0,-30,0,0 is the bottom 30 rows):

    size:WxH                      the image is W x H pixels
    not-uniform:x0,y0,x1,y1       the region holds more than one colour
    uniform:x0,y0,x1,y1           the region holds exactly one colour
    colour:x0,y0,x1,y1=RRGGBB[~T] every pixel of the region is that colour (each channel within T)
    has:x0,y0,x1,y1=RRGGBB[~T]    at least one pixel of the region is that colour
    lacks:x0,y0,x1,y1=RRGGBB[~T]  no pixel of the region is that colour

Prints one line per check and exits 0 when all hold, 1 when one fails, 2 on bad usage.
"""
import sys

from PIL import Image


class Usage(Exception):
    pass


def region(text, width, height):
    try:
        x0, y0, x1, y1 = (int(v) for v in text.split(","))
    except ValueError:
        raise Usage(f"bad region {text!r}")
    if x0 < 0:
        x0 += width
    if y0 < 0:
        y0 += height
    if x1 <= 0:
        x1 += width
    if y1 <= 0:
        y1 += height
    x0, x1 = max(0, x0), min(width, x1)
    y0, y1 = max(0, y0), min(height, y1)
    if x0 >= x1 or y0 >= y1:
        raise Usage(f"empty region {text!r}")
    return x0, y0, x1, y1


def colour(text):
    tolerance = 0
    if "~" in text:
        text, tol = text.split("~", 1)
        tolerance = int(tol)
    text = text.lstrip("#")
    if len(text) != 6:
        raise Usage(f"bad colour {text!r}")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4)), tolerance


def close(pixel, wanted, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, wanted))


def run_check(image, check):
    kind, _, arg = check.partition(":")
    width, height = image.size
    if kind == "size":
        w, _, h = arg.partition("x")
        return (width, height) == (int(w), int(h)), f"image is {width}x{height}"
    if kind in ("not-uniform", "uniform"):
        x0, y0, x1, y1 = region(arg, width, height)
        colours = image.crop((x0, y0, x1, y1)).getcolors(maxcolors=2)
        count = 1 if colours is not None and len(colours) == 1 else 2
        detail = "one colour" if count == 1 else "several colours"
        return (count == 1) == (kind == "uniform"), detail
    if kind in ("colour", "has", "lacks"):
        where, _, what = arg.partition("=")
        x0, y0, x1, y1 = region(where, width, height)
        wanted, tolerance = colour(what)
        pixels = list(image.crop((x0, y0, x1, y1)).getdata())
        matches = sum(1 for p in pixels if close(p, wanted, tolerance))
        ok = {"colour": matches == len(pixels), "has": matches > 0, "lacks": matches == 0}[kind]
        return ok, f"{matches} of {len(pixels)} pixels match"
    raise Usage(f"unknown check {check!r}")


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        image = Image.open(argv[1]).convert("RGB")
    except OSError as e:
        print(f"cannot read {argv[1]}: {e}", file=sys.stderr)
        return 2
    failed = False
    for check in argv[2:]:
        try:
            ok, detail = run_check(image, check)
        except Usage as e:
            print(f"usage: {e}", file=sys.stderr)
            return 2
        print(f"{'PASS' if ok else 'FAIL'} {check} ({detail})")
        failed |= not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
