#!/usr/bin/env bash
# Real-window test: a copy of the built program's folder under a folder whose
# name is not UTF-8 (bytes 0xff 0xfe), started from another working folder;
# F1 must find the help book beside the program and open the viewer at the
# topic the book maps to context 100.
#   help_beside_program.sh <path-to-Quorvik>
set -euo pipefail
program=$1
source "$(dirname "$0")/test_common.sh"
dir=$work/$'\xff\xfe'

mkdir "$dir"
cp -a "$(dirname "$program")/." "$dir/"
rm -f "$dir/bugreport.txt"
# The working folder holds no help book: only the program's folder does.
(cd "$work" && exec "$dir/Quorvik") >"$work/out.log" 2>&1 &
pid=$!
win=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^Quorvik$' | head -n 1) ||
  fail "no window titled Quorvik"
sleep 0.3
xdotool mousemove --window "$win" 60 100 click 1
sleep 0.3
xdotool key --window "$win" F1
viewer=$(timeout 10 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^Quorvik Help - The Quorvik window$' |
  head -n 1) ||
  fail "F1 opened no viewer at the main window's topic; windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' ',')"
echo "F1 found the book beside the program in a folder whose name is not UTF-8 (viewer $viewer)"
echo PASS
