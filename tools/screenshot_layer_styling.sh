#!/usr/bin/env bash
# Screenshot of the start map with its logo layer styled through the side panel: the
# About window accepted, the panel widened, the logo's "Histogram" section opened, the
# colormap "CMRmap" picked from the list and the range mode "Stdev" chosen.
#
#   tools/screenshot_layer_styling.sh OUT.png [PROGRAM]
#
# The clicks are at the places the default 1280 x 900 screen gives them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: $0 OUT.png [PROGRAM]}
program=${2:-$here/../build/src/quorlith}
exec "$here/screenshot_check.sh" --settle 3 \
  --click 672,554 \
  --drag 199,700,420,700 \
  --click 85,424 \
  --click 165,403 \
  --click 172,162 \
  --click 250,495 \
  --click 1000,892 \
  --check has:55,540,410,640=7F7F7F \
  --check has:55,540,410,640=F0E07F~60 \
  --check not-uniform:546,220,1154,828 \
  "$out" -- "$program"
