#!/usr/bin/env python3
"""Fails when a file under src/ includes a project header its layer may not see.

The rule is src/README.md's: each folder below names the folders it may include
besides itself. A folder not named here takes the rule of its nearest named parent.
"""
import pathlib
import re
import sys

BASE = ["util"]
RULES = {
    "util": [],
    "platform": ["util"],
    "error_reporting": ["util", "platform", "embedded"],
    "gl": ["util"],
    "types": ["util"],
    "gui/map/infrastructure": ["util", "platform", "error_reporting", "gl", "types", "embedded"],
    # The value types AppState holds that live beside their code.
    "appstate": ["util", "platform", "error_reporting", "gl", "types", "gui/map/infrastructure",
                 "gui/map/colormaps.h", "gui/map/coordinate_readout.h", "modules/module_tabs.h"],
    "controllers": ["util", "platform", "error_reporting", "gl", "types", "gui/map/infrastructure", "appstate",
                    "gui/map/colormaps.h", "gui/map/coordinate_readout.h", "modules/module_tabs.h"],
    "gui": ["util", "platform", "error_reporting", "gl", "types", "embedded", "appstate", "controllers",
            "modules/module_tabs.h"],
    "modules": ["util", "platform", "error_reporting", "gl", "types", "embedded", "appstate", "controllers", "gui"],
    "setup": ["util", "platform", "error_reporting", "gl", "types", "embedded", "appstate", "controllers", "gui",
              "modules"],
    "app": ["util", "platform", "error_reporting", "gl", "types", "embedded", "appstate", "controllers", "gui",
            "modules", "setup"],
    ".": ["util", "platform", "error_reporting", "gl", "types", "embedded", "appstate", "controllers", "gui",
          "modules", "setup", "app"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def rule_of(folder: str) -> str:
    while folder not in RULES:
        folder = folder.rsplit("/", 1)[0] if "/" in folder else "."
    return folder


def covers(allowed: str, header: str) -> bool:
    return header == allowed or header.startswith(allowed + "/")


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    bad = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc"):
            continue
        rel = path.relative_to(src)
        folder = rel.parent.as_posix()
        layer = rule_of(folder)
        for header in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if "/" not in header:
                if not (path.parent / header).exists() and not (src / header).exists():
                    continue  # generated (build_identity.h) or third-party
                bad.append(f"{rel}: includes \"{header}\" without its folder")
                continue
            if layer != "." and covers(layer, header):
                continue
            if any(covers(a, header) for a in RULES[layer]):
                continue
            if not (src / header).exists() and not header.startswith("embedded/"):
                continue  # not one of ours (a generated or third-party header)
            bad.append(f"{rel}: layer '{layer}' may not include \"{header}\"")
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} include(s) against the layer rule in src/README.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
