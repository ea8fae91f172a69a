#!/usr/bin/env bash
# Real-program tests of the crash reporter: a copy of the built program's
# folder, run on the X display it is given (a private Xvfb, see
# tools/xvfb-session), driven with real X input: boxes are answered with
# real keys.
#   program_test.sh <case> <path-to-Quorvik> <fault-preload-library> <helper-fault-library>
# Cases:
#   fatal-signal               kill -SEGV from outside: report saved, the
#                              helper's box, "restart application"; the
#                              report stays on the clipboard
#   handler-fault-continue     a null pointer inside rbCheckboxesClick:
#                              box, "continue application", window works
#   handler-exception-restart  a C++ exception there: "restart application"
#   handler-fault-close        a null pointer there: "close application";
#                              the report stays on the clipboard
#   corrupt-executable         a damaged copy refuses to start
#   damaged-copies             damaged and unreadable copies refused without
#                              a display
#   replaced-executable        the file replaced while running, then a crash
#                              and restart
#   long-path                  the program in a folder with a path longer
#                              than the kernel prints
#   slow-report                a fatal signal whose report takes a second:
#                              the waiting box, then the exception box
#   standby-box                the box the program loads in advance holds
#                              only its socket and ends
#                              with the program
#   unsaved-report             the report can be saved nowhere: the box shows
#                              it
#   no-helper                  the crash helper is missing: the box comes all
#                              the same, with the program's own short report
#   stalled-helper             the crash helper stalls before it saves, or
#                              dies after: the crashed process ends it and
#                              brings the box itself, with one report
#   clipboard-manager          "close application" where a clipboard manager
#                              runs: it gets the report on the clipboard
set -euo pipefail
case=$1 program=$2 preload=$3 helper_faults=${4:-}
work=$(mktemp -d)
mkdir "$work/bin"
cp -a "$(dirname "$program")/." "$work/bin/"
rm -f "$work/bin/bugreport.txt"
exe=$work/bin/Quorvik
report=$work/bin/bugreport.txt
log=$work/out.log
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  cat "$log" 2>/dev/null || true
  [[ -f $report ]] && { echo "--- $report"; cat "$report"; }
  ps -eo pid,ppid,stat,comm,args | grep -E "Quorvik|crashhelper" | grep -v grep || true
  exit 1
}

