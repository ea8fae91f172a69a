#!/usr/bin/env bash
# Makes or refreshes a private Wine prefix the Windows tests run in.
#   tests/windows/wine_prefix.sh [--dpi <n>] [--from <ready-prefix>] <prefix-dir> [probe.exe]
# A new prefix is made beside the target under a temporary name and renamed
# into place once complete, so an interrupted run never leaves a half-made
# prefix that a later run would take as ready: by wineboot, or, with --from,
# as a copy of a prefix made before (seconds rather than wineboot's ten; no
# Wine process may run in that one meanwhile). Every run then (re)applies the
# settings below; with probe.exe it also checks that Wine reads them. Safe to
# run twice, and at the same time: runs on one prefix take turns on a lock.
#
# Settings: 120 pixels per inch, the density the program's layouts are made
# for, or the one --dpi gives (Wine 8 reads HKCU\Control Panel\Desktop\LogPixels,
# and falls back to HKCC\Software\Fonts\LogPixels: both are set so neither
# disagrees), and Arial, the layouts' font, answered by Liberation Sans, which
# has Arial's metrics; without the replacement Wine picks whatever face it
# finds first. Wine's crash debugger is off: a fault nothing handles ends the
# program rather than starting winedbg. Links go to the desktop's xdg-open
# and xdg-email by name, found on the path (Wine would try /usr/bin/open
# first).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"

usage() { echo "usage: $0 [--dpi <n>] [--from <ready-prefix>] <prefix-dir> [probe.exe]" >&2; exit 2; }
dpi=120
from=
while (($#)); do
  case $1 in
    --dpi) (($# >= 2)) && [[ $2 =~ ^[1-9][0-9]{1,2}$ ]] || usage; dpi=$2; shift 2 ;;
    --from) (($# >= 2)) || usage; from=$(realpath -m "$2"); shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($# == 1 || $# == 2)) || usage
prefix=$(realpath -m "$1")
probe=${2:-}
[[ $from != "$prefix" ]] || { echo "FAIL: --from names the prefix to make" >&2; exit 2; }
# Console work only: no windows pop up on whatever display the caller has.
unset DISPLAY WAYLAND_DISPLAY
start=$(date +%s%N)
elapsed() { echo $((($(date +%s%N) - start) / 1000000)); }

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
timeout 300 flock 9 || { echo "FAIL: $prefix is locked by another setup for 300 s" >&2; exit 1; }

if [[ ! -f $prefix/system.reg ]]; then
  [[ -e $prefix ]] && [[ -n $(ls -A "$prefix") ]] && {
    echo "FAIL: $prefix exists, is not empty and holds no Wine prefix; not touching it" >&2
    exit 1
  }
  fresh="$prefix.new"
  rm -rf "$fresh"
  if [[ -n $from ]]; then
    [[ -f $from/system.reg ]] || { echo "FAIL: no Wine prefix at $from to copy" >&2; exit 1; }
    # Not while a setup of the other prefix writes it.
    exec 8>"$from.lock"
    timeout 300 flock 8 || { echo "FAIL: $from is locked by another setup for 300 s" >&2; exit 1; }
    # The system's DLLs (about 650 MB) are shared as hard links: Wine only
    # reads them. The registry files, which the prefix's own session
    # rewrites, are copies of their own.
    copied=1
    cp -al "$from" "$fresh" || copied=
    for reg in "$from"/*.reg; do
      [[ -n $copied ]] && cp --remove-destination "$reg" "$fresh/${reg##*/}" || copied=
    done
    if [[ -z $copied ]]; then
      echo "FAIL: could not copy $from to $fresh" >&2
      rm -rf "$fresh"
      exit 1
    fi
    exec 8>&-
  else
    use_prefix "$fresh"
    # Mono and Gecko: no installer prompts; the program needs neither. Where
    # 32-bit Wine is installed, wineboot also starts the prefix's 32-bit half,
    # emulated here: about 90 s rather than 10.
    if ! WINEDLLOVERRIDES="mscoree=;mshtml=" timeout 300 "$WINE64" wineboot -i >"$fresh.log" 2>&1; then
      cat "$fresh.log" >&2
      echo "FAIL: wineboot -i on $fresh did not finish within 300 s or failed" >&2
      stop_wine
      exit 1
    fi
    # The server writes the registry out when it ends.
    stop_wine
    rm -f "$fresh.log"
  fi
  [[ -d $prefix ]] && rmdir "$prefix"
  mv "$fresh" "$prefix"
  echo "made $prefix in $(elapsed) ms"
fi
use_prefix "$prefix"

settings="$prefix/drive_c/quorvik-test-settings.reg"
logpixels=$(printf '%08x' "$dpi")
cat >"$settings" <<EOF
REGEDIT4

[HKEY_CURRENT_USER\\Control Panel\\Desktop]
"LogPixels"=dword:$logpixels

[HKEY_CURRENT_CONFIG\\Software\\Fonts]
"LogPixels"=dword:$logpixels

[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]
"Arial"="Liberation Sans"

[HKEY_CURRENT_USER\\Software\\Wine\\WineBrowser]
"Browsers"="xdg-open"
"Mailers"="xdg-email"

[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]
"Debugger"=-

[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]
"Debugger"=-
EOF
if ! timeout 60 "$WINE64" reg import 'C:\quorvik-test-settings.reg' >/dev/null 2>&1; then
  echo "FAIL: could not import the settings into $prefix" >&2
  stop_wine
  exit 1
fi
if timeout 60 "$WINE64" reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger >/dev/null 2>&1; then
  echo "FAIL: Wine's crash debugger is still on in $prefix" >&2
  stop_wine
  exit 1
fi

if [[ -n $probe ]]; then
  # What a program of the prefix sees, asked from inside it.
  density=$(timeout 60 "$WINE64" "$probe" dpi) || { echo "FAIL: probe dpi failed in $prefix" >&2; stop_wine; exit 1; }
  font=$(timeout 60 "$WINE64" "$probe" font Arial -14) || { echo "FAIL: probe font failed in $prefix" >&2; stop_wine; exit 1; }
  failed=0
  grep -qx "logpixelsy $dpi" <<<"$density" ||
    { echo "FAIL: expected 'logpixelsy $dpi', probe printed:"; echo "$density"; failed=1; } >&2
  # 14 pixels of character height (the layouts' font at 120 per inch, the
  # same pixels at any density): a cell of 16, the text height the layouts
  # are made with.
  grep -qx 'face Arial' <<<"$font" && grep -qx 'height 16' <<<"$font" ||
    { echo "FAIL: expected Arial -14 as 'face Arial', 'height 16'; probe printed:"; echo "$font"; failed=1; } >&2
  if ((failed)); then stop_wine; exit 1; fi
fi
stop_wine
echo "prefix $prefix ready in $(elapsed) ms"
