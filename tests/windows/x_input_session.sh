#!/usr/bin/env bash
# Runs a Windows test program under wine64 on the caller's display (run this
# under tools/xvfb-session) and serves its requests for real X input
# (x_input.h): the program writes the arguments of an xdotool command, one a
# line, to <folder>/request.<n>, n counting from 1; xdotool's exit status
# comes back in <folder>/reply.<n>. The folder is named to the program in
# QUORVIK_X_INPUT. Exits with the program's status.
#   tools/xvfb-session tests/windows/x_input_session.sh <prefix-dir> <program.exe> [args...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ -n ${DISPLAY:-} ]] || { echo "FAIL: no DISPLAY: run under tools/xvfb-session" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "FAIL: xdotool not found" >&2; exit 1; }
work=$(mktemp -d)
server=
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

serve() {
  local n=1 args
  while :; do
    if [[ -f $work/request.$n ]]; then
      mapfile -t args <"$work/request.$n"
      timeout 10 xdotool "${args[@]}" >/dev/null 2>&1
      echo $? >"$work/reply.tmp"
      mv "$work/reply.tmp" "$work/reply.$n"
      n=$((n + 1))
    else
      sleep 0.02
    fi
  done
}
serve &
server=$!
QUORVIK_X_INPUT=$work "$here/wine_run.sh" --display "$@"