# The one visible window titled Quorvik of process $1 other than $2, waiting
# up to 20 s for it.
window_of() {
  local w
  for _ in $(seq 200); do
    for w in $(xdotool search --all --onlyvisible --pid "$1" --name '^Quorvik$' 2>/dev/null); do
      [[ $w != "${2:-}" ]] && { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
gone() {  # window $1 no longer visible, waiting up to 10 s
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Quorvik$' 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}
# Presses a button of box window $1 with real keys: the focus starts on the
# box's first button ("mail bug report"), Tab moves it along the visible,
# enabled buttons, space presses it. $2: how many Tabs.
press() {
  local keys=()
  for ((i = 0; i < $2; i++)); do keys+=(Tab); done
  xdotool windowfocus --sync "$1" || fail "cannot focus the box"
  xdotool key --clearmodifiers "${keys[@]}" space
}
reports() {  # how many reports the report file holds; 0 when there is none
  local n
  n=$(grep -c '^======== bug report begin' "$report" 2>/dev/null) || true
  echo "${n:-0}"
}
start() {  # starts the copy with extra environment "$@"; sets pid and main
  env "$@" "$exe" >>"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  main=$(window_of "$pid") || fail "no main window"
  sleep 0.3
}
shot() { import -window "$main" -crop 295x112+0+48 "$work/$1.png"; }
same() { compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>/dev/null; }
click() {  # window-relative x y of the main window
  xdotool mousemove --window "$main" "$1" "$2" click 1
  sleep 0.3
}
# A visible window titled Quorvik of a process whose name matches $1 (a
# pattern for /proc/<pid>/comm), other than process $2, waiting up to 20 s:
# prints "<window> <pid>".
titled_window_of() {
  local w p
  for _ in $(seq 200); do
    for w in $(xdotool search --onlyvisible --name '^Quorvik$' 2>/dev/null); do
      p=$(xdotool getwindowpid "$w" 2>/dev/null) || continue
      # shellcheck disable=SC2053 # $1 is a pattern
      [[ $p != "${2:-}" && $(cat "/proc/$p/comm" 2>/dev/null) == $1 ]] && { echo "$w $p"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
# The process of a visible main window of a Quorvik other than $1.
new_instance() {
  local found
  found=$(titled_window_of Quorvik "$1") || return 1
  echo "${found#* }"
}
# Provokes the fault inside rbCheckboxesClick by a real click on "No
# Checkboxes"; sets box (its window).
fault_in_handler() {
  touch "$work/arm"
  click 40 34
  box=$(window_of "$pid" "$main") || fail "no exception box"
  [[ $(xdotool getwindowname "$box") == Quorvik ]] || fail "box title $(xdotool getwindowname "$box")"
  [[ $(reports) == 1 ]] || fail "the report was not saved before the box showed"
  [[ ! -e $work/arm ]] || fail "the fault did not fire"
  sleep 0.3
}
# The box of the crash helper's box program (quorvik-crashbox), waiting up
# to 20 s for it: sets box and helper.
crash_box() {
  local found
  found=$(titled_window_of 'quorvik-crashbo*') || fail "no box"
  box=${found% *} helper=${found#* }
  pids+=("$helper")
  sleep 0.3
}
# Buttons of the box, counted from the focused "mail bug report": show 1,
# continue 2 (skipped where disabled), restart, close.
in_handler_continue=2 in_handler_restart=3 in_handler_close=4 fatal_restart=2

# Makes a folder whose real path is longer than the kernel prints (4096),
# one short step at a time, and copies the program's folder into it; sets
# deep (the path) and leaves the shell in it.
deep_copy() {
  local step
  step=$(printf 'd%.0s' $(seq 200))
  cd "$work"
  for _ in $(seq 22); do mkdir "$step" && cd "$step"; done
  cp -a "$work/bin/." .
  deep=$(pwd)
  ((${#deep} > 4096)) || fail "the folder's path is only ${#deep} bytes long"
}
# The identity (device:inode) of the working folder of process $1, or of the
# folder $2 when given: paths of any length compare so.
cwd_of() { stat -L -c %d:%i "${2:-/proc/$1/cwd}"; }
# The report's line for $1 in report file $2.
field() { sed -n "s/^$1 *: //p" "$2" | head -n 1; }

# Waits up to 5 s for the clipboard, read once the process that put the
# report there has ended, to hold the report of the error class $1.
clipboard_holds_report() {
  local text=
  for _ in $(seq 50); do
    text=$(timeout 2 xclip -o -selection clipboard 2>/dev/null | head -c 4000) || true
    grep -q "^exception class    : $1\$" <<<"$text" && return 0
    sleep 0.1
  done
  fail "the clipboard lost the report: ${text:-nothing}"
}
# The clipboard keepers (clipboard_keeper.h) on this display.
keepers() {
  local p
  for p in $(pgrep -f -- '--keep-clipboard'); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "DISPLAY=$DISPLAY" && echo "$p"
  done
  return 0
}
# The report stays on the clipboard, served by a keeper: sets keeper.
clipboard_keeps_report() {
  clipboard_holds_report "$1"
  keeper=$(keepers)
  [[ -n $keeper ]] || fail "no clipboard keeper on $DISPLAY"
  pids+=($keeper)
}
# Another program takes the clipboard: the keeper ends within 5 s.
keeper_yields() {
  printf 'other text' | xclip -quiet -i -selection clipboard >/dev/null 2>&1 &
  pids+=("$!")
  timeout 5 tail --pid="$keeper" -f /dev/null || fail "the clipboard keeper $keeper outlives its text"
}

# The visible windows titled $1 of processes named quorvik-crashbox.
box_windows_titled() {
  local w p
  for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    p=$(xdotool getwindowpid "$w" 2>/dev/null) || continue
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == quorvik-crashbo* ]] && echo "$w"
  done
  return 0
}

# The standby crash box the program $1 starts two seconds after its start,
# waiting up to 5 s for it.
standby_box_of() {
  local b
  for _ in $(seq 50); do
    for b in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
      [[ $(cat "/proc/$b/comm" 2>/dev/null) == quorvik-crashbo* ]] && { echo "$b"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

case $case in
standby-box)
  start
  standby=$(standby_box_of "$pid") || fail "no standby box"
  [[ -z $(xdotool search --pid "$standby" 2>/dev/null) ]] || fail "the standby box has windows"
  # Standard input, output and error, and its socket: nothing of the program's
  # (what the program inherited without close-on-exec the box closes as it
  # starts, which on a loaded machine may take it a moment).
  for _ in $(seq 50); do
    others=$(find "/proc/$standby/fd" -mindepth 1 -maxdepth 1 ! -name 0 ! -name 1 ! -name 2 -printf '%l\n')
    [[ $others == socket:* && $(wc -l <<<"$others") == 1 ]] && break
    sleep 0.1
  done
  [[ $others == socket:* && $(wc -l <<<"$others") == 1 ]] ||
    fail "the standby box holds more than its socket: $others"
  kill -TERM "$pid"
  wait "$pid" || true
  for _ in $(seq 50); do
    [[ ! -d /proc/$standby || $(awk '{print $3}' "/proc/$standby/stat" 2>/dev/null) == Z ]] && break
    sleep 0.1
  done
  [[ ! -d /proc/$standby || $(awk '{print $3}' "/proc/$standby/stat" 2>/dev/null) == Z ]] ||
    fail "the standby box $standby lives on after the program"
  echo "standby box $standby: no window, only its pipe, gone with the program"
  ;;
slow-report)
  # The helper sleeps a second once it has paused the threads
  # (tests/crashreport/catching/helper_fault_preload.cpp), as on a loaded machine.
  start LD_PRELOAD="$helper_faults" QUORVIK_TEST_HELPER=sleep-after-pause
  kill -SEGV "$pid"
  waiting=
  for _ in $(seq 100); do
    waiting=$(box_windows_titled Information)
    [[ -n $waiting ]] && break
    sleep 0.05
  done
  [[ -n $waiting ]] || fail "no waiting box while the report was made"
  [[ $(reports) == 0 ]] || fail "the waiting box came after the report"
  crash_box
  [[ $(reports) == 1 ]] || fail "want one report, have $(reports)"
  [[ -z $(box_windows_titled Information) ]] || fail "the waiting box stayed with the exception box"
  echo "waiting box $waiting while the report was made, gone with the box $box"
  ;;
fatal-signal)
  # As a user has it: the program up for a while, its standby box loaded.
  start
  standby=$(standby_box_of "$pid") || fail "no standby box"
  tids=$(ls "/proc/$pid/task")
  cwd=$(cwd_of "$pid")
  kill -SEGV "$pid"
  status=0
  wait "$pid" || status=$?
  ((status == 128 + 11)) || fail "exit status $status, want death by SIGSEGV"
  [[ $(reports) == 1 ]] || fail "want one report, have $(reports)"
  grep -q '^exception class    : EAccessViolation$' "$report" || fail "error class"
  grep -q 'came from outside the program' "$report" || fail "no note on where the signal came from"
  grep -q "main thread" "$report" || fail "no thread"
  for tid in $tids; do
    grep -Eq "^[* ]thread $tid " "$report" || fail "thread $tid of /proc/$pid/task is not in the report"
  done
  # The main thread's entry, up to the next thread or section.
  main_entry=$(awk '/^[* ]thread [0-9]+ .*, main thread/ {on = 1; print; next}
                    on && (/^[* ]thread / || /^$/) {exit} on' "$report")
  grep -q " Quorvik  main  .*Quorvik.cpp:[0-9]" <<<"$main_entry" || fail "the main thread does not reach the program's main: $main_entry"
  crash_box
  [[ $helper == "$standby" ]] || fail "the box is process $helper, not the standby box $standby"
  echo "SIGSEGV: report saved with all $(wc -w <<<"$tids") threads, the standby box $helper shows the box"
  # Continuing is disabled: two Tabs from "mail bug report" reach "restart".
  press "$box" $fatal_restart
  again=$(new_instance "$pid") || fail "restart left no new main window"
  pids+=("$again")
  [[ $(cwd_of "$again") == "$cwd" ]] || fail "the new process works in $(readlink "/proc/$again/cwd")"
  echo "restart application: new process $again with its main window, in the program's working folder"
  clipboard_keeps_report EAccessViolation
  keeper_yields
  echo "the report stays on the clipboard after the box, until another program takes it"
  ;;
unsaved-report)
  # The report file is a symbolic link (refused) and the state folder cannot
  # be used: the box and the clipboard are the only places the report is.
  # The helper takes its time after it answered that it could not save: the
  # crashed process must leave it to hand the report to the box.
  ln -s "$work/elsewhere" "$report"
  start XDG_STATE_HOME=/proc/self LD_PRELOAD="$helper_faults" QUORVIK_TEST_HELPER=sleep-after-answer
  standby_box_of "$pid" >/dev/null || fail "no standby box"
  kill -SEGV "$pid"
  crash_box
  [[ ! -e $work/elsewhere ]] || fail "the report went through the symbolic link"
  # The report in the box itself makes it much taller than the box alone.
  height=$(xdotool getwindowgeometry "$box" | sed -n 's/.*Geometry: [0-9]*x//p')
  ((height > 300)) || fail "the box is $height pixels high: the report is not shown in it"
  kill -0 "$helper" || fail "the box ended"
  press "$box" $((fatal_restart + 1))
  timeout 10 tail --pid="$helper" -f /dev/null || fail "close application left the box"
  echo "report saved nowhere: the box ($height pixels high) shows it"
  ;;
no-helper)
  # Without its helper the program reports what it knows itself, says why
  # on stderr, and hands that to a box: one it starts (a crash at once) or
  # the one loaded in advance.
  rm "$work/bin/quorvik-crashhelper"
  start
  kill -SEGV "$pid"
  crash_box
  grep -q "^Quorvik: The crash helper could not be started: $work/bin/quorvik-crashhelper: No such file or directory" \
    "$log" || fail "no line on stderr saying why"
  [[ $(reports) == 1 ]] || fail "want one report, have $(reports)"
  grep -q "could not save a report" "$report" || fail "not the program's own report"
  press "$box" $fatal_restart
  again=$(new_instance "$pid") || fail "restart left no new main window"
  pids+=("$again") pid=$again
  standby=$(standby_box_of "$pid") || fail "no standby box"
  kill -SEGV "$pid"
  crash_box
  [[ $helper == "$standby" ]] || fail "the box is process $helper, not the standby box $standby"
  [[ $(reports) == 2 ]] || fail "want two reports, have $(reports)"
  echo "no helper: the program's own report, shown by a box it started, then by the standby box"
  ;;
stalled-helper)
  # The helper stops before it saves (helper_fault_preload.cpp), or dies
  # after it saved and before it answered: the crashed process ends it after
  # its bound, writes its own report only where none landed, and brings the
  # box itself, from a box program of its own (a standby box the helper woke
  # waits on the dead helper's message).
  for fault in stop-after-pause die-before-answer; do
    rm -f "$report"
    : >"$log"
    start LD_PRELOAD="$helper_faults" QUORVIK_TEST_HELPER=$fault
    kill -SEGV "$pid"
    crash_box
    [[ $(reports) == 1 ]] || fail "$fault: want one report, have $(reports)"
    grep -q "^Quorvik: The crash helper did not answer in time" "$log" || fail "$fault: no line saying why"
    if [[ $fault == stop-after-pause ]]; then
      grep -q "could not save a report (it did not answer in time)" "$report" || fail "$fault: not the own report"
    else
      grep -q "^threads (" "$report" || fail "$fault: not the helper's report"
    fi
    press "$box" $((fatal_restart + 1))
    timeout 10 tail --pid="$helper" -f /dev/null || fail "$fault: close application left the box"
    echo "helper $fault: one report, and the box from the crashed process"
  done
  ;;
replaced-executable)
  # An update replaces the file while the program runs: the box and the
  # report keep the program's name and path, and restart starts the new
  # file; where nothing runnable is left, the user is told.
  start
  cp "$exe" "$work/new" && mv -f "$work/new" "$exe"
  [[ $(readlink "/proc/$pid/exe") == *" (deleted)" ]] || fail "the running file was not replaced"
  kill -SEGV "$pid"
  wait "$pid" || true
  crash_box
  [[ $(xdotool getwindowname "$box") == Quorvik ]] || fail "box title $(xdotool getwindowname "$box")"
  [[ $(field executable "$report") == "$exe" ]] || fail "the report names $(field executable "$report")"
  press "$box" $fatal_restart
  again=$(new_instance "$pid") || fail "restart left no new main window"
  pids+=("$again")
  [[ $(readlink "/proc/$again/exe") == "$exe" ]] || fail "restart ran $(readlink "/proc/$again/exe")"
  timeout 10 tail --pid="$helper" -f /dev/null || fail "the box stayed"
  echo "replaced while running: report and box name $exe, restart ran the new file"
  pid=$again
  chmod -x "$exe"
  kill -SEGV "$pid"
  timeout 10 tail --pid="$pid" -f /dev/null || fail "the restarted program did not end"
  crash_box
  press "$box" $fatal_restart
  message=$(window_of "$helper" "$box") || fail "no message that restarting failed"
  grep -q "quorvik-crashbox: The program could not be restarted: cannot start $exe: Permission denied" "$log" ||
    fail "no reason given"
  echo "restart impossible: the box process says so"
  ;;
long-path)
  # The program in a folder whose path the kernel cannot print: the seal is
  # checked, and the helper, its box and the report file are found all the
  # same.
  deep_copy
  ./Quorvik >>"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  main=$(window_of "$pid") || fail "no main window"
  standby_box_of "$pid" >/dev/null || fail "no standby box"
  kill -SEGV "$pid"
  status=0
  wait "$pid" || status=$?
  ((status == 128 + 11)) || fail "exit status $status, want death by SIGSEGV"
  crash_box
  [[ -f bugreport.txt && ! -e $work/bugreport.txt ]] || fail "the report is not beside the program"
  [[ $(field executable bugreport.txt) == "$deep/Quorvik" ]] || fail "the report names another executable"
  grep -q "^threads (" bugreport.txt || fail "not the helper's report"
  press "$box" $fatal_restart
  again=$(new_instance "$pid") || fail "restart left no new main window"
  pids+=("$again")
  [[ $(cwd_of "$again") == $(cwd_of "" .) ]] || fail "the new process works elsewhere"
  echo "a ${#deep}-byte folder: report beside the program, the standby box, restart there"
  ;;
damaged-copies)
  # Without a display: each damaged copy says so on stderr and ends with
  # status 1, before it reads anything else (the toolkit would abort).
  flip() {  # flips a byte at offset $2 of file $1
    local byte
    byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "\\x$(printf %02x $((byte ^ 32)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
  }
  refused() {  # copy $1 refused with a line holding $2; $3 names the case
    local status=0 out
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "${runas[@]}" "$1" 2>&1) ||
      status=$?
    ((status == 1)) || fail "$3: status $status, want 1: $out"
    grep -qF "$2" <<<"$out" || fail "$3: no line '$2' in: $out"
    echo "$3: refused ($2)"
  }
  settings=$(grep -obUaF 'Enabled        = true' "$exe" | head -n 1 | cut -d: -f1)
  [[ -n $settings ]] || fail "no settings record in $exe"
  seal=$(dirname "$program")/../tools/crashreport_seal
  comment=$(readelf -SW "$exe" | awk '$2 == ".comment" {print $5}')
  runas=()
  cp "$exe" "$work/copy" && flip "$work/copy" "$settings"
  # The checksum is checked first, whatever the settings then say.
  refused "$work/copy" "$work/copy is corrupt: its content does not match the checksum" \
    "a byte of the crash settings"
  # Damaged settings under an intact checksum (sealed again after the
  # damage): refused all the same, not run with crash reporting off.
  cp "$exe" "$work/copy"
  for at in $(grep -obUaF 'Enabled        = true' "$exe" | cut -d: -f1); do flip "$work/copy" "$at"; done
  "$seal" "$work/copy" >/dev/null || fail "cannot seal the copy again"
  refused "$work/copy" "$work/copy is corrupt: its crash reporter settings do not read back" \
    "the crash settings damaged, the checksum made anew"
  cp "$exe" "$work/copy" && flip "$work/copy" $((16#$comment + 1))
  refused "$work/copy" "$work/copy is corrupt" "a byte the loader never reads"
  cp "$exe" "$work/copy" && truncate -s -24 "$work/copy"
  refused "$work/copy" "$work/copy is corrupt" "the checksum cut off"
  if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null; then
    cp "$exe" "$work/copy" && chmod 0711 "$work/copy" && chmod 0755 "$work"
    runas=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    refused "$work/copy" "$work/copy cannot be checked for damage: it cannot be read: Permission denied" \
      "execute-only, run by another user"
    runas=()
  else
    echo "not root: the unreadable copy is left out"
  fi
  deep_copy
  flip Quorvik "$settings"
  refused ./Quorvik "$deep/Quorvik is corrupt" "a ${#deep}-byte folder"
  ;;
handler-fault-continue)
  start LD_PRELOAD="$preload" QUORVIK_TEST_FAULT=null QUORVIK_TEST_FAULT_ARM="$work/arm"
  shot shown
  fault_in_handler
  press "$box" $in_handler_continue
  gone "$box" || fail "the box stayed after continue application"
  kill -0 "$pid" || fail "the program ended"
  grep -q '^exception class    : EAccessViolation$' "$report" || fail "error class"
  grep -q '^handler            : rbCheckboxesClick$' "$report" || fail "handler"
  grep -q 'QTreeWidgetItem::setFlags' "$report" || fail "the stack does not name the faulting function"
  echo "null pointer in rbCheckboxesClick: box, report, continued"
  # The window works on: the radio buttons switch the check boxes, a click
  # on a row's box checks it.
  click 40 14 # "Show Checkboxes"
  shot again
  same shown again || fail "Show Checkboxes did not bring the list back as it was"
  click 40 34 # "No Checkboxes"
  shot hidden
  same shown hidden && fail "No Checkboxes left the list as it was"
  click 40 14
  shot shown2
  same shown shown2 || fail "the check boxes did not come back"
  # The first row's check box, twice: the first click also selects the row,
  # so only the second one's change is the check mark alone.
  click 12 82
  shot checked
  sleep 0.5 # not a double click
  click 12 82
  shot unchecked
  same checked unchecked && fail "clicking the first row's check box did not toggle it"
  kill -0 "$pid" || fail "the program ended"
  [[ $(reports) == 1 ]] || fail "further reports after continuing: $(reports)"
  echo "the window works after continuing"
  ;;
handler-exception-restart)
  start LD_PRELOAD="$preload" QUORVIK_TEST_FAULT=throw QUORVIK_TEST_FAULT_ARM="$work/arm"
  fault_in_handler
  grep -q '^exception class    : runtime_error$' "$report" || fail "error class"
  grep -q "^exception message  : setFlags refused by the test's fault library$" "$report" || fail "message"
  press "$box" $in_handler_restart
  status=0
  wait "$pid" || status=$?
  again=$(new_instance "$pid") || fail "restart left no new main window"
  pids+=("$again")
  echo "exception in rbCheckboxesClick: restart application gave process $again (old one ended with $status)"
  ;;
