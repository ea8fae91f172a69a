#!/usr/bin/env bash
# The 64-bit program under Wine on a display of its own, driven with real X
# input (xdotool), which Wine turns into Win32 input. The probe reads back
# from outside what the program's windows hold after each step. Wine puts its
# top-level windows at X root coordinates equal to Win32 screen coordinates
# (no virtual desktop), so the probe's screen points are where to click.
#   tools/xvfb-session tests/windows/window_test.sh <Quorvik.exe> <probe.exe> <prefix-dir> <book.hhp>
# The prefix must be made first (wine_prefix.sh). <book.hhp> is the help
# book's project, whose Title= names the help window.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"

work=$(mktemp -d)
pid=
main=
cleanup() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  stop_wine
  [[ -n $pid ]] && { wait "$pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# fail <reason>: the reason, then what the windows hold now and the
# program's output, then the end (cleanup ends every Wine process).
fail() {
  echo "FAIL: $*"
  if [[ -n $main ]] && timeout 20 "$WINE64" "$probe_exe" window "$main" >"$work/state" 2>&1; then
    echo "--- main window"; cat "$work/state"
    for what in children listview focus; do
      echo "--- $what"
      timeout 20 "$WINE64" "$probe_exe" "$what" "$main" 2>&1 || true
    done
  fi
  echo "--- top-level windows"
  timeout 20 "$WINE64" "$probe_exe" windows 2>&1 | grep ' visible 1 ' || true
  echo "--- program output"
  cat "$work/quorvik.log" 2>/dev/null || true
  exit 1
}

(($# == 4)) || { echo "usage: $0 <Quorvik.exe> <probe.exe> <prefix-dir> <book.hhp>" >&2; exit 2; }
exe=$(realpath "$1")
probe_exe=$(realpath "$2")
use_prefix "$3"
hhp=$4
[[ -n ${DISPLAY:-} ]] || fail "no DISPLAY: run under tools/xvfb-session"
command -v xdotool >/dev/null || fail "xdotool not found"
[[ -f $WINEPREFIX/system.reg ]] || fail "no Wine prefix at $WINEPREFIX (make it with wine_prefix.sh)"
title=$(sed -n 's/^Title=//p' "$hhp" | tr -d '\r' | head -n 1)
[[ -n $title ]] || fail "no Title= line in $hhp"

# ask <probe args...>: the probe's answer in $answer; a probe that fails or
# hangs fails the test with its message.
answer=
ask() {
  if ! timeout 60 "$WINE64" "$probe_exe" "$@" >"$work/answer" 2>"$work/answer.err"; then
    fail "probe $* failed: $(cat "$work/answer" "$work/answer.err")"
  fi
  answer=$(<"$work/answer")
}
# field <name>: the rest of the first line of $answer that starts with <name>.
field() { sed -n "s/^$1 //p" <<<"$answer" | head -n 1; }

expect() {  # expect <what> <expected> <seen>
  [[ "$2" == "$3" ]] || fail "$1: expected '$2', saw '$3'"
}

# wait_for <seconds> <what> <command...>: runs the command until it succeeds.
# It may set $seen to say what it last saw, for the failure message.
seen=
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || fail "$what: not so within $seconds s; last seen: $seen"
    sleep 0.2
  done
}

# click <x> <y> <hwnd> <what>: a real click at a screen point, after making
# sure the point lies on the window meant, so a miss is told apart from a
# control that ignored the click.
click() {
  ask at "$1" "$2"
  local on
  on=$(awk '{print $2}' <<<"$answer")
  [[ $on == "$3" ]] || fail "$4: the point $1,$2 lies on '$answer', not on $3"
  timeout 10 xdotool mousemove --sync "$1" "$2" click 1 || fail "$4: xdotool could not click at $1,$2"
}

checks_are() {  # checks_are <checkboxes 0|1> [<expected check line>]
  ask checks "$main"
  seen=$answer
  [[ $(field checkboxes) == "$1" ]] && { [[ -z ${2:-} ]] || [[ $(field checks) == "$2" ]]; }
}

# buttons: the main window's buttons by caption, from one look at its
# children: button_kind, button_checked, button_center, button_hwnd.
declare -A button_kind button_checked button_center button_hwnd
children=
buttons() {
  ask children "$main"
  children=$answer
  local handle kind checked text x y
  while IFS=" " read -r _ handle _ _ _ _ _ _ _ _ _ kind _ checked _ _ _ _ _ _ x y _ text; do
    button_kind[$text]=$kind
    button_checked[$text]=$checked
    button_center[$text]="$x $y"
    button_hwnd[$text]=$handle
  done < <(grep '^child .* class Button ' <<<"$answer")
}
radios_are() {  # radios_are <Show Checkboxes' BM_GETCHECK> <No Checkboxes'> <after what>
  buttons
  expect "Show Checkboxes checked $3" "$1" "${button_checked[Show Checkboxes]:-}"
  expect "No Checkboxes checked $3" "$2" "${button_checked[No Checkboxes]:-}"
}

# The help window: a visible top-level window titled as the book, owned by the
# main window, exactly one of it; then closed again.
help_window_opens() {
  ask wait-window - "$title" 30000
  expect "help window opened by $1: owner" "$main" "$(field owner)"
  expect "help windows titled '$title' after $1" 1 "$(field matches)"
  ask close "$(field hwnd)" 10000
}

stop_wine  # a session of its own, on this display

ask dpi
expect "pixels per inch in $WINEPREFIX" 120 "$(field logpixelsy)"

start=$SECONDS
# Started in its own folder, as Explorer and shortcuts start it: the help
# book is named without a folder, and Wine's help viewer looks for such a
# name in the current folder only.
(cd "$(dirname "$exe")" && exec "$WINE64" "$exe") >"$work/quorvik.log" 2>&1 &
pid=$!
# Found by its caption alone, so a wrong class is named below rather than
# waited for.
ask wait-window - Quorvik 30000
main=$(field hwnd)
echo "window up after $((SECONDS - start)) s"

ask window "$main"
expect "main window's class (the class library's forms)" TForm "$(field class)"
expect "window's left and top" "560 335" "$(field rect | cut -d' ' -f1-2)"
expect "client size" "295 160" "$(field client)"

# The controls where the layout puts them, in client coordinates.
buttons
for control in "SysListView32 0 48 295 112 " "Button 8 6 169 17 Show Checkboxes" \
               "Button 8 26 165 17 No Checkboxes" "Button 192 14 90 26 Help"; do
  read -r class x y w h text <<<"$control"
  grep -q " class $class .* place $x $y $w $h center .* text ${text}\$" <<<"$children" ||
    fail "no $class '$text' at $x,$y size ${w}x$h; children: $children"
done
for radio in "Show Checkboxes" "No Checkboxes"; do
  [[ ${button_kind[$radio]} == autoradiobutton || ${button_kind[$radio]} == radiobutton ]] ||
    fail "$radio is a ${button_kind[$radio]}, not a radio button"
done
[[ ${button_kind[Help]} == pushbutton || ${button_kind[Help]} == defpushbutton ]] ||
  fail "Help is a ${button_kind[Help]}, not a push button"
expect "Show Checkboxes checked at start" 1 "${button_checked[Show Checkboxes]}"
expect "No Checkboxes checked at start" 0 "${button_checked[No Checkboxes]}"

ask listview "$main"
list=$(field hwnd)
expect "list view" "report" "$(field view)"
expect "list view check boxes at start" 1 "$(field checkboxes)"
expect "list view full row select" 1 "$(field fullrowselect)"
expect "list view shows the selection always" 1 "$(field showselalways)"
expect "list view columns" "2" "$(field columns)"
expect "column 1" "width 130 text Column 1" "$(field 'column 0')"
expect "column 2" "width 130 text Column 2" "$(field 'column 1')"
expect "rows" 9 "$(field count)"
declare -A box row_center
while IFS=' ' read -r _ index _ check _ _ _ left top right bottom _ cx cy _ text; do
  expect "row $index" "Line $((index + 1))"$'\t' "$text"
  expect "row $index at start" unchecked "$check"
  box[$index]="$cx $cy"
  row_center[$index]="$(((left + right) / 2)) $(((top + bottom) / 2))"
done < <(grep '^item ' <<<"$answer")

# Check Line 2 and Line 5 by clicking their check boxes.
for index in 1 4; do
  [[ ${box[$index]} != "- -" ]] || fail "Line $((index + 1)) shows no check box to click"
  click ${box[$index]} "$list" "check box of Line $((index + 1))"
done
two_and_five="unchecked checked unchecked unchecked checked unchecked unchecked unchecked unchecked"
wait_for 10 "Line 2 and Line 5 checked after their clicks" checks_are 1 "$two_and_five"

click ${button_center[No Checkboxes]} "${button_hwnd[No Checkboxes]}" "No Checkboxes"
wait_for 10 "check boxes hidden after No Checkboxes" checks_are 0
radios_are 0 1 "after a click on No Checkboxes"

click ${button_center[Show Checkboxes]} "${button_hwnd[Show Checkboxes]}" "Show Checkboxes"
wait_for 10 "check boxes back, on Line 2 and Line 5 only, after Show Checkboxes" checks_are 1 "$two_and_five"
radios_are 1 0 "after a click on Show Checkboxes"

# F1 with the focus on a radio button (the one just clicked): X sends the key
# to the window under the pointer, which is still on that button.
ask focus "$main"
echo "F1 with focus on: $(field focus)"
timeout 10 xdotool key F1 || fail "xdotool could not press F1"
help_window_opens "F1 on a radio button"

click ${button_center[Help]} "${button_hwnd[Help]}" "Help button"
help_window_opens "the Help button"

# F1 again with the focus in the list view, after a click on a row's text
# (which selects it and leaves its check mark alone).
click ${row_center[2]} "$list" "text of Line 3"
ask focus "$main"
expect "focus after a click on Line 3" "$list SysListView32" "$(field focus | cut -d' ' -f1-2)"
timeout 10 xdotool key F1 || fail "xdotool could not press F1"
help_window_opens "F1 in the list view"
checks_are 1 "$two_and_five" || fail "check marks changed by a click on a row's text: $seen"

ask close "$main"
deadline=$((SECONDS + 15))
while kill -0 "$pid" 2>/dev/null; do
  ((SECONDS < deadline)) || fail "the program still runs 15 s after WM_CLOSE"
  sleep 0.1
done
status=0
wait "$pid" || status=$?
pid=
expect "exit status after WM_CLOSE" 0 "$status"
echo "PASS: window test in $((SECONDS - start)) s"
