#!/usr/bin/env bash
# Lets this machine run 32-bit x86 programs (the 32-bit Wine loader) through
# qemu's user-mode emulator: a binfmt_misc entry for i386 ELF files naming
# /usr/bin/qemu-i386-static, with the F flag (the emulator is opened once,
# when the entry is written, so it works in any mount namespace). Run as
# root; prints nothing when the entry is there already. The entry does not
# survive a reboot; tools/setup writes it every time.
set -euo pipefail
emulator=/usr/bin/qemu-i386-static
binfmt=/proc/sys/fs/binfmt_misc
[[ -x $emulator ]] || { echo "i386 emulation: $emulator missing (package qemu-user-static)" >&2; exit 1; }
[[ -f $binfmt/qemu-i386 ]] && grep -qx enabled "$binfmt/qemu-i386" && exit 0
if [[ ! -f $binfmt/register ]]; then
  if ! grep -qw binfmt_misc /proc/filesystems; then
    echo "i386 emulation: this kernel has no binfmt_misc; 32-bit programs cannot run here" >&2
    exit 1
  fi
  mount -t binfmt_misc binfmt_misc "$binfmt"
fi
[[ -f $binfmt/qemu-i386 ]] && echo -1 >"$binfmt/qemu-i386"  # a disabled or other one
# The ELF header of a 32-bit x86 executable or shared object (e_machine 3).
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s' ":qemu-i386:M::$magic:$mask:$emulator:F" >"$binfmt/register"
echo "i386 emulation: registered $emulator for 32-bit x86 programs"
