#!/usr/bin/env bash
# Makes a Wine prefix in which the 32-bit program runs: a 64-bit prefix
# (wine_prefix.sh: made by the native wine64, 120 pixels per inch) given the
# 32-bit half that only a 32-bit wineboot would add, which under emulation
# takes many minutes: Wine's 32-bit builtins in syswow64 and the COM classes
# in the 32-bit view of the registry. Every Wine process but the program
# (server, services, explorer) then stays native.
#   tests/windows/wine32_prefix.sh <prefix-dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
(($# == 1)) || { echo "usage: $0 <prefix-dir>" >&2; exit 2; }
builtins=/usr/lib/i386-linux-gnu/wine/i386-windows
[[ -d $builtins ]] || { echo "FAIL: no 32-bit Wine builtins in $builtins (package wine32:i386)" >&2; exit 1; }
"$here/wine_prefix.sh" "$1"
use_prefix "$1"
exec 9>"$WINEPREFIX.lock"
timeout 300 flock 9 || { echo "FAIL: $WINEPREFIX is locked by another setup for 300 s" >&2; exit 1; }
done_mark=$WINEPREFIX/.quorvik-32bit
[[ -f $done_mark ]] && exit 0
stop_wine
cp -n "$builtins"/* "$WINEPREFIX/drive_c/windows/syswow64/"
/usr/bin/python3 "$here/wow64_classes.py" "$WINEPREFIX/system.reg"
touch "$done_mark"
