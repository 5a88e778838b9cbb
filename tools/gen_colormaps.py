#!/usr/bin/python3
"""Generates resources/colormaps/colormaps.js, the colormap table embedded into the program.

Needs matplotlib (Debian: `apt-get install python3-matplotlib`, then run with /usr/bin/python3);
the build itself does not: the generated table is committed. The oceanographic ramps come from
the cmocean files in shared/data/cmocean (path given by --cmocean). A handful of names exist in
neither source; their ramps are written out below, each with a note on what it is modelled on.

    /usr/bin/python3 tools/gen_colormaps.py --cmocean /work/shared/data/cmocean

The parser in src/gui/map/colormaps.cpp reads this file line by line, so the line structure of
every entry (name, author block, licence block, range, symmetric, gradient, colours,
interpolation, closing brace) must stay as written here.
"""

import argparse
import os
import sys

try:
    import numpy as np
    import matplotlib
except ImportError as missing:
    # --check is run by the tests, which skip it (status 77) where matplotlib is not installed.
    print("gen_colormaps.py needs numpy and matplotlib: %s" % missing, file=sys.stderr)
    sys.exit(77)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_DIR = os.path.join(ROOT, "resources", "colormaps")

# Table order. Tags: mpl = matplotlib continuous ramp, qual = matplotlib qualitative list,
# cmo = cmocean file, own = authored below.
ORDER = [
    ("Accent", "qual"), ("BlueDarkRed18", "own"), ("Blues", "mpl"), ("BrBG", "mpl"),
    ("BuGn", "mpl"), ("BuPu", "mpl"), ("CMRmap", "mpl"), ("Dark2", "qual"), ("GnBu", "mpl"),
    ("Greens", "mpl"), ("Greys", "mpl"), ("Need I Say More", "own"), ("OrRd", "mpl"),
    ("Oranges", "mpl"), ("PRGn", "mpl"), ("Paired", "qual"), ("Pastel1", "qual"),
    ("Pastel2", "qual"), ("PiYG", "mpl"), ("PuBu", "mpl"), ("PuBuGn", "mpl"), ("PuOr", "mpl"),
    ("PuRd", "mpl"), ("Purples", "mpl"), ("RdBu", "mpl"), ("RdGy", "mpl"), ("RdPu", "mpl"),
    ("RdYlBu", "mpl"), ("RdYlGn", "mpl"), ("Reds", "mpl"), ("Set1", "qual"), ("Set2", "qual"),
    ("Set3", "qual"), ("Spectral", "mpl"), ("Wistia", "mpl"), ("YlGn", "mpl"),
    ("YlGnBu", "mpl"), ("YlOrBr", "mpl"), ("YlOrRd", "mpl"), ("afmhot", "mpl"),
    ("algae", "cmo"), ("amp", "cmo"), ("autumn", "mpl"), ("balance", "cmo"), ("binary", "mpl"),
    ("blue-tan-d14", "own"), ("bone", "mpl"), ("brg", "mpl"), ("bwr", "mpl"),
    ("cividis", "mpl"), ("cool", "mpl"), ("coolwarm", "mpl"), ("copper", "mpl"),
    ("cubehelix", "mpl"), ("curl", "cmo"), ("deep", "cmo"), ("delta", "cmo"), ("dense", "cmo"),
    ("diff", "cmo"), ("flag", "mpl"), ("gist_earth", "mpl"), ("gist_gray", "mpl"),
    ("gist_heat", "mpl"), ("gist_ncar", "mpl"), ("gist_rainbow", "mpl"), ("gist_stern", "mpl"),
    ("gist_yarg", "mpl"), ("gnuplot", "mpl"), ("gnuplot2", "mpl"), ("gray", "mpl"),
    ("haline", "cmo"), ("hot", "mpl"), ("hsv", "mpl"), ("ice", "cmo"), ("inferno", "mpl"),
    ("jet", "mpl"), ("Landmass", "own"), ("magma", "mpl"), ("matter", "cmo"),
    ("nipy_spectral", "mpl"), ("Nordisk Familjebok", "own"), ("ocean", "mpl"), ("oxy", "cmo"),
    ("phase", "cmo"), ("pink", "mpl"), ("plasma", "mpl"), ("prism", "mpl"), ("rain", "cmo"),
    ("rainbow", "mpl"), ("seismic", "mpl"), ("solar", "cmo"), ("speed", "cmo"),
    ("spring", "mpl"), ("summer", "mpl"), ("tab10", "qual"), ("tab20", "qual"),
    ("tab20b", "qual"), ("tab20c", "qual"), ("tarn", "cmo"), ("tempo", "cmo"),
    ("terrain", "mpl"), ("thermal", "cmo"), ("topo", "cmo"), ("turbid", "cmo"),
    ("turbo", "mpl"), ("twilight", "mpl"), ("twilight_shifted", "mpl"), ("viridis", "mpl"),
    ("Wiki-2.0", "own"), ("winter", "mpl"),
]

