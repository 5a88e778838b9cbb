#!/usr/bin/python3
"""Builds resources/fonts/MaterialSymbolsOutlinedFilled-subset.ttf.

The icon glyphs the interface draws come from Google's Material Symbols
(Apache-2.0), shipped on the npm registry only as a variable WOFF2. This script
takes that file (npm pack material-symbols), pins the variable axes to the
"Outlined Filled 24pt Regular" instance and keeps only the code points we draw,
so the committed font is a few KiB. Needs Debian's python3-fonttools and
python3-brotli; run it again only to add glyphs.

    cd /tmp && npm pack material-symbols@0.47.5 && tar xzf material-symbols-0.47.5.tgz
    tools/make_icon_font.py /tmp/package/material-symbols-outlined.woff2
"""
import pathlib
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

CODE_POINTS = [0xE02E, 0xE2C8, 0xE161, 0xE8E9, 0xE9B0, 0xEB13, 0xF847]

src = sys.argv[1]
out = pathlib.Path(__file__).resolve().parent.parent / "resources/fonts/MaterialSymbolsOutlinedFilled-subset.ttf"
font = TTFont(src)
font = instancer.instantiateVariableFont(font, {"FILL": 1, "wght": 400, "GRAD": 0, "opsz": 24})
options = subset.Options()
options.layout_features = []
options.flavor = None
options.notdef_outline = True
sub = subset.Subsetter(options)
sub.populate(unicodes=CODE_POINTS)
sub.subset(font)
font.flavor = None
font.save(out)
print(out, out.stat().st_size)
