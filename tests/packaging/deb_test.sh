#!/usr/bin/env bash
# The Debian package as a user has it: installed with apt-get into THIS
# machine, as root, run from /usr/bin on the X display it is given (a
# private Xvfb, see tools/xvfb-session) by an ordinary user, for whom
# /usr/bin is not writable, and removed again. CI machines are thrown away
# after a run, so the test needs no chroot of its own; a quorvik package
# installed before is purged first, and the package is purged however the
# test ends.
#   tools/xvfb-session tests/packaging/deb_test.sh <quorvik_version_amd64.deb>
# Checks: the package holds every file the program needs and names the
# libraries it loads at run time; the installed program is stripped with its
# debug data kept; it shows its window and F1 opens the help book from
# /usr/share/quorvik/help; a fatal signal leaves its report in the user's
# state folder and shows the box; apt-get purge leaves no file behind.
# Prints the install and remove times.
set -euo pipefail
(($# == 1)) || { echo "usage: $0 <quorvik_version_amd64.deb>" >&2; exit 2; }
deb=$(realpath "$1")
work=$(mktemp -d)
chmod 755 "$work"
pid=
user=nobody
uid=$(id -u "$user")
home=$work/home
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  # The crash box and the clipboard keeper it leaves, known by the home
  # folder this test gave them.
  local p
  for p in $(pgrep -u "$uid" 2>/dev/null); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "HOME=$home" && kill "$p" 2>/dev/null
  done
  # The package goes however the test ends.
  if dpkg-query -W -f='${Status}' quorvik 2>/dev/null | grep -q '^install ok'; then
    apt-get purge -y -qq quorvik >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  cat "$work/out.log" 2>/dev/null || true
  exit 1
}
[[ $(id -u) == 0 ]] || fail "installs the package into this machine: run as root"
[[ -n ${DISPLAY:-} ]] || fail "no DISPLAY: run under tools/xvfb-session"
ms() { date +%s%3N; }

# What the package holds and needs, before anything is installed.
expected=(
  /usr/bin/Quorvik
  /usr/bin/quorvik-crashhelper
  /usr/bin/quorvik-crashbox
  /usr/share/quorvik/help/Quorvik.chm
  /usr/share/quorvik/help/VIEWHLP.CHM
  /usr/share/applications/io.quorvik.Quorvik.desktop
  /usr/share/metainfo/io.quorvik.Quorvik.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/io.quorvik.Quorvik.svg
  /usr/share/icons/hicolor/64x64/apps/io.quorvik.Quorvik.png
  /usr/share/doc/quorvik/copyright
  /usr/share/man/man1/Quorvik.1.gz
)
contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')
for file in "${expected[@]}"; do
  grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done
# Worked out from the binaries (Qt, elfutils), and the two that are loaded
# at run time.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libdw1 libcapstone4 libcurl4; do
  grep -Eq "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends does not name $library: $depends"
done
echo "package: ${#expected[@]} files checked, depends on $depends"

export DEBIAN_FRONTEND=noninteractive
if dpkg-query -W -f='${Status}' quorvik 2>/dev/null | grep -q installed; then
  apt-get purge -y -qq quorvik >/dev/null
fi
start=$(ms)
apt-get install -y -qq "$deb" >"$work/out.log" 2>&1 || fail "apt-get install $deb failed"
echo "installed in $(($(ms) - start)) ms"
dpkg -L quorvik >"$work/files"

# Stripped of symbols and DWARF; the crash reporter's own debug data stays.
sections=$(readelf -S -W /usr/bin/Quorvik)
grep -q ' \.symtab ' <<<"$sections" && fail "/usr/bin/Quorvik is not stripped"
grep -q ' \.debug_info ' <<<"$sections" && fail "/usr/bin/Quorvik keeps its DWARF"
grep -q ' \.quorvik_debug ' <<<"$sections" || fail "/usr/bin/Quorvik lost its debug data for reports"

# An ordinary user with a home of their own, in which the program starts.
mkdir -p "$home/run"
chmod 700 "$home/run"
chown -R "$uid:$(id -g "$user")" "$home"
as_user=(setpriv --reuid="$uid" --regid="$(id -g "$user")" --clear-groups
  env -i HOME="$home" XDG_RUNTIME_DIR="$home/run" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin)
# setpriv and env each replace themselves with the next program: $pid is
# the program's.
(cd "$home" && exec "${as_user[@]}" /usr/bin/Quorvik) >"$work/out.log" 2>&1 &
pid=$!
main=$(timeout 30 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^Quorvik$' | head -n 1) ||
  fail "the installed program shows no window titled Quorvik"
echo "window $main of /usr/bin/Quorvik (process $pid, user $user)"

# F1 in the list opens the book at the main window's topic; the book is
# found in the installed help folder.
sleep 0.3
xdotool mousemove --window "$main" 60 100 click 1
xdotool key --window "$main" F1
timeout 15 xdotool search --sync --onlyvisible --name '^Quorvik Help - The Quorvik window$' >/dev/null ||
  fail "F1 opened no help viewer at the main window's topic"
echo "F1 opened the help book"

# A fatal signal: /usr/bin is not the user's to write, so the report goes to
# the user's state folder, and the helper's box shows.
report=$home/.local/state/Quorvik/bugreport.txt
kill -SEGV "$pid"
status=0
wait "$pid" 2>/dev/null || status=$?
pid=
((status == 128 + 11)) || fail "exit status $status, want death by SIGSEGV"
[[ -f $report ]] || fail "no report at $report"
[[ ! -e /usr/bin/bugreport.txt ]] || fail "a report landed in /usr/bin"
[[ $(stat -c %u "$report") == "$uid" ]] || fail "$report is not the user's"
grep -q '^exception class    : EAccessViolation$' "$report" || fail "the report names no access violation"
# The debug data kept in the stripped program names the program's own lines.
grep -q " Quorvik  main  .*Quorvik.cpp:[0-9]" "$report" || fail "the report does not name main in Quorvik.cpp"
box=
for _ in $(seq 200); do
  for w in $(xdotool search --onlyvisible --name '^Quorvik$' 2>/dev/null); do
    p=$(xdotool getwindowpid "$w" 2>/dev/null) || continue
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == quorvik-crashbo* ]] && { box=$w; break 2; }
  done
  sleep 0.1
done
[[ -n $box ]] || fail "no crash box"
echo "SIGSEGV: report in $report, box $box"

# Removed and purged: no file of the package stays, nor a folder that no
# other package holds.
start=$(ms)
apt-get purge -y -qq quorvik >>"$work/out.log" 2>&1 || fail "apt-get purge quorvik failed"
echo "removed in $(($(ms) - start)) ms"
while read -r path; do
  [[ $path == /. ]] && continue
  [[ -e $path || -L $path ]] || continue
  [[ -d $path && ! -L $path ]] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
  fail "$path is left after the package was removed"
done <"$work/files"
echo "PASS"
