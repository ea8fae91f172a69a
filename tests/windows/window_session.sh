# Sourced by the window tests after wine_env.sh: a work folder; the program's
# process ($pid) and the Wine session ended however the test ends; the
# probe's answers ($probe_exe, set by the test); and failures that show what
# the windows hold (show_state, which a test may define again) and the
# program's output ($work/quorvik.log).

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

# show_state: what the main window and its children hold now.
show_state() {
  [[ -n $main ]] || return 0
  for what in window children listview; do
    echo "--- $what"
    timeout 20 "$WINE64" "$probe_exe" "$what" "$main" 2>&1 || true
  done
}

# fail <reason>: the reason, then what the windows hold and the program's
# output, then the end (cleanup ends every Wine process).
fail() {
  echo "FAIL: $*"
  show_state
  echo "--- program output"
  cat "$work/quorvik.log" 2>/dev/null || true
  exit 1
}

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

# start_program <Quorvik.exe>: starts the program in its own folder, as
# Explorer and shortcuts start it (the help book is named without a folder,
# and Wine's help viewer looks for such a name in the current folder only),
# and waits for its main window: $pid, $main, $start. The window is found by its
# caption alone, so a wrong class is named by the test rather than waited for.
start_program() {
  start=$SECONDS  # also for the test's own timings
  (cd "$(dirname "$1")" && exec "$WINE64" "$1") >"$work/quorvik.log" 2>&1 &
  pid=$!
  ask wait-window - Quorvik 30000
  main=$(field hwnd)
  echo "window up after $((SECONDS - start)) s"
}

# program_session <usage> <count> <args...>: the window tests' first three
# arguments, the program, the probe and the prefix, taken (exe, probe_exe,
# WINEPREFIX) once the count of arguments is checked against usage; a
# display is required.
program_session() {
  local usage=$1 count=$2
  shift 2
  (($# == count)) || { echo "usage: $0 $usage" >&2; exit 2; }
  exe=$(realpath "$1")
  probe_exe=$(realpath "$2")
  use_prefix "$3"
  [[ -n ${DISPLAY:-} ]] || fail "no DISPLAY: run under tools/xvfb-session"
}

# require_prefix <how>: the prefix must have been made (system.reg there);
# how says with which script.
require_prefix() {
  [[ -f $WINEPREFIX/system.reg ]] || fail "no Wine prefix at $WINEPREFIX (make it with $1)"
}
