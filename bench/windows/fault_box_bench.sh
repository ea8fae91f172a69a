#!/usr/bin/env bash
# Fault to box under Wine against winedbg (fault_box_bench.cpp), in a prefix
# of the benchmark's own whose crash debugger is winedbg --auto, as Wine
# sets it up by default (the tests' prefix has it off).
#   tools/xvfb-session bench/windows/fault_box_bench.sh [build-windows/x86_64]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build-windows/x86_64}")
windows_tests=$root/tests/windows
source "$windows_tests/wine_env.sh"
[[ -n ${DISPLAY:-} ]] || { echo "FAIL: no DISPLAY: run under tools/xvfb-session" >&2; exit 1; }
bench=$build/benchmarks/fault_box_bench.exe
[[ -f $bench ]] || { echo "FAIL: no $bench: build with tools/build-windows -- -DBUILD_TESTING=ON" >&2; exit 1; }
prefix=$build/benchmarks/wineprefix
from=()
[[ -f $build/wineprefix/system.reg ]] && from=(--from "$build/wineprefix")
"$windows_tests/wine_prefix.sh" "${from[@]}" "$prefix" >/dev/null
use_prefix "$prefix"
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
timeout 60 "$WINE64" reg add "$aedebug" /v Debugger /d 'winedbg --auto %ld %ld' /f >/dev/null
timeout 60 "$WINE64" reg add "$aedebug" /v Auto /d 1 /f >/dev/null
# The backtrace without winedbg's dialog, which would wait for the user.
timeout 60 "$WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
stop_wine
exec "$windows_tests/wine_run.sh" --display "$prefix" "$bench"
