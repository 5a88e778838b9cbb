#!/usr/bin/env bash
# Tries fits as a user would with four maps: runs Quorlith on a private X server at 1280x900, accepts
# the About window, drops four copies of one grid (each drop makes a map and fits the view to it),
# changes the window layout to Horizontal and back to Grid in the Settings tab, saves the project
# and loads it again through the Project tab, and double-clicks a map after each of these. After every
# fit the grid must stand fitted exactly in every map area (tools/fit_check.py: it touches the area on
# one axis within 2 pixels and a cell). A pointer move at the end must change nothing on the maps.
# The file pickers and message boxes are a stand-in `zenity` that picks a scratch folder and answers
# No; a warning or an error box fails the check.
#
#   tools/layout_fit_check.sh [--after S] [--cell-scale F] OUT.png GRID -- PROGRAM [ARG...]
#
# --after       seconds within which each step must settle with its checks holding (default 120)
# --cell-scale  drop a copy of GRID whose cells are F times as large (made with GDAL), the top left
#               corner kept: whether a fit lands exactly can hang on the last bits of the extent
# The positions clicked are those of the program's built-in look in a 1280x900 window.
# Exit status: 0 when every fit holds, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=screen_lib.sh
source "$here/screen_lib.sh"
after=120
cell_scale=""
while [ $# -gt 0 ]; do
  case "$1" in
    --after) after=$2; shift 2 ;;
    --cell-scale) cell_scale=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) if [ -z "${out:-}" ]; then out=$1; else grid=$1; fi; shift ;;
  esac
done
if [ -z "${out:-}" ] || [ -z "${grid:-}" ] || [ $# -eq 0 ]; then
  echo "usage: $0 [--after S] [--cell-scale F] OUT.png GRID -- PROGRAM [ARG...]" >&2
  exit 2
fi

grid=$(realpath "$grid")
begin_session

build_x_client xdnd_drop
mkdir -p "$work/bin" "$work/grids" "$work/project folder"
cat >"$work/bin/zenity" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/dialogs.log"
case "\$1" in
  --file-selection) printf '%s\n' "$work/project folder" ;;
  --question) exit 1 ;;
esac
exit 0
EOF
chmod +x "$work/bin/zenity"
if [ -n "$cell_scale" ]; then
  /usr/bin/python3 - "$grid" "$work/scaled.tif" "$cell_scale" <<'EOF'
import sys
from osgeo import gdal
gdal.UseExceptions()
source, target, scale = sys.argv[1], sys.argv[2], float(sys.argv[3])
gt = gdal.Open(source).GetGeoTransform()
ds = gdal.Translate(target, source)
ds.SetGeoTransform((gt[0], gt[1] * scale, gt[2], gt[3], gt[4], gt[5] * scale))
ds = None
EOF
  grid="$work/scaled.tif"
fi

start_xvfb 1280x900

start_program env PATH="$work/bin:$PATH" "$@"

xdo() { DISPLAY=$display xdotool "$@"; }

for _ in $(seq 1500); do
  DISPLAY=$display xwininfo -name Quorlith >/dev/null 2>&1 && break
  alive "before its window appeared"
  sleep 0.2
done

# Map areas to look for the fitted grid in, one region per map window.
full=305,150,1280,870
stacked=(305,150,1280,510 305,510,1280,870)
grid4=(305,150,790,510 790,150,1280,510 305,510,790,870 790,510,1280,870)
row4=(305,150,549,870 549,150,790,870 790,150,1031,870 1031,150,1280,870)

