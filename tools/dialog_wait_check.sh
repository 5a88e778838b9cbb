#!/usr/bin/env bash
# Leaves the dialog program's picker and question open over the program, as a user does who reads
# before answering, on a private X server with the real zenity: runs Quorlith in a folder that holds
# a project (written by the project folder tool), clicks once (to accept the About window), rests the
# pointer on "Save Project As..." and clicks it, picks the working folder in the real folder picker,
# which asks "Replace folder". While the picker is open, and again while the question is:
#   - a window manager's _NET_WM_PING is sent several times, and every one must be answered within
#     --answer milliseconds.
# While the question is open:
#   - another window passes over the program's (tools/x_cover.c), and that part of the program's
#     window must be drawn again as it was, not left with the other window's colour;
#   - keys that move and zoom the map are typed to the program's window, and the pointer clicks a
#     module tab, drags over the map and turns the wheel there: none of it may change anything.
# Then, the pointer back on "Save Project As...", the question is answered No (Escape): the screen
# must be what it was before the click, and the project folder as it was.
#
#   tools/dialog_wait_check.sh [--size WxH] [--after S] [--answer MS] [--ready SPEC]... --click-first X,Y
#                              --save-as X,Y --pick X,Y --cover X,Y,W,H --tab X,Y --map X,Y
#                              OUT.png TOOL -- PROGRAM [ARG...]
#
# --size         screen size of the X server (default 1280x900)
# --after        seconds within which each step must happen (default 60)
# --answer       milliseconds within which each ping must be answered (default 1000)
# --ready        a tools/pixel_check.py check that must hold before the first click (repeatable)
# --click-first  click the primary button at X,Y once the ready checks hold
# --save-as      the "Save Project As..." button
# --pick         the working folder's entry in the side bar of zenity's folder picker
# --cover        where the other window passes: X,Y of its top left corner, its width and height,
#                away from the question's box
# --tab          a module tab other than the one shown
# --map          a point over the map, where the drag begins and the wheel turns
# OUT.png        the screen with the question open, after the other window has passed;
#                OUT.before.png before "Save Project As..." was clicked, OUT.after.png after the answer
# TOOL           quorlith_project_folder_tool, which writes the project folder as the program saves one
# Exit status: 0 when every step happened as said, 1 otherwise; 77 (skipped) when a program the
# check needs is not installed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=screen_lib.sh
source "$here/screen_lib.sh"
size=1280x900
after=60
answer=1000
ready=()
click_first=""
save_as=""
pick=""
cover=""
tab=""
map=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --answer) answer=$2; shift 2 ;;
    --ready) ready+=("$2"); shift 2 ;;
    --click-first) click_first=$2; shift 2 ;;
    --save-as) save_as=$2; shift 2 ;;
    --pick) pick=$2; shift 2 ;;
    --cover) cover=$2; shift 2 ;;
    --tab) tab=$2; shift 2 ;;
    --map) map=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) if [ -z "${out:-}" ]; then out=$1; else tool=$1; fi; shift ;;
  esac
