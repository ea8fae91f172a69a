#!/usr/bin/env bash
# A Windows installer checked as a file, from its tables (msiinfo) and the
# program it carries (msiextract): for the 32-bit package, which this
# machine cannot run, and for the 64-bit one alike.
#   tests/packaging/msi_tables.sh <Quorvik-version-x86.msi|...-x64.msi> <x86|x64> <version.txt>
# Checks: the platform in the summary; Program Files (x86) for the 32-bit
# package and Program Files for the 64-bit one; 64-bit components only in the
# 64-bit package; the program, both help books and the shortcut in the
# folder they belong in, the shortcut starting in the program's folder; the
# version from the version block; an upgrade that replaces older versions;
# and Quorvik.exe in it built for the right machine.
set -euo pipefail
(($# == 3)) || { echo "usage: $0 <msi> <x86|x64> <version.txt>" >&2; exit 2; }
msi=$1 arch=$2 version_txt=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $msi: $*"; exit 1; }
table() { msiinfo export "$msi" "$1" | tail -n +4 | tr -d '\r'; }  # rows without the 3 header lines
# row <table> <first column's value>: the row, tab-separated.
row() { table "$1" | awk -F'\t' -v k="$2" '$1 == k' | head -n 1; }
column() { cut -f "$1" <<<"$2"; }

case $arch in
  x86) template=Intel program_files=ProgramFilesFolder other=ProgramFiles64Folder bits=0 machine=0x14c ;;
  x64) template=x64 program_files=ProgramFiles64Folder other=ProgramFilesFolder bits=256 machine=0x8664 ;;
  *) echo "usage: $0 <msi> <x86|x64> <version.txt>" >&2; exit 2 ;;
esac
msiinfo suminfo "$msi" | grep -qx "Template: $template;1033" || fail "summary template is not $template;1033"

directory=$(row Directory INSTALLDIR)
[[ $(column 2 "$directory") == "$program_files" && $(column 3 "$directory") == Quorvik ]] ||
  fail "INSTALLDIR is '$directory', want Quorvik in $program_files"
table Directory | cut -f 1 | grep -qx "$other" && fail "it names $other"

# Every file in the program's folder (the crash helper among them), each its
# own component, of the package's bitness (attribute 256: a 64-bit component).
for file in Quorvik.exe quorvik-crashhelper.exe Quorvik.chm VIEWHLP.CHM; do
  entry=$(table File | awk -F'\t' -v n="$file" '$3 == n || $3 ~ "\\|" n "$"' | head -n 1)
  [[ -n $entry ]] || fail "no file $file"
  component=$(row Component "$(column 2 "$entry")")
  [[ $(column 3 "$component") == INSTALLDIR ]] || fail "$file is not in INSTALLDIR: $component"
  (($(column 4 "$component") & 256)) && is64=256 || is64=0
  ((is64 == bits)) || fail "$file's component has attributes $(column 4 "$component")"
done

shortcut=$(table Shortcut | head -n 1)
[[ $(column 2 "$shortcut") == ProgramMenuFolder ]] || fail "the shortcut is not in the Start menu: $shortcut"
[[ $(column 5 "$shortcut") == '[INSTALLDIR]Quorvik.exe' ]] || fail "the shortcut's target is $(column 5 "$shortcut")"
[[ $(column 12 "$shortcut") == INSTALLDIR ]] || fail "the shortcut starts in '$(column 12 "$shortcut")', not INSTALLDIR"

version=$(sed -n 's/^FileVersion *= *\([0-9.]*\) *$/\1/p' "$version_txt")
[[ $(row Property ProductVersion | cut -f 2) == "$version" ]] || fail "ProductVersion is not $version"
# MajorUpgrade: older versions of the same upgrade code are found and
# removed before the new one goes in.
upgrade=$(row Property UpgradeCode | cut -f 2)
table Upgrade | awk -F'\t' -v c="$upgrade" -v v="$version" '$1 == c && $2 == "" && $3 == v && $7 == "WIX_UPGRADE_DETECTED"' |
  grep -q . || fail "no upgrade of older versions of $upgrade"
table InstallExecuteSequence | cut -f 1 | grep -qx RemoveExistingProducts || fail "older versions are not removed"

msiextract -C "$work" "$msi" >/dev/null
exe=$(find "$work" -name Quorvik.exe | head -n 1)
[[ -n $exe ]] || fail "Quorvik.exe does not extract"
# The PE header's machine field ([MS-PE] COFF header, after "PE\0\0").
pe=$(od -An -tu4 -j 60 -N 4 "$exe" 2>/dev/null | tr -d ' ') || true
signature=$(od -An -c -j "${pe:-0}" -N 2 "$exe" 2>/dev/null | tr -d ' ') || true
seen=$(od -An -tx2 -j $((${pe:-0} + 4)) -N 2 "$exe" 2>/dev/null | tr -d ' ') || true
[[ $signature == PE && -n $seen ]] && ((16#$seen == machine)) || fail "Quorvik.exe is not a PE program for machine $machine"
echo "$msi: $arch package of Quorvik $version into $program_files, program for machine $machine"