fitted() {
  local status=0 region
  for region in "$@"; do "$here/fit_check.py" "$out" "$grid" "$region" || status=1; done
  return $status
}
# Settles the screen into $out with the grid fitted in every region given; $1 names the step.
expect_fit() {
  local step=$1
  shift
  if ! settle "$out" "$after" fitted "$@"; then
    cp "$out" "${out%.png}.$step.png"
    echo "$step: the grid is not fitted in every map within ${after}s (screen: ${out%.png}.$step.png)" >&2
    fitted "$@" || true
    exit 1
  fi
  echo "$step:" >&2
  cat "$work/checks.txt" >&2
}
settled() { settle "$work/settled.png" "$after" || { echo "the screen did not settle after $1" >&2; exit 1; }; }
click() {
  xdo mousemove "$1" "$2" click 1
  settled "the click at $1,$2"
}
# A double click on a map, once the pointer's arrival there has been drawn (the coordinate readout
# follows it), so that the press does not come in the frame of the move and drag the map.
double_click() {
  shot "$work/before_move.png"
  xdo mousemove "$1" "$2"
  local deadline=$((SECONDS + after))
  while shot "$work/moved.png" && alike "$work/moved.png" "$work/before_move.png"; do
    [ $SECONDS -lt $deadline ] || { echo "the pointer move to $1,$2 was never drawn" >&2; exit 1; }
    alive "after a pointer move"
    sleep 0.2
  done
  xdo click --repeat 2 --delay 60 1
}

settle "$work/ready.png" "$after" "$here/pixel_check.py" "$work/ready.png" "has:436,220,640,828=08244a~24" ||
  { echo "the start map was not drawn" >&2; exit 1; }
click 866 881 # Accept

# Four drops: one map, two stacked, then the Grid layout's two by two.
cells=("$full" "${stacked[1]}" "${grid4[2]}" "${grid4[3]}")
for n in 1 2 3 4; do
  cp "$grid" "$work/grids/map $n.tif"
  DISPLAY=$display "$work/xdnd_drop" Quorlith "$work/grids/map $n.tif" || { cat "$work/program.log" >&2; exit 1; }
  expect_fit "drop $n" "${cells[$((n - 1))]}"
done
expect_fit "four maps" "${grid4[@]}"

# Layout: Settings tab, the "Window Layout" list, Horizontal; a fit there; back to Grid and a fit.
click 452 17
click 182 92
click 150 133
double_click 420 500
expect_fit "horizontal" "${row4[@]}"
click 182 92
click 150 165
double_click 420 300
expect_fit "grid after the layout change" "${grid4[@]}"
# Asked for again on a fitted view, the fit stays where it is.
double_click 900 700
expect_fit "grid fitted again" "${grid4[@]}"

# Project: "Save Project As...", a wheel notch that zooms the maps, "Load Project": the loaded
# project's maps come back in new windows with the view that was saved.
click 35 17
xdo mousemove 292 80 click 1
deadline=$((SECONDS + after))
until [ -s "$work/project folder/project.toml" ]; do
  [ $SECONDS -lt $deadline ] || { echo "the project was not saved" >&2; exit 1; }
  alive "while saving"
  sleep 0.2
done
settled "the save"
xdo mousemove 600 330 click 4
settle "$work/zoomed.png" "$after" || { echo "the screen did not settle after the wheel" >&2; exit 1; }
if region_alike "$work/settled.png" "$work/zoomed.png" 314,187,784,503 >/dev/null; then
  echo "the wheel did not zoom the maps" >&2
  exit 1
fi
click 126 80
expect_fit "loaded project" "${grid4[@]}"
double_click 420 700
expect_fit "grid fitted after the load" "${grid4[@]}"

if grep -E -- '--(error|warning)' "$work/dialogs.log"; then
  echo "a message box reported a problem (above)" >&2
  exit 1
fi

# Nothing else moves: a pointer move into a corner of a map area leaves every map as it was.
xdo mousemove 316 500
deadline=$((SECONDS + after))
while shot "$work/moved.png" && alike "$work/moved.png" "$out"; do
  [ $SECONDS -lt $deadline ] || { echo "the pointer move was never drawn" >&2; exit 1; }
  alive "after the pointer move"
  sleep 0.5
done
settle "$work/moved.png" "$after" || { echo "the picture did not settle after the pointer move" >&2; exit 1; }
for region in 314,187,784,503 796,187,1266,503 314,540,784,856 796,540,1266,856; do
  if ! differing=$(region_alike "$out" "$work/moved.png" "$region"); then
    cp "$work/moved.png" "${out%.png}.moved.png"
    echo "the pointer move changed $differing pixels of $region (after the move: ${out%.png}.moved.png)" >&2
    exit 1
  fi
done
echo "screenshot $out; the pointer move left the maps as they were" >&2
