#!/usr/bin/env bash
# Runs a program on a private X server, waits until it has drawn something,
# and saves a screenshot of the whole screen for a checker.
#
#   tools/screenshot_check.sh [--size WxH] [--timeout S] [--settle S] [--wait S] [--click X,Y[,B]]...
#                             [--drag X1,Y1,X2,Y2]... [--check SPEC]... OUT.png -- PROGRAM [ARG...]
#
# --size     screen size of the X server (default 1280x900)
# --timeout  seconds to wait for the first drawn frame (default 120: several programs drawing through
#            llvmpipe on two processors may take a minute)
# --settle   seconds to wait after the first drawn frame, and after the pointer actions, before the first shot (default 1)
# --wait     seconds after settling during which the shot is retaken until every check
#            holds (default 60): a loaded machine may need long for what it draws later
# --ready    a pixel check that must hold before the pointer actions (repeatable): the shot is retaken
#            until it does, within the --wait time
# --click    after the first drawn frame, click button B (default 1, the primary) at X,Y (repeatable, in order)
# --drag     after the first drawn frame, drag with the primary button from X1,Y1 to X2,Y2 (repeatable, in order
#            with the clicks)
# --check    a tools/pixel_check.py check run on OUT.png (repeatable)
# --nudge    once the checks hold and the picture has settled (two shots in a row alike), move the pointer
#            to X,Y and check that REGION is as it was: what the last action brought was drawn whole
#            without a further input (X,Y,REGION as X,Y,x0,y0,x1,y1). The move must show somewhere on
#            the screen (a coordinate readout, a pointer mark): the check waits for that before it
#            compares, and fails when the move is never drawn
#
# The program gets its arguments as given (no shell in between) and DISPLAY set
# to a display number the X server picked itself, so parallel runs do not clash.
# Exit status: 0 when the shot was taken and every check holds, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=screen_lib.sh
source "$here/screen_lib.sh"
size=1280x900
timeout=120
settle=1
wait_for=60
checks=()
ready=()
actions=()
nudge=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --wait) wait_for=$2; shift 2 ;;
    --check) checks+=("$2"); shift 2 ;;
    --ready) ready+=("$2"); shift 2 ;;
    --click) actions+=("click:$2"); shift 2 ;;
    --drag) actions+=("drag:$2"); shift 2 ;;
    --nudge) nudge=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done
if [ -z "${out:-}" ] || [ $# -eq 0 ]; then
  echo "usage: $0 [--size WxH] [--timeout S] [--settle S] [--wait S] [--check SPEC]... OUT.png -- PROGRAM [ARG...]" >&2
  exit 2
fi

begin_session

start_xvfb "$size"
echo "display $display" >&2

start_program "$@"

deadline=$((SECONDS + timeout))
drawn=0
while [ $SECONDS -lt $deadline ]; do
  if ! kill -0 "$prog_pid" 2>/dev/null; then
    status=0
    wait "$prog_pid" || status=$?
    prog_pid=""
    echo "program ended with status $status before it drew a frame:" >&2
    cat "$work/program.log" >&2
    exit 1
  fi
  if shot "$work/probe.png" && ! "$here/pixel_check.py" "$work/probe.png" "uniform:0,0,0,0" >/dev/null; then
    drawn=1
    break
  fi
  sleep 0.25
done
if [ $drawn -eq 0 ]; then
  echo "no frame drawn within ${timeout}s; program output:" >&2
  cat "$work/program.log" >&2
  exit 1
fi
sleep "$settle"
# The pointer acts only once what it aims at is drawn.
if [ ${#ready[@]} -gt 0 ]; then
  ready_deadline=$((SECONDS + wait_for))
  while :; do
    kill -0 "$prog_pid" 2>/dev/null || { echo "program ended before it was ready:" >&2; cat "$work/program.log" >&2; exit 1; }
    shot "$work/ready.png" || { echo "the screenshot failed:" >&2; cat "$work/import.log" >&2; exit 1; }
    status=0
    "$here/pixel_check.py" "$work/ready.png" "${ready[@]}" >"$work/ready.txt" 2>&1 || status=$?
    [ $status -eq 0 ] && break
    if [ $status -ne 1 ] || [ $SECONDS -ge $ready_deadline ]; then
      echo "not ready for the pointer actions:" >&2
      cat "$work/ready.txt"
      exit 1
    fi
    sleep 0.5
  done
fi
# Pointer actions, each followed by a short pause so the program draws a few frames between them.
for action in ${actions[@]+"${actions[@]}"}; do
  kind=${action%%:*}
  IFS=, read -r -a v <<<"${action#*:}"
  case "$kind" in
    click)
      DISPLAY=$display xdotool mousemove "${v[0]}" "${v[1]}"
      sleep 0.2
      DISPLAY=$display xdotool click "${v[2]:-1}" ;;
    drag)
      DISPLAY=$display xdotool mousemove "${v[0]}" "${v[1]}"
      sleep 0.2
      DISPLAY=$display xdotool mousedown 1
      for step in 1 2 3 4; do
        sleep 0.1
        DISPLAY=$display xdotool mousemove $(( v[0] + (v[2] - v[0]) * step / 4 )) $(( v[1] + (v[3] - v[1]) * step / 4 ))
      done
      sleep 0.1
      DISPLAY=$display xdotool mouseup 1 ;;
  esac
  sleep 0.5
done
if [ ${#actions[@]} -gt 0 ]; then sleep "$settle"; fi
# Shoot until every check holds or the wait is over; the last shot and its checks are kept.
wait_deadline=$((SECONDS + wait_for))
while :; do
  kill -0 "$prog_pid" 2>/dev/null || { echo "program ended before the checks held:" >&2; cat "$work/program.log" >&2; exit 1; }
  shot "$out" || { echo "the screenshot failed:" >&2; cat "$work/import.log" >&2; exit 1; }
  [ ${#checks[@]} -gt 0 ] || break
  status=0
  "$here/pixel_check.py" "$out" "${checks[@]}" >"$work/checks.txt" 2>&1 || status=$?
  if [ $status -eq 0 ]; then
    break
  elif [ $status -ne 1 ] || [ $SECONDS -ge $wait_deadline ]; then
    echo "screenshot $out" >&2
    cat "$work/checks.txt"
    exit 1
  fi
  sleep 0.5
done
echo "screenshot $out" >&2
[ ${#checks[@]} -eq 0 ] || cat "$work/checks.txt"
[ -n "$nudge" ] || exit 0

IFS=, read -r nx ny x0 y0 x1 y1 <<<"$nudge"
settle "$out" "$wait_for" || { echo "the picture did not settle within ${wait_for}s" >&2; exit 1; }
DISPLAY=$display xdotool mousemove "$nx" "$ny"
drawn_after "$out" "$work/nudged.png" "$wait_for" ||
  { echo "the pointer move to $nx,$ny was never drawn within ${wait_for}s" >&2; exit 1; }
settle "$work/nudged.png" "$wait_for" || { echo "the picture did not settle within ${wait_for}s after the move" >&2; exit 1; }
if ! differing=$(region_alike "$out" "$work/nudged.png" "$x0,$y0,$x1,$y1"); then
  cp "$work/nudged.png" "${out%.png}.nudged.png"
  echo "the pointer move to $nx,$ny changed $differing pixels of $x0,$y0,$x1,$y1 (after it: ${out%.png}.nudged.png)" >&2
  exit 1
fi
echo "the pointer move to $nx,$ny left $x0,$y0,$x1,$y1 as it was" >&2
