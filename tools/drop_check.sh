#!/usr/bin/env bash
# Tries a drop as a user would: runs Quorlith on a private X server, drops one file onto its
# window through XDND (tools/xdnd_drop.c, built on the fly), gives no other input, and takes a
# screenshot of the whole screen some seconds later.
#
#   tools/drop_check.sh [--size WxH] [--after S] [--check SPEC]... OUT.png FILE -- PROGRAM [ARG...]
#
# --size   screen size of the X server (default 1280x900)
# --after  seconds after the drop within which the checks must hold (default 60); the shot is
#          retaken until they do, with no input to the program in between
# --check  a tools/pixel_check.py check run on OUT.png afterwards (repeatable)
# Exit status: 0 when the drop was taken, the shot made and every check holds, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
size=1280x900
after=60
checks=()
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --check) checks+=("$2"); shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) if [ -z "${out:-}" ]; then out=$1; else file=$1; fi; shift ;;
  esac
done
if [ -z "${out:-}" ] || [ -z "${file:-}" ] || [ $# -eq 0 ]; then
  echo "usage: $0 [--size WxH] [--after S] [--check SPEC]... OUT.png FILE -- PROGRAM [ARG...]" >&2
  exit 2
fi

file=$(realpath "$file") # a drop carries an absolute file URI
work=$(mktemp -d)
xvfb_pid=""
prog_pid=""
cleanup() {
  for pid in "$prog_pid" "$xvfb_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

cc -O1 -o "$work/xdnd_drop" "$here/xdnd_drop.c" -lX11

Xvfb -displayfd 3 -screen 0 "${size}x24" -br -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=":$(head -n1 "$work/display")"
[ "$display" != ":" ] || { echo "Xvfb did not start" >&2; exit 1; }

DISPLAY=$display "$@" >"$work/program.log" 2>&1 &
prog_pid=$!
# The window exists once it has a name; then the start-up settles (the first second of the view).
for _ in $(seq 150); do
  DISPLAY=$display xwininfo -name Quorlith >/dev/null 2>&1 && break
  kill -0 "$prog_pid" 2>/dev/null || { echo "program ended:" >&2; cat "$work/program.log" >&2; exit 1; }
  sleep 0.2
done
sleep 2
DISPLAY=$display "$work/xdnd_drop" Quorlith "$file" || { cat "$work/program.log" >&2; exit 1; }
deadline=$((SECONDS + after))
while :; do
  kill -0 "$prog_pid" 2>/dev/null || { echo "program ended after the drop:" >&2; cat "$work/program.log" >&2; exit 1; }
  import -display "$display" -window root "$out"
  [ ${#checks[@]} -gt 0 ] || break
  status=0
  "$here/pixel_check.py" "$out" "${checks[@]}" >"$work/checks.txt" 2>&1 || status=$?
  if [ $status -eq 0 ]; then
    break
  elif [ $status -ne 1 ] || [ $SECONDS -ge $deadline ]; then
    echo "screenshot $out" >&2
    cat "$work/checks.txt"
    exit 1
  fi
  sleep 0.5
done
echo "screenshot $out" >&2
[ ${#checks[@]} -eq 0 ] || cat "$work/checks.txt"
