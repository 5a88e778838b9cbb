#!/usr/bin/env bash
# Loads a project as a user would while another program saves into its folder, on a private X
# server with the real zenity: the project folder tool (a second program) saves into the folder and
# is stopped midway, holding the folder's lock; Quorlith is run, clicked once (to accept the About
# window), "Load Project" is clicked and the folder picked in the picker. While the load waits for
# the other program, the window must keep answering: a window manager's _NET_WM_PING is sent
# several times and every one must be answered within --answer milliseconds, and the screen,
# shot into OUT.png, shows the load's window saying that it waits. Then the other program goes on;
# the load must end with the layers it saved.
#
#   tools/load_wait_check.sh [--size WxH] [--after S] [--answer MS] [--ready SPEC]... --click-first X,Y
#                            --load X,Y --pick X,Y OUT.png TOOL -- PROGRAM [ARG...]
#
# --size         screen size of the X server (default 1280x900)
# --after        seconds within which each step must happen (default 60)
# --answer       milliseconds within which each ping must be answered (default 1000)
# --ready        a tools/pixel_check.py check that must hold before the first click (repeatable)
# --click-first  click the primary button at X,Y once the ready checks hold
# --load         the "Load Project" button
# --pick         the working folder's entry in the side bar of zenity's folder picker
# OUT.png        the settled screen while the load waits
# TOOL           quorlith_project_folder_tool, the other program
# Exit status: 0 when every step happened as said, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=screen_lib.sh
source "$here/screen_lib.sh"
size=1280x900
after=60
answer=1000
ready=()
click_first=""
load=""
pick=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --answer) answer=$2; shift 2 ;;
    --ready) ready+=("$2"); shift 2 ;;
    --click-first) click_first=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --pick) pick=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) if [ -z "${out:-}" ]; then out=$1; else tool=$1; fi; shift ;;
  esac
done
if [ -z "${out:-}" ] || [ -z "${tool:-}" ] || [ -z "$click_first" ] || [ -z "$load" ] || [ -z "$pick" ] ||
  [ $# -eq 0 ]; then
  echo "usage: $0 [--size WxH] [--after S] [--answer MS] [--ready SPEC]... --click-first X,Y --load X,Y --pick X,Y OUT.png TOOL -- PROGRAM [ARG...]" >&2
  exit 2
fi
out=$(realpath -m "$out")
picker_title="Pick a folder to load the project from"

begin_session
saver_pid=""
end_check() {
  if [ -n "$saver_pid" ] && kill -0 "$saver_pid" 2>/dev/null; then
    kill -KILL "$saver_pid" 2>/dev/null || true
    wait "$saver_pid" 2>/dev/null || true
  fi
  end_session
}
trap end_check EXIT
build_x_client wm_ping

project="$work/project"
"$tool" "$project" points Wrecks 3 save >"$work/tool.log" 2>&1 || { cat "$work/tool.log" >&2; exit 1; }
# The other program saves five points over the three and stops, holding the folder's lock, once
# it puts the first file of the new set in place.
"$tool" "$project" load points Wrecks 5 pause-at Wrecks.shx save >"$work/saver.log" 2>&1 &
saver_pid=$!
saver_stopped() { [ "$(ps -o stat= -p "$saver_pid" | cut -c1)" = "T" ]; }
deadline=$((SECONDS + after))
until saver_stopped; do
  kill -0 "$saver_pid" 2>/dev/null || { echo "the other program ended:" >&2; cat "$work/saver.log" >&2; exit 1; }
  [ $SECONDS -lt $deadline ] || { echo "the other program did not stop midway" >&2; exit 1; }
  sleep 0.2
done

start_xvfb "$size"
cd "$project"
start_program "$@"

move() { local c; IFS=, read -r -a c <<<"$1"; DISPLAY=$display xdotool mousemove "${c[0]}" "${c[1]}"; }
waiting() { grep -q 'Waiting for the save or export to finish with the folder' "$work/program.log"; }
loaded() { grep -q 'Finished import' "$work/program.log"; }

wait_for "window" has_window
click_when_ready "$click_first" "$after" ${ready[@]+"${ready[@]}"}

move "$load"
DISPLAY=$display xdotool click 1
wait_for "folder picker \"$picker_title\"" window_shown "$picker_title"
settle "$work/picker.png" "$after" || { echo "the screen did not settle with the picker open" >&2; exit 1; }
move "$pick"
DISPLAY=$display xdotool click 1
settle "$work/picked.png" "$after" || { echo "the screen did not settle after the folder was picked" >&2; exit 1; }
DISPLAY=$display xdotool windowfocus --sync "$(window_titled "$picker_title")" key alt+o
wait_for "folder picker closed" window_gone "$picker_title"
wait_for "the load waiting for the other program" waiting
started=$SECONDS

# The load waits up to 30 s for the lock: the pings and the shot come well within that.
DISPLAY=$display "$work/wm_ping" Quorlith 6 500 "$answer" >"$work/pings.txt" 2>&1 || pinged=$?
cat "$work/pings.txt" >&2
[ "${pinged:-0}" -eq 0 ] || { echo "the window did not answer every ping within ${answer} ms while the load waited" >&2; exit 1; }
# One shot: the wait's window stands still, and the wait must not run out meanwhile.
shot "$out" || { cat "$work/import.log" >&2; exit 1; }
loaded && { echo "the load ended before the other program let go" >&2; exit 1; }
echo "screenshot $out: the load waits, $((SECONDS - started)) s after it began to" >&2

kill -CONT "$saver_pid"
wait "$saver_pid" || { echo "the other program failed:" >&2; cat "$work/saver.log" >&2; exit 1; }
saver_pid=""
wait_for "the loaded layer" loaded
settle "$work/loaded.png" "$after" || { echo "the screen did not settle after the load" >&2; exit 1; }
alive "after the load"
echo "the load ended once the other program let go" >&2