handler-fault-close)
  start LD_PRELOAD="$preload" QUORVIK_TEST_FAULT=null QUORVIK_TEST_FAULT_ARM="$work/arm"
  fault_in_handler
  press "$box" $in_handler_close
  status=0
  timeout 10 tail --pid="$pid" -f /dev/null || fail "close application left the process running"
  wait "$pid" || status=$?
  ((status == 1)) || fail "exit status $status after close application"
  echo "close application ended the process (status 1)"
  clipboard_keeps_report EAccessViolation
  echo "the report stays on the clipboard after the program"
  ;;
clipboard-manager)
  # Where a clipboard manager runs, the report goes to it, and no keeper
  # stays.
  /usr/bin/python3 "$(dirname "$0")/clipboard_manager.py" "$work/manager-ready" >"$work/manager.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 50); do [[ -e $work/manager-ready ]] && break; sleep 0.1; done
  [[ -e $work/manager-ready ]] || fail "the clipboard manager did not start: $(cat "$work/manager.log")"
  start LD_PRELOAD="$preload" QUORVIK_TEST_FAULT=null QUORVIK_TEST_FAULT_ARM="$work/arm"
  fault_in_handler
  press "$box" $in_handler_close
  timeout 10 tail --pid="$pid" -f /dev/null || fail "close application left the process running"
  clipboard_holds_report EAccessViolation
  grep -q '^saved ' "$work/manager.log" || fail "the clipboard manager was not handed the report"
  for _ in $(seq 50); do [[ -z $(keepers) ]] && break; sleep 0.1; done
  [[ -z $(keepers) ]] || fail "a clipboard keeper stays beside the clipboard manager: $(keepers)"
  echo "the clipboard manager took the report; no keeper stays"
  ;;
corrupt-executable)
  # Damage a byte the loader never reads (the compiler's note), so that only
  # the build seal can notice; on a display, a box says it too.
  offset=$(readelf -SW "$exe" | awk '$2 == ".comment" {print $5}')
  [[ -n $offset ]] || fail "no .comment section"
  offset=$((16#$offset + 1))
  printf 'Z' | dd of="$exe" bs=1 seek="$offset" conv=notrunc status=none
  "$exe" >"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  box=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quorvik$' | head -n 1) || fail "no message box"
  grep -q "^Quorvik: $exe is corrupt" "$log" || fail "no line on stderr naming the file"
  kill -0 "$pid" || fail "the program did not wait for the box"
  sleep 0.3
  xdotool windowfocus --sync "$box" && xdotool key --clearmodifiers Return
  status=0
  wait "$pid" || status=$?
  ((status == 1)) || fail "exit status $status, want 1"
  [[ ! -e $report ]] || fail "a report was written"
  echo "damaged copy refused: stderr, message box, status 1"
  ;;
*) fail "unknown case $case" ;;
esac
echo PASS