DIVERGING = {
    "BrBG", "PRGn", "PiYG", "PuOr", "RdBu", "RdGy", "RdYlBu", "RdYlGn", "Spectral", "bwr",
    "coolwarm", "seismic", "balance", "curl", "delta", "diff", "tarn", "BlueDarkRed18",
    "blue-tan-d14",
}

BREWER = {
    "Accent", "Blues", "BrBG", "BuGn", "BuPu", "Dark2", "GnBu", "Greens", "Greys", "OrRd",
    "Oranges", "PRGn", "Paired", "Pastel1", "Pastel2", "PiYG", "PuBu", "PuBuGn", "PuOr", "PuRd",
    "Purples", "RdBu", "RdGy", "RdPu", "RdYlBu", "RdYlGn", "Reds", "Set1", "Set2", "Set3",
    "Spectral", "YlGn", "YlGnBu", "YlOrBr", "YlOrRd",
}

# Continuous ramps are stored as this many colours and blended by the program.
CONTINUOUS_COLOURS = 129


def hex_colours(text):
    return [tuple(int(h[i:i + 2], 16) for i in (1, 3, 5)) for h in text.split()]


def blend(anchors, count):
    """Linear sRGB blend through evenly spaced anchor colours, `count` samples end to end."""
    a = np.asarray(anchors, dtype=float)
    pos = np.linspace(0.0, 1.0, len(a))
    t = np.linspace(0.0, 1.0, count)
    return [tuple(int(round(np.interp(x, pos, a[:, k]))) for k in range(3)) for x in t]


# Authored ramps: (colours, interpolate).
OWN = {
    # Eighteen classes from saturated blue through near-white to dark red, after the
    # diverging blue/dark-red class scheme of Light & Bartlein's "The end of the rainbow?".
    "BlueDarkRed18": (hex_colours(
        "#2400d8 #181cf7 #2857ff #3d87ff #56b0ff #75d3ff #99eaff #bcf9ff #eaffff "
        "#ffffea #fff1bc #ffd699 #ffac75 #ff7856 #ff3d3d #f72735 #d8152f #a50021"), False),
    # A cartographic relief classing for the land only: lowland greens, upland yellows and
    # tans, mountain browns, bare rock grey and snow white, in one stepped class per band.
    "Need I Say More": (hex_colours(
        "#1a6b35 #2f8a3e #58a44a #8cbf5a #c3d67a #efe6a0 #e6c77f #cfa25e "
        "#b07c45 #8c5f3a #7a6a5e #a39a92 #cfcac4 #f6f5f2"), False),
    # Fourteen diverging classes, dark blue over pale blue to pale tan and dark tan, for
    # signed differences of depth where blue means deeper.
    "blue-tan-d14": (hex_colours(
        "#17316e #26549b #3f79bd #659cd3 #91bde2 #bcd9ee #e2eef7 "
        "#f6eedc #ecdebd #dec798 #ccac74 #b58e55 #99703c #78542a"), False),
    # Land elevation from coastal plain to summit: marsh green, meadow green, dry grass,
    # ochre hills, brown mountains, grey scree and snow; blended.
    "Landmass": (blend(hex_colours(
        "#2e6a3a #4f8f47 #86b35c #c7cf7e #e2c98b #c69a5f #9c6b43 #8a7a6e #bdb7b0 #ffffff"),
        101), True),
    # Hypsometric tints in the manner of the coloured atlas plates of the early Swedish
    # encyclopedias: four sea-depth blues, then lowland green through yellow to deep
    # browns for the heights, one flat tint per class.
    "Nordisk Familjebok": (hex_colours(
        "#5b8db8 #7faacd #a6c8e0 #cfe3ef #9fc58f #bfd89b #dfe6a6 #f3e9a8 "
        "#ecd28a #dfb46e #cf9656 #b97a44 #9e6136 #7f4a2b"), False),
    # The common topographic colour scheme of encyclopaedia relief maps on the web:
    # bathymetry in light blues (deep to shallow), then land tints from green lowland
    # through cream and brown to near-white summits; blended.
    "Wiki-2.0": (blend(hex_colours(
        "#71abd8 #79b2de #84b9e3 #8dc1ea #96c9f0 #a1d2f7 #acdbfb #b9e3ff #c6ecff #d8f2fe "
        "#acd0a5 #94bf8b #a8c68f #bdcc96 #d1d7ab #e1e4b5 #efebc0 #e8e1b6 #ded6a3 #d3ca9d "
        "#cab982 #c3a76b #b9985a #aa8753 #ac9a7c #baae9a #cac3b8 #e0ded8 #f5f4f2"),
        201), True),
}


