#!/usr/bin/env bash
# The 64-bit program under Wine on a display of its own, driven with real X
# input (xdotool), which Wine turns into Win32 input. The probe reads back
# from outside what the program's windows hold after each step. Wine puts its
# top-level windows at X root coordinates equal to Win32 screen coordinates
# (no virtual desktop), so the probe's screen points are where to click.
# The pointer's shape is read from the X server (x_cursor.py), where Wine
# shows it, and compared with the system's cursors shown by the probe.
#   tools/xvfb-session tests/windows/window_test.sh <Quorvik.exe> <probe.exe> <prefix-dir> <book.hhp>
# The prefix must be made first (wine_prefix.sh). <book.hhp> is the help
# book's project, whose Title= names the help window.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"

source "$here/window_session.sh"

# show_state, in more detail: the focus, the drag, and every top-level window.
show_state() {
  if [[ -n $main ]] && timeout 20 "$WINE64" "$probe_exe" window "$main" >"$work/state" 2>&1; then
    echo "--- main window"; cat "$work/state"
    for what in children listview focus drag; do
      echo "--- $what"
      timeout 20 "$WINE64" "$probe_exe" "$what" "$main" 2>&1 || true
    done
  fi
  echo "--- top-level windows"
  timeout 20 "$WINE64" "$probe_exe" windows 2>&1 | grep ' visible 1 ' || true
}

program_session "<Quorvik.exe> <probe.exe> <prefix-dir> <book.hhp>" 4 "$@"
hhp=$4
command -v xdotool >/dev/null || fail "xdotool not found"
require_prefix wine_prefix.sh
title=$(sed -n 's/^Title=//p' "$hhp" | tr -d '\r' | head -n 1)
[[ -n $title ]] || fail "no Title= line in $hhp"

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

# The system's Python where there is one: a version manager's python3 in
# PATH may take half a second to start, and x_cursor.py runs for every look.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
# x_cursor: the cursor the X server shows now, in $xcursor (as x_cursor.py
# prints it) and $xcursor_image (its picture's digest).
xcursor=
xcursor_image=
x_cursor() {
  xcursor=$(timeout 10 "$python" "$here/x_cursor.py" 2>&1) || fail "x_cursor.py failed: $xcursor"
  xcursor_image=$(sed -n 's/.* image //p' <<<"$xcursor")
}
x_cursor_is() { x_cursor; seen=$xcursor; [[ $xcursor_image == "$1" ]]; }
x_cursor_is_not() { x_cursor; seen=$xcursor; [[ $xcursor_image != "$1" ]]; }

# The system's cursors as the X server shows them, each from a window of the
# probe's own that has it as its class cursor, away from where the program's
# window will be: cursor_image[no] and cursor_image[arrow]. Under Wine the
# pointer's handle means nothing outside the program (every process has
# handles of its own for the same system cursor), so the drag's pointer is
# compared with these pictures.
declare -A cursor_image
screen_cursor=
sample_cursor() {  # sample_cursor <no|arrow>
  timeout 30 "$WINE64" "$probe_exe" show-cursor "$1" 100 100 20000 >"$work/sampler" 2>&1 &
  local sampler=$!
  wait_for 20 "the probe's window with the $1 cursor" grep -q '^hwnd ' "$work/sampler"
  timeout 10 xdotool mousemove --sync 100 100 || fail "xdotool could not move the pointer"
  wait_for 10 "the $1 cursor on the X server" x_cursor_is_not "$screen_cursor"
  cursor_image[$1]=$xcursor_image
  # Leaving the window ends the probe.
  timeout 10 xdotool mousemove --sync 200 100 || fail "xdotool could not move the pointer"
  wait "$sampler" || fail "probe show-cursor $1 failed: $(cat "$work/sampler")"
  wait_for 10 "the X server's own cursor back after the $1 cursor" x_cursor_is "$screen_cursor"
}

stop_wine  # a session of its own, on this display

ask dpi
expect "pixels per inch in $WINEPREFIX" 120 "$(field logpixelsy)"

timeout 10 xdotool mousemove --sync 200 100 || fail "xdotool could not move the pointer"
x_cursor
screen_cursor=$xcursor_image
sample_cursor no
sample_cursor arrow
[[ ${cursor_image[no]} != "${cursor_image[arrow]}" ]] || fail "IDC_NO and IDC_ARROW show the same picture: $xcursor"

start_program "$exe"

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

# Drag and drop inside the list, the button held through several moves as a
# hand does it. The list accepts: the row under the pointer has the drop
# mark (LVIS_DROPHILITED) and the pointer is the arrow; the Help button
# refuses: no row marked, the pointer is IDC_NO. The dragged row's picture
# follows 12 px right of and below the pointer in a see-through popup of the
# program. Dropping changes nothing: the rows keep their order, texts and
# check marks.
ask listview "$main"
rows_text() { grep '^item ' <<<"$answer" | sed -E 's/ selected [01] bounds .* checkbox [-0-9]+ [-0-9]+ text / text /'; }
rows_before=$(rows_text)
declare -A row_left row_top row_right row_bottom
while IFS=' ' read -r _ index _ _ _ _ _ left top right bottom _; do
  row_left[$index]=$left row_top[$index]=$top row_right[$index]=$right row_bottom[$index]=$bottom
