#!/usr/bin/env bash
# Tries a drop as a user would: runs Quorlith on a private X server, optionally clicks once before
# the drop (to accept the About window, say), drops one file onto its window through XDND
# (tools/xdnd_drop.c, built on the fly), gives no other input, and shoots the screen until the
# picture has settled (two shots in a row alike) and every check holds. Then, optionally, it moves
# the pointer and checks that a region of the screen does not change with it.
#
#   tools/drop_check.sh [--size WxH] [--after S] [--ready SPEC]... [--click-first X,Y]
#                       [--check SPEC]... [--fit REGION] [--move X,Y --same REGION] [--still X,Y]
#                       OUT.png FILE -- PROGRAM [ARG...]
#
# --size         screen size of the X server (default 1280x900)
# --after        seconds after the drop within which the picture must settle with the checks holding
#                (default 60), and again after the pointer move
# --ready        a tools/pixel_check.py check that must hold before the first click (repeatable)
# --click-first  click the primary button at X,Y once the ready checks hold, before the drop; the drop
#                comes once the picture has settled after the click
# --check        a tools/pixel_check.py check run on the settled shot (repeatable)
# --fit          tools/fit_check.py on the settled shot: the dropped grid fitted into the map area, which
#                is looked for in REGION (x0,y0,x1,y1)
# --move, --same after the checks hold, move the pointer to X,Y, wait until the program has drawn the
#                move and the picture has settled, and check that REGION is as it was before the move
# --still        after the checks hold, move the pointer to X,Y where the program draws nothing for it
#                (a modal window takes the input): the picture settles as it was, the program running
# Exit status: 0 when the drop was taken and every check holds, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=screen_lib.sh
source "$here/screen_lib.sh"
size=1280x900
after=60
checks=()
ready=()
click_first=""
fit=""
move=""
same=""
still=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --check) checks+=("$2"); shift 2 ;;
    --ready) ready+=("$2"); shift 2 ;;
    --click-first) click_first=$2; shift 2 ;;
    --fit) fit=$2; shift 2 ;;
    --move) move=$2; shift 2 ;;
    --same) same=$2; shift 2 ;;
    --still) still=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) if [ -z "${out:-}" ]; then out=$1; else file=$1; fi; shift ;;
  esac
done
if [ -z "${out:-}" ] || [ -z "${file:-}" ] || [ $# -eq 0 ] || { [ -n "$move" ] && [ -z "$same" ]; }; then
  echo "usage: $0 [--size WxH] [--after S] [--ready SPEC]... [--click-first X,Y] [--check SPEC]... [--fit REGION] [--move X,Y --same REGION] [--still X,Y] OUT.png FILE -- PROGRAM [ARG...]" >&2
  exit 2
fi

file=$(realpath "$file") # a drop carries an absolute file URI
begin_session

build_x_client xdnd_drop

start_xvfb "$size"

start_program "$@"

wait_for "window" has_window
# The drop comes onto a settled start.
if [ -n "$click_first" ]; then
  click_when_ready "$click_first" "$after" ${ready[@]+"${ready[@]}"}
else
  settle "$work/start.png" "$after" || { echo "the start did not settle" >&2; exit 1; }
fi
DISPLAY=$display "$work/xdnd_drop" Quorlith "$file" || { cat "$work/program.log" >&2; exit 1; }

all_checks() {
  local status=0
  if [ ${#checks[@]} -gt 0 ]; then "$here/pixel_check.py" "$out" "${checks[@]}" || status=1; fi
  if [ -n "$fit" ]; then "$here/fit_check.py" "$out" "$file" "$fit" || status=1; fi
  return $status
}
if ! settle "$out" "$after" all_checks; then
  echo "screenshot $out: not settled with the checks holding within ${after}s after the drop" >&2
  all_checks || true
  exit 1
fi
echo "screenshot $out" >&2
cat "$work/checks.txt"

if [ -n "$move" ]; then
  IFS=, read -r -a m <<<"$move"
  DISPLAY=$display xdotool mousemove "${m[0]}" "${m[1]}"
  # The move is drawn once the screen changes (the coordinate readout follows the pointer).
  drawn_after "$out" "$work/moved.png" "$after" || { echo "the pointer move was never drawn" >&2; exit 1; }
  settle "$work/moved.png" "$after" || { echo "the picture did not settle after the pointer move" >&2; exit 1; }
  if ! differing=$(region_alike "$out" "$work/moved.png" "$same"); then
    cp "$work/moved.png" "${out%.png}.moved.png"
    echo "the pointer move changed $differing pixels of $same (after the move: ${out%.png}.moved.png)" >&2
    exit 1
  fi
  echo "the pointer move left $same as it was" >&2
fi

if [ -n "$still" ]; then
  IFS=, read -r -a m <<<"$still"
  DISPLAY=$display xdotool mousemove "${m[0]}" "${m[1]}"
  settle "$work/still.png" "$after" || { echo "the picture did not settle after the pointer move" >&2; exit 1; }
  alive "after the pointer move"
  if ! alike "$out" "$work/still.png"; then
    cp "$work/still.png" "${out%.png}.moved.png"
    echo "the pointer move changed the picture (after the move: ${out%.png}.moved.png)" >&2
    exit 1
  fi
  echo "the pointer move left the picture as it was" >&2
fi
