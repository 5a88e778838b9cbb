#!/usr/bin/python3
"""Writes small font files into a folder as seeds of the font fuzz target.

Subsets of DejaVu Sans and DejaVu Sans Mono (Debian's fonts-dejavu-core) with a few
letters, accented letters (composite glyphs in DejaVu) and symbols the interface draws,
as TrueType, and one of them with its outlines in CFF (OpenType), so both glyph formats
are seeded. Needs Debian's python3-fonttools.

usage: make_font_seeds.py OUT_DIR
"""
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

FONTS = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"]
TEXTS = ["Ag", "aéÅç", "σ→◉⚠", "0123456789 ǅŒ"]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for f, path in enumerate(FONTS):
        for t, text in enumerate(TEXTS):
            options = subset.Options()
            options.layout_features = []
            options.notdef_outline = True
            options.hinting = t % 2 == 0
            font = TTFont(path)
            sub = subset.Subsetter(options)
            sub.populate(text=text)
            sub.subset(font)
            font.save(os.path.join(out, "dejavu_%d_%d.ttf" % (f, t)))
    # OpenType with CFF outlines, converted by fontTools from the quadratic outlines.
    try:
        from fontTools.fontBuilder import FontBuilder
        from fontTools.pens.t2CharStringPen import T2CharStringPen
        src = TTFont(FONTS[0])
        keep = [".notdef"] + [src.getBestCmap()[ord(c)] for c in "Aaé"]
        glyph_set = src.getGlyphSet()
        charstrings = {}
        metrics = {}
        for name in keep:
            pen = T2CharStringPen(src["hmtx"][name][0], glyph_set)
            glyph_set[name].draw(pen)
            charstrings[name] = pen.getCharString()
            metrics[name] = src["hmtx"][name]
        fb = FontBuilder(src["head"].unitsPerEm, isTTF=False)
        fb.setupGlyphOrder(keep)
        fb.setupCharacterMap({ord(c): src.getBestCmap()[ord(c)] for c in "Aaé"})
        fb.setupCFF("SeedCFF", {"FullName": "Seed CFF"}, charstrings, {})
        fb.setupHorizontalMetrics(metrics)
        fb.setupHorizontalHeader(ascent=src["hhea"].ascent, descent=src["hhea"].descent)
        fb.setupNameTable({"familyName": "Seed", "styleName": "Regular"})
        fb.setupOS2()
        fb.setupPost()
        fb.save(os.path.join(out, "cff_seed.otf"))
    except Exception as e:  # a seed less, not a failure
        print("no CFF seed:", e, file=sys.stderr)


if __name__ == "__main__":
    main()