done < <(grep '^item ' <<<"$answer")
read -r client_left client_top client_right client_bottom <<<"$(field client-screen)"
min() { echo $(($1 < $2 ? $1 : $2)); }
max() { echo $(($1 > $2 ? $1 : $2)); }
# row_point <index>: the middle of the part of the row the list shows (the
# lower rows lie partly or wholly below its edge).
row_point() {
  local left top right bottom
  left=$(max "${row_left[$1]}" "$client_left") right=$(min "${row_right[$1]}" "$client_right")
  top=$(max "${row_top[$1]}" "$client_top") bottom=$(min "${row_bottom[$1]}" "$client_bottom")
  ((left < right && top < bottom)) || fail "Line $(($1 + 1)) does not show in the list; rows: $rows_before"
  echo "$(((left + right) / 2)) $(((top + bottom) / 2))"
}
marks() {  # marks <index|->: the drop marks with only that row's set
  local index out=()
  for index in "${!row_top[@]}"; do out[index]=0; done
  [[ $1 == - ]] || out[$1]=1
  echo "${out[*]}"
}
no_marks=$(marks -)

pointer_x=
pointer_y=
press() {  # press <x> <y>: the left button down there
  timeout 10 xdotool mousemove --sync "$1" "$2" mousedown 1 || fail "xdotool could not press at $1,$2"
  pointer_x=$1 pointer_y=$2
}
move_to() {  # move_to <x> <y>: the pointer there in four moves
  local x0=$pointer_x y0=$pointer_y step x y
  for step in 1 2 3 4; do
    x=$((x0 + ($1 - x0) * step / 4)) y=$((y0 + ($2 - y0) * step / 4))
    [[ "$x $y" != "$pointer_x $pointer_y" ]] || continue
    timeout 10 xdotool mousemove --sync "$x" "$y" || fail "xdotool could not move the pointer to $x,$y"
    pointer_x=$x pointer_y=$y
  done
}
release() { timeout 10 xdotool mouseup 1 || fail "xdotool could not release the button"; }

# drag_is <drop marks> <no|arrow> <drag image 1|0>: what a drag shows now is
# so, once Wine has the pointer where xdotool put it: the rows' drop marks,
# the X server's cursor, and the drag image: one window at the pointer plus
# 12 of the size of the dragged row's visible width and height
# ($image_size), or none.
image_size=
drag_is() {
  ask drag "$main"
  x_cursor
  local images
  images=$(grep '^image ' <<<"$answer" || true)
  seen="drop marks '$(field drophilited)', X cursor '$xcursor', pointer at $(field pointer) (put at"
  seen+=" $pointer_x $pointer_y), image windows: ${images:-none}"
  [[ $(field pointer) == "$pointer_x $pointer_y" ]] || return 1
  [[ $(field drophilited) == "$1" && $xcursor_image == "${cursor_image[$2]}" ]] || return 1
  if (($3)); then
    [[ $(field images) == 1 &&
       $(cut -d' ' -f6-9 <<<"$images") == "$((pointer_x + 12)) $((pointer_y + 12)) $image_size" ]]
  else
    [[ $(field images) == 0 ]]
  fi
}
dragging_row() {  # dragging_row <index>: the drag image's size for a drag of that row
  local width=$(($(min "${row_right[$1]}" "$client_right") - $(max "${row_left[$1]}" "$client_left")))
  image_size="$width $((row_bottom[$1] - row_top[$1]))"
}
rows_unchanged() {  # rows_unchanged <after what>
  ask listview "$main"
  [[ $(rows_text) == "$rows_before" ]] ||
    fail "rows changed by $1; before:"$'\n'"$rows_before"$'\n'"after:"$'\n'"$(rows_text)"
}

dragging_row 0
press $(row_point 0)
move_to $(row_point 3)
wait_for 10 "a drag from Line 1 over Line 4: Line 4 alone marked, the arrow, the row's picture" \
  drag_is "$(marks 3)" arrow 1
move_to ${button_center[Help]}
wait_for 10 "the drag over the Help button: no row marked, IDC_NO, the picture" drag_is "$no_marks" no 1
move_to $(row_point 5)
wait_for 10 "the drag over Line 6: Line 6 alone marked, the arrow, the picture" drag_is "$(marks 5)" arrow 1
release
wait_for 10 "the release over Line 6: no row marked, the arrow, no picture" drag_is "$no_marks" arrow 0
rows_unchanged "a drag from Line 1 dropped on Line 6"

# Escape ends a drag, and the release that follows drops nothing. A move
# shorter than the system's drag distance starts no drag, and once Escape
# ended one, moving on with the button still down starts none again: these
# are waited out briefly, as nothing tells when the program has seen a move
# that changed nothing.
dragging_row 1
press $(row_point 1)
move_to $((pointer_x + 1)) "$pointer_y"
sleep 0.3
drag_is "$no_marks" arrow 0 || fail "a move of one pixel with the button down started a drag: $seen"
move_to $(row_point 4)
wait_for 10 "a drag from Line 2 over Line 5: Line 5 alone marked, the arrow, the picture" drag_is "$(marks 4)" arrow 1
timeout 10 xdotool key Escape || fail "xdotool could not press Escape"
wait_for 10 "Escape during the drag over Line 5: no row marked, the arrow, no picture" drag_is "$no_marks" arrow 0
move_to $(row_point 3)
sleep 0.3
drag_is "$no_marks" arrow 0 || fail "moving on after Escape with the button down dragged again: $seen"
release
sleep 0.3
drag_is "$no_marks" arrow 0 || fail "the release after Escape: $seen"
rows_unchanged "a drag from Line 2 ended by Escape"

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
