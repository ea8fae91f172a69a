#!/usr/bin/env bash
# The 32-bit program under 32-bit Wine, emulated (qemu's user mode, through
# the binfmt entry of i386_emulation.sh), on a display of its own: its main
# window appears, its list holds nine rows, and F1 opens the help window
# titled as the book. The probe is the 64-bit one, run natively in the same
# Wine session: it reads what needs no memory of the other process (counts,
# styles, owners). The emulator spends a minute or two of CPU on each Wine
# process's start, hence the long waits.
#   tools/xvfb-session tests/windows/window32_test.sh <Quorvik.exe> <probe64.exe> <prefix-dir> <book.hhp>
# The prefix must be made first (wine32_prefix.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
source "$here/window_session.sh"

program_session "<Quorvik.exe> <probe64.exe> <prefix-dir> <book.hhp>" 4 "$@"
hhp=$4
[[ -f $WINEPREFIX/.quorvik-32bit ]] || fail "no 32-bit Wine prefix at $WINEPREFIX (make it with wine32_prefix.sh)"
# A kernel without binfmt_misc cannot hand 32-bit programs to the emulator
# at all: said, and the test is skipped, not failed.
if ! grep -qw binfmt_misc /proc/filesystems; then
  echo "SKIP: this kernel has no binfmt_misc: 32-bit programs cannot run here"
  exit 77
fi
grep -qsx enabled /proc/sys/fs/binfmt_misc/qemu-i386 ||
  fail "32-bit programs are not handed to the emulator (run tools/setup as root)"
title=$(sed -n 's/^Title=//p' "$hhp" | tr -d '\r' | head -n 1)
[[ -n $title ]] || fail "no Title= line in $hhp"

# The emulator keeps the lower 3.9 GB of its own address space for the
# program; without that Wine cannot map the shared user data at 0x7ffe0000.
export QEMU_RESERVED_VA=0xf7000000
start=$SECONDS
(cd "$(dirname "$exe")" && exec nice -n 10 /usr/lib/wine/wine "$exe") >"$work/quorvik.log" 2>&1 &
pid=$!
until main=$(timeout 60 "$WINE64" "$probe_exe" windows | awk '/ visible 1 class TForm title Quorvik$/ {print $2}') && [[ -n $main ]]; do
  kill -0 "$pid" 2>/dev/null || fail "the program ended without a window"
  ((SECONDS - start < 400)) || fail "no main window within 400 s"
  sleep 2
done
echo "main window $main after $((SECONDS - start)) s"

ask listview "$main"
expect "rows" 9 "$(field count)"
expect "check boxes" 1 "$(field checkboxes)"

# F1 on the main form, active after a click on its caption-free client area.
ask window "$main"
read -r _ left top _ _ <<<"$(grep '^rect ' <<<"$answer")"
timeout 10 xdotool mousemove --sync $((left + 40)) $((top + 40)) click 1 || fail "xdotool could not click"
timeout 10 xdotool key F1 || fail "xdotool could not press F1"
deadline=$((SECONDS + 60))
until help=$(timeout 60 "$WINE64" "$probe_exe" windows | grep " owner $main visible 1 .* title $title\$") && [[ -n $help ]]; do
  ((SECONDS < deadline)) || fail "F1 opened no window titled '$title' owned by the main window within 60 s"
  sleep 1
done
echo "help window after F1: $help"
echo "window test of the 32-bit program: $((SECONDS - start)) s"
