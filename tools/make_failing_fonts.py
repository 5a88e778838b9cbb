#!/usr/bin/python3
"""Writes tests/data/failing/font/: hostile font files that the font check must refuse, or
that must build into the atlas without harm. Made with Debian's python3-fonttools from a
tiny font of its own; tests/unit/gui/fonts_test.cpp lists what each must give.
"""
import os
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "failing", "font")


def square(size=500, x=50, y=0):
    pen = TTGlyphPen(None)
    pen.moveTo((x, y))
    pen.lineTo((x, y + size))
    pen.lineTo((x + size, y + size))
    pen.lineTo((x + size, y))
    pen.closePath()
    return pen.glyph()


def composite(*parts):
    g = Glyph()
    g.numberOfContours = -1
    g.components = []
    for name, dx in parts:
        c = GlyphComponent()
        c.glyphName = name
        c.x, c.y = dx, 0
        c.flags = 0x0002 | 0x0001  # ARGS_ARE_XY_VALUES, ARG_1_AND_2_ARE_WORDS
        g.components.append(c)
    return g


def font(glyphs, cmap, path, upem=1000, advance=600, ascent=800, descent=-200):
    order = [".notdef"] + [n for n in glyphs if n != ".notdef"]
    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    all_glyphs = {".notdef": square(400)}
    all_glyphs.update(glyphs)
    fb.setupGlyf(all_glyphs)
    fb.setupHorizontalMetrics({n: (advance, 0) for n in order})
    fb.setupHorizontalHeader(ascent=ascent, descent=descent)
    fb.setupNameTable({"familyName": "Hostile", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    # Fixed timestamps: the same files every run.
    fb.font["head"].created = fb.font["head"].modified = 0x7C000000
    fb.font.recalcTimestamp = False
    fb.save(path)
    return path


def main():
    # expected.txt and the fuzz reproducers (fuzz_*) of the folder stay.
    os.makedirs(OUT, exist_ok=True)
    p = lambda name: os.path.join(OUT, name)

    # A composite glyph that contains itself.
    try:
        font({"A": composite(("A", 10))}, {ord("A"): "A"}, p("composite_contains_itself.ttf"))
    except (RecursionError, Exception):
        # fontTools recurses on the bounds; build with a stand-in and point it at itself.
        font({"A": composite(("B", 10)), "B": square()}, {ord("A"): "A"}, p("composite_contains_itself.ttf"))
        patch_component(p("composite_contains_itself.ttf"), 1, 1)

    # A chain of composite glyphs twelve deep.
    chain = {"c0": square()}
    for i in range(1, 13):
        chain["c%d" % i] = composite(("c%d" % (i - 1), 5))
    font(chain, {ord("A"): "c12"}, p("composite_chain_12_deep.ttf"))

    # Two levels of 20 components: 400 simple glyphs reached.
    wide = {"s": square(50), "row": composite(*[("s", 60 * i) for i in range(20)])}
    wide["A"] = composite(*[("row", 0) for _ in range(20)])
    font(wide, {ord("A"): "A"}, p("composite_400_parts.ttf"))

    # An outline reaching 30 em from its origin.
    font({"A": square(30000, 0, 0)}, {ord("A"): "A"}, p("glyph_30_em_tall.ttf"))

    # Near its origin, but 3.5 em wide and tall: more than the atlas builder's glyph buffer holds.
    font({"A": square(3500, -1750, -1750)}, {ord("A"): "A"}, p("glyph_3_5_em_square.ttf"))

    # An advance of 60 em.
    font({"A": square(200)}, {ord("A"): "A"}, p("advance_60_em.ttf"), upem=500, advance=30000)

    # The atlas sizes a font by its ascender to descender span: one unit makes every glyph huge.
    font({"A": square(500)}, {ord("A"): "A"}, p("ascender_to_descender_1_unit.ttf"), ascent=1, descent=0)

    # loca points past the end of glyf.
    path = font({"A": square(), "B": square(300)}, {ord("A"): "A", ord("B"): "B"}, p("loca_past_glyf.ttf"))
    patch_loca_past_glyf(path)

    # Cut in the middle of its tables.
    path = font({"A": square()}, {ord("A"): "A"}, p("truncated.ttf"))
    data = open(path, "rb").read()
    open(path, "wb").write(data[: len(data) // 2])

    # No character map at all (FreeType makes a Unicode map from the glyph names).
    path = font({"A": square()}, {ord("A"): "A"}, p("no_cmap_table.ttf"))
    drop_table(path, b"cmap")


def tables(data):
    num = struct.unpack(">H", data[4:6])[0]
    out = {}
    for i in range(num):
        tag, _, off, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        out[tag] = (12 + 16 * i, off, length)
    return out


def patch_loca_past_glyf(path):
    data = bytearray(open(path, "rb").read())
    t = tables(data)
    _, loca_off, loca_len = t[b"loca"]
    long_format = struct.unpack(">h", data[t[b"head"][1] + 50:t[b"head"][1] + 52])[0] == 1
    glyf_len = t[b"glyf"][2]
    # The last glyph starts inside glyf and ends far past it.
    if long_format:
        struct.pack_into(">I", data, loca_off + loca_len - 4, glyf_len + 40000)
    else:
        struct.pack_into(">H", data, loca_off + loca_len - 2, (glyf_len + 40000) // 2)
    open(path, "wb").write(bytes(data))


def patch_component(path, glyph, target):
    data = bytearray(open(path, "rb").read())
    t = tables(data)
    _, loca_off, _ = t[b"loca"]
    long_format = struct.unpack(">h", data[t[b"head"][1] + 50:t[b"head"][1] + 52])[0] == 1
    start = (struct.unpack(">I", data[loca_off + 4 * glyph:loca_off + 4 * glyph + 4])[0] if long_format
             else 2 * struct.unpack(">H", data[loca_off + 2 * glyph:loca_off + 2 * glyph + 2])[0])
    at = t[b"glyf"][1] + start + 10 + 2  # header, then the component's flags
    struct.pack_into(">H", data, at, target)
    open(path, "wb").write(bytes(data))


def drop_table(path, tag):
    data = bytearray(open(path, "rb").read())
    t = tables(data)
    entry, _, _ = t[tag]
    data[entry:entry + 4] = b"zzzz"
    open(path, "wb").write(bytes(data))


if __name__ == "__main__":
    main()
