#!/usr/bin/env bash
# The 64-bit Windows installer under wine64, on the X display it is given (a
# private Xvfb, see tools/xvfb-session): installed quietly with msiexec into
# a copy of a ready Wine prefix, checked, started from its Start-menu
# shortcut, replaced by a newer version, and uninstalled again.
#   tools/xvfb-session tests/packaging/msi_test.sh <Quorvik-x64.msi> <newer.msi> <probe.exe> <ready-prefix> <book.hhp>
# <ready-prefix> is the Windows tests' prefix (tests/windows/wine_prefix.sh);
# it is copied, not changed. <book.hhp> names the help window (its Title=).
# Checks: every file in Program Files\Quorvik; the shortcut's target and
# working folder (read from the .lnk file); the uninstall entry; the program
# started through the shortcut shows its window and F1 opens the help
# window, which Wine's viewer does only when the program runs in its own
# folder (it looks for the bare "Quorvik.chm" there); <newer.msi>, the same
# package with a higher version, replaces it (one uninstall entry, the
# newer one's); msiexec /x removes every file, the shortcut, the entry and
# the shortcut's registry value.
# Prints the install, upgrade and remove times.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
windows_tests=$here/../windows
source "$windows_tests/wine_env.sh"
source "$windows_tests/window_session.sh"
usage="usage: $0 <Quorvik-x64.msi> <newer.msi> <probe.exe> <ready-prefix> <book.hhp>"
(($# == 5)) || { echo "$usage" >&2; exit 2; }
msi=$(realpath "$1")
newer=$(realpath "$2")
probe_exe=$(realpath "$3")
ready=$4
hhp=$5
[[ -n ${DISPLAY:-} ]] || fail "no DISPLAY: run under tools/xvfb-session"
title=$(sed -n 's/^Title=//p' "$hhp" | tr -d '\r' | head -n 1)
[[ -n $title ]] || fail "no Title= line in $hhp"
ms() { date +%s%3N; }

# A prefix of the test's own, with Wine's crash debugger off (a failing
# program ends rather than waiting in a dialog) and without the menu
# builder, which would copy the shortcut into this machine's desktop menus.
"$windows_tests/wine_prefix.sh" --from "$ready" "$work/prefix" >/dev/null || fail "cannot copy the prefix $ready"
use_prefix "$work/prefix"
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
timeout 60 "$WINE64" reg delete "$aedebug" /v Debugger /f >/dev/null 2>&1 || true
timeout 60 "$WINE64" reg query "$aedebug" /v Debugger >/dev/null 2>&1 && fail "cannot turn Wine's crash debugger off"

product_code() {  # product_code <msi>
  local code
  code=$(msiinfo export "$1" Property | awk -F'\t' '$1 == "ProductCode" {print $2}' | tr -d '\r')
  [[ $code =~ ^\{[0-9A-F-]{36}\}$ ]] || fail "no product code in $1: '$code'"
  echo "$code"
}
code=$(product_code "$msi")
newer_code=$(product_code "$newer")
[[ $newer_code != "$code" ]] || fail "the newer package has the same product code $code"
cp "$msi" "$WINEPREFIX/drive_c/quorvik.msi"
cp "$newer" "$WINEPREFIX/drive_c/quorvik-newer.msi"
msiexec() {  # msiexec <option> <C:\file.msi>: quietly, bounded
  timeout 180 "$WINE64" msiexec "$1" "$2" /qn >>"$work/quorvik.log" 2>&1 || fail "msiexec $1 $2 failed ($?)"
}
uninstall_key() { echo "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"; }
registered() { timeout 60 "$WINE64" reg query "$(uninstall_key "$1")" /v DisplayName 2>/dev/null | grep -q Quorvik; }

start=$(ms)
msiexec /i 'C:\quorvik.msi'
echo "installed in $(($(ms) - start)) ms"
folder="$WINEPREFIX/drive_c/Program Files/Quorvik"
for file in Quorvik.exe Quorvik.chm VIEWHLP.CHM; do
  [[ -f $folder/$file ]] || fail "no $file in Program Files\\Quorvik; there: $(ls "$folder" 2>&1 | tr '\n' ' ')"
done
registered "$code" || fail "no uninstall entry $(uninstall_key "$code")"

lnk=$(find "$WINEPREFIX/drive_c" -name Quorvik.lnk -path '*Start Menu*' | head -n 1)
[[ -n $lnk ]] || fail "no Start-menu shortcut Quorvik.lnk"
python=/usr/bin/python3
[[ -x $python ]] || python=python3
answer=$("$python" "$here/lnk_read.py" "$lnk") || fail "cannot read $lnk: $answer"
expect "shortcut target" 'C:\Program Files\Quorvik\Quorvik.exe' "$(field target)"
# The folder as Windows writes it, with or without the closing backslash.
workdir=$(field workdir)
expect "shortcut working folder" 'C:\Program Files\Quorvik' "${workdir%\\}"
echo "shortcut ${lnk#"$WINEPREFIX/"}: target and working folder in Program Files\\Quorvik"

# Started as the Start menu starts it: through the shortcut.
windows_lnk=C:${lnk#"$WINEPREFIX/drive_c"}
windows_lnk=${windows_lnk//\//\\}
"$WINE64" start /wait "$windows_lnk" >"$work/quorvik.log" 2>&1 &
pid=$!
ask wait-window - Quorvik 30000
main=$(field hwnd)
echo "window $main of the installed program"
timeout 10 xdotool key F1 || fail "xdotool could not press F1"
ask wait-window - "$title" 30000
expect "help window's owner" "$main" "$(field owner)"
echo "F1 opened the help window '$title'"
ask close "$main" 10000
stop_wine
wait "$pid" 2>/dev/null || true
pid=

# The newer version replaces this one: its entry alone, the files in place.
start=$(ms)
msiexec /i 'C:\quorvik-newer.msi'
echo "upgraded in $(($(ms) - start)) ms"
registered "$newer_code" || fail "no uninstall entry of the newer version"
registered "$code" && fail "the older version is still installed beside the newer one"
for file in Quorvik.exe Quorvik.chm VIEWHLP.CHM; do
  [[ -f $folder/$file ]] || fail "no $file in Program Files\\Quorvik after the upgrade"
done
[[ -f $lnk ]] || fail "no shortcut after the upgrade"

start=$(ms)
msiexec /x 'C:\quorvik-newer.msi'
echo "removed in $(($(ms) - start)) ms"
[[ ! -e $folder ]] || fail "Program Files\\Quorvik is left: $(find "$folder" | tr '\n' ' ')"
[[ ! -e $lnk ]] || fail "the shortcut is left: $lnk"
registered "$newer_code" && fail "the uninstall entry is left"
timeout 60 "$WINE64" reg query 'HKLM\Software\Quorvik' >/dev/null 2>&1 && fail "HKLM\Software\Quorvik is left"
echo "PASS"
