# Sourced by the real-window test scripts: a scratch folder $work, the
# program's process $pid (set it when started) ended and the folder removed
# on exit, and fail, which prints the reason and the logs in $work.
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  cat "$work"/*.log 2>/dev/null || true
  exit 1
}
