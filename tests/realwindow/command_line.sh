#!/usr/bin/env bash
# Real-window test: the program reads nothing from its command line, so the
# switches Qt takes from a program's arguments (a window title, a geometry,
# right-to-left layout, a widget style) leave the window as a plain start
# shows it: the same title, place, size and pixels.
#   command_line.sh <path-to-Quorvik>
set -euo pipefail
program=$1
source "$(dirname "$0")/test_common.sh"

# Starts the program with the arguments after $1, waits for its window, and
# keeps its title, geometry and a picture of it as $work/$1.*; then ends it.
look() {
  local name=$1 win
  shift
  "$program" "$@" >"$work/$name.log" 2>&1 &
  pid=$!
  win=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name . | head -n 1) ||
    fail "$name: no window"
  # The picture once two taken 0.2 s apart agree: the window has painted.
  local settled=
  for _ in $(seq 25); do
    sleep 0.2
    import -window "$win" "$work/$name.next.png"
    if [[ -f $work/$name.png ]] && compare -metric AE "$work/$name.png" "$work/$name.next.png" null: 2>/dev/null; then
      settled=1
      break
    fi
    mv "$work/$name.next.png" "$work/$name.png"
  done
  [[ -n $settled ]] || fail "$name: the window kept changing"
  xdotool getwindowname "$win" >"$work/$name.title"
  xwininfo -id "$win" | grep -E 'Absolute upper-left|Width|Height' >"$work/$name.geometry"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}

look plain
look switched -qwindowtitle Hello -qwindowgeometry 200x120+10+10 -reverse -style windows
for name in plain switched; do
  [[ $(cat "$work/$name.title") == Quorvik ]] || fail "$name: window titled '$(cat "$work/$name.title")'"
done
diff "$work/plain.geometry" "$work/switched.geometry" >&2 || fail "the switches moved or resized the window"
pixels=$(compare -metric AE "$work/plain.png" "$work/switched.png" null: 2>&1) ||
  fail "the switches changed the window: $pixels pixels differ"
echo "window titled Quorvik, same place, size and pixels with and without toolkit switches"
echo PASS