done
if [ -z "${out:-}" ] || [ -z "${tool:-}" ] || [ -z "$click_first" ] || [ -z "$save_as" ] || [ -z "$pick" ] ||
  [ -z "$cover" ] || [ -z "$tab" ] || [ -z "$map" ] || [ $# -eq 0 ]; then
  echo "usage: $0 [--size WxH] [--after S] [--answer MS] [--ready SPEC]... --click-first X,Y --save-as X,Y --pick X,Y --cover X,Y,W,H --tab X,Y --map X,Y OUT.png TOOL -- PROGRAM [ARG...]" >&2
  exit 2
fi
for program in Xvfb zenity xdotool import compare convert cc; do
  command -v "$program" >/dev/null || { echo "SKIPPED: $program is not installed" >&2; exit 77; }
done
out=$(realpath -m "$out")
picker_title="Pick a folder to save the project into"
question="Replace folder"

begin_session
build_x_client wm_ping
build_x_client x_cover

project="$work/project"
"$tool" "$project" points Wrecks 3 save >"$work/tool.log" 2>&1 || { cat "$work/tool.log" >&2; exit 1; }
# What the folder holds, the program's log aside; a question answered No must leave it so.
folder_state() {
  (cd "$project" && find . -type f ! -name quorlith_software.log -printf '%p %s %T@\n' | sort && cat project.toml) |
    sha256sum
}
folder_before=$(folder_state)

start_xvfb "$size"
cd "$project"
start_program "$@"

move() { local c; IFS=, read -r -a c <<<"$1"; DISPLAY=$display xdotool mousemove "${c[0]}" "${c[1]}"; }
click_at() { move "$1"; DISPLAY=$display xdotool click 1; }
program_window() { DISPLAY=$display xdotool search --name '^Quorlith$' | head -n1; }
# Sends $1 pings; every one must be answered within --answer milliseconds. $2 says when.
pings_answered() {
  local pinged=0
  DISPLAY=$display "$work/wm_ping" Quorlith "$1" 500 "$answer" >"$work/pings.txt" 2>&1 || pinged=$?
  cat "$work/pings.txt" >&2
  [ "$pinged" -eq 0 ] || { echo "the window did not answer every ping within ${answer} ms $2" >&2; exit 1; }
}

wait_for "window" has_window
click_when_ready "$click_first" "$after" ${ready[@]+"${ready[@]}"}

move "$save_as"
settle "${out%.png}.before.png" "$after" || { echo "the screen did not settle with the pointer on Save Project As" >&2; exit 1; }
DISPLAY=$display xdotool click 1
wait_for "folder picker \"$picker_title\"" window_shown "$picker_title"
settle "$work/picker.png" "$after" || { echo "the screen did not settle with the picker open" >&2; exit 1; }
pings_answered 3 "while the picker was open"
click_at "$pick"
settle "$work/picked.png" "$after" || { echo "the screen did not settle after the folder was picked" >&2; exit 1; }
DISPLAY=$display xdotool windowfocus --sync "$(window_titled "$picker_title")" key alt+o
wait_for "folder picker closed" window_gone "$picker_title"
wait_for "question \"$question\"" window_shown "$question"
settle "$work/open.png" "$after" || { echo "the screen did not settle with the question open" >&2; exit 1; }
echo "the question \"$question\" is open" >&2
pings_answered 6 "while the question was open"

IFS=, read -r cx cy cw ch <<<"$cover"
DISPLAY=$display "$work/x_cover" "$cx" "$cy" "$cw" "$ch" ff00ff || { echo "the other window did not show" >&2; exit 1; }
settle "$out" "$after" || { echo "the screen did not settle after the other window passed" >&2; exit 1; }
if ! differing=$(region_alike "$work/open.png" "$out" "$cx,$cy,$((cx + cw)),$((cy + ch))"); then
  echo "screenshot $out: $differing pixels where the other window passed are not drawn as before" >&2
  exit 1
fi
echo "screenshot $out: drawn again as it was where the other window passed" >&2

# Input to the program's window while the question is open; the pointer ends where it was before.
# The keys come first: a click on the window gives the question the focus.
DISPLAY=$display xdotool windowfocus --sync "$(program_window)"
move "$map"
DISPLAY=$display xdotool key minus keydown d keyup d key Right
click_at "$tab"
move "$map"
DISPLAY=$display xdotool click --repeat 3 4 mousedown 1 mousemove_relative 120 80 mouseup 1
move "$save_as"
# Answered once what came before it has been handled.
pings_answered 1 "after the input"
alive "after the input"

# No: the folder keeps its project, and the window shows what it showed before.
DISPLAY=$display xdotool windowfocus --sync "$(window_titled "$question")" key Escape
wait_for "question closed" window_gone "$question"
settle "${out%.png}.after.png" "$after" || { echo "the screen did not settle after the answer" >&2; exit 1; }
if ! alike "${out%.png}.before.png" "${out%.png}.after.png"; then
  differing=$(region_alike "${out%.png}.before.png" "${out%.png}.after.png" "0,0,${size%x*},${size#*x}" || true)
  echo "screenshot ${out%.png}.after.png: $differing pixels differ from before the question; the input during it changed the program" >&2
  exit 1
fi
[ "$(folder_state)" = "$folder_before" ] || { echo "the folder changed though the question was answered No" >&2; exit 1; }
alive "at the end"
echo "screenshot ${out%.png}.after.png: the input while the question was open changed nothing" >&2