def to_bytes(rgb_floats):
    return [tuple(int(round(min(max(v, 0.0), 1.0) * 255.0)) for v in c[:3]) for c in rgb_floats]


def matplotlib_continuous(name):
    cmap = matplotlib.colormaps[name]
    if isinstance(cmap, matplotlib.colors.ListedColormap):
        # Blend the listed colours ourselves rather than pick the nearest one.
        listed = np.asarray(cmap.colors, dtype=float)[:, :3]
        pos = np.linspace(0.0, 1.0, len(listed))
        t = np.linspace(0.0, 1.0, CONTINUOUS_COLOURS)
        return to_bytes(np.stack([np.interp(t, pos, listed[:, k]) for k in range(3)], axis=1))
    resampled = cmap.resampled(CONTINUOUS_COLOURS)
    return to_bytes(resampled(np.arange(CONTINUOUS_COLOURS)))


def matplotlib_listed(name):
    return to_bytes(matplotlib.colormaps[name].colors)


def cmocean_ramp(folder, name):
    rows = np.loadtxt(os.path.join(folder, name + "-rgb.txt"))
    assert rows.ndim == 2 and rows.shape[1] == 3, name
    if len(rows) != 256:
        # curl and delta come with 512 rows; blend them down to the common 256.
        pos = np.linspace(0.0, 1.0, len(rows))
        t = np.linspace(0.0, 1.0, 256)
        rows = np.stack([np.interp(t, pos, rows[:, k]) for k in range(3)], axis=1)
    return to_bytes(rows)


def css_gradient(colours, interpolate):
    n = len(colours)
    stops = []
    for i, (r, g, b) in enumerate(colours):
        if interpolate:
            stops.append("rgb(%d,%d,%d) %.3f%%" % (r, g, b, 100.0 * i / max(n - 1, 1)))
        else:
            stops.append("rgb(%d,%d,%d) %.3f%%" % (r, g, b, 100.0 * i / n))
            stops.append("rgb(%d,%d,%d) %.3f%%" % (r, g, b, 100.0 * (i + 1) / n))
    return "linear-gradient(0deg, " + ", ".join(stops) + ")"


def origin(name, tag):
    if tag == "cmo":
        return (("cmocean", "https://matplotlib.org/cmocean/"),
                ("MIT", "https://opensource.org/licenses/MIT"))
    if tag == "own":
        return (("Quorlith", ""), ("Quorlith", ""))
    if name in BREWER:
        return (("ColorBrewer, via matplotlib", "https://colorbrewer2.org/"),
                ("Apache-2.0", "https://www.apache.org/licenses/LICENSE-2.0"))
    if name == "turbo":
        return (("Google, via matplotlib", "https://matplotlib.org/"),
                ("Apache-2.0", "https://www.apache.org/licenses/LICENSE-2.0"))
    return (("matplotlib", "https://matplotlib.org/"),
            ("Matplotlib License", "https://matplotlib.org/stable/users/project/license.html"))


