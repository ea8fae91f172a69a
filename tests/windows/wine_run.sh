#!/usr/bin/env bash
# Runs a Windows console program under wine64 in the given prefix, without a
# display (or, with --display, on the caller's: a program that makes
# windows), and exits with the program's status.
#   tests/windows/wine_run.sh [--display] <prefix-dir> <program.exe> [args...]
# The prefix's Wine session is ended afterwards (and if this script is
# stopped), so the next test starts one of its own.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
keep_display=
if [[ ${1:-} == --display ]]; then
  keep_display=1
  shift
fi
(($# >= 2)) || { echo "usage: $0 [--display] <prefix-dir> <program.exe> [args...]" >&2; exit 2; }
use_prefix "$1"
shift
[[ -f $WINEPREFIX/system.reg ]] || { echo "FAIL: no Wine prefix at $WINEPREFIX (make it with wine_prefix.sh)" >&2; exit 1; }
[[ -n $keep_display ]] || unset DISPLAY WAYLAND_DISPLAY
trap 'stop_wine' EXIT
# In the background, so a stop (ctest's timeout) is handled at once rather
# than after the program ends by itself.
"$WINE64" "$@" &
child=$!
trap 'kill "$child" 2>/dev/null; exit 143' TERM INT
wait "$child"