def entry_lines(name, tag, colours, interpolate):
    (author, author_url), (lic, lic_url) = origin(name, tag)
    end = 1 if interpolate else len(colours)
    buffer = ",".join(str(v) for c in colours for v in c)
    return [
        "  {",
        '    name: "%s",' % name,
        "    author: {",
        '      name: "%s",' % author,
        '      url: "%s",' % author_url,
        "    },",
        "    license: {",
        '      name: "%s",' % lic,
        '      url: "%s",' % lic_url,
        "    },",
        "    range: [0, %d]," % end,
        "    symmetric: %s," % ("true" if name in DIVERGING else "false"),
        '    c3g_string: "%s",' % css_gradient(colours, interpolate),
        "    tex_buffer: new Uint8Array([%s])," % buffer,
        "    linear_interpolation: %s" % ("true" if interpolate else "false"),
        "  },",
    ]


def colours_for(name, tag, cmocean):
    if tag == "mpl":
        return matplotlib_continuous(name), True
    if tag == "qual":
        return matplotlib_listed(name), False
    if tag == "cmo":
        return cmocean_ramp(cmocean, name), False
    return OWN[name]


def matplotlib_licence_text():
    """The upstream licence paragraph of Debian's copyright file for python3-matplotlib."""
    path = "/usr/share/doc/python3-matplotlib/copyright"
    out, keep = [], False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("Copyright:") and not out:
                out += [line[len("Copyright:"):].strip(), ""]
                continue
            if line.startswith("License:") and not keep and len(out) <= 2:
                keep = True
                continue
            if keep:
                if not line.startswith(" "):
                    break
                text = line[1:].rstrip("\n")
                out.append("" if text == "." else text)
    return "\n".join(out).strip() + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmocean", default="/work/shared/data/cmocean")
    parser.add_argument("--check", action="store_true",
                        help="compare with the committed files instead of writing them")
    args = parser.parse_args()
    if args.check and not os.path.isdir(args.cmocean):
        print("no cmocean data at %s: nothing to compare" % args.cmocean, file=sys.stderr)
        sys.exit(77)

    assert len(ORDER) == 110 and len({n for n, _ in ORDER}) == 110
    lines = [
        "// Colour ramps from matplotlib (Matplotlib License; ColorBrewer and turbo ramps Apache-2.0), "
        "cmocean (MIT) and the Quorlith project: see the LICENSE files beside this file.",
        "",
        "export const colormaps = [",
    ]
    for name, tag in ORDER:
        colours, interpolate = colours_for(name, tag, args.cmocean)
        assert 2 <= len(colours) <= 256, (name, len(colours))
        lines += entry_lines(name, tag, colours, interpolate)
    lines.append("];")

    outputs = {
        "colormaps.js": ("\n".join(lines) + "\n").encode("utf-8"),
        "LICENSE-matplotlib.txt": matplotlib_licence_text().encode("utf-8"),
    }
    copies = {
        "LICENSE-cmocean.txt": os.path.join(args.cmocean, "LICENSE.txt"),
        "LICENSE-Apache-2.0.txt": "/usr/share/common-licenses/Apache-2.0",
    }
    for name, source in copies.items():
        with open(source, "rb") as f:
            outputs[name] = f.read()

    if args.check:
        stale = []
        for name, content in outputs.items():
            path = os.path.join(OUT_DIR, name)
            with open(path, "rb") as f:
                if f.read() != content:
                    stale.append(path)
        for path in stale:
            print("%s differs from what tools/gen_colormaps.py makes" % path, file=sys.stderr)
        sys.exit(1 if stale else 0)

    os.makedirs(OUT_DIR, exist_ok=True)
    for name, content in outputs.items():
        with open(os.path.join(OUT_DIR, name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main()
