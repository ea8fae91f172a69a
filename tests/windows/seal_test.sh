#!/usr/bin/env bash
# A damaged copy of the 64-bit program under Wine, on a display of its own:
# it refuses to start with the class library's message box, which names
# the file and the damage (titled with the program's name, as its other
# boxes are), and ends with status 1 once the box is closed;
# its main window never shows. Two kinds of damage: a changed byte (in the
# settings record, so that nothing else stops the program first), and the
# seal's trailer cut off.
#   tools/xvfb-session tests/windows/seal_test.sh <Quorvik.exe> <probe.exe> <prefix-dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
source "$here/window_session.sh"

program_session "<Quorvik.exe> <probe.exe> <prefix-dir>" 3 "$@"
require_prefix wine_prefix.sh

# damage <kind> <copy>: the program copied to <copy>, damaged.
damage() {
  cp "$exe" "$2"
  case $1 in
    byte)
      # The first "Enabled" of the settings record, one letter changed.
      local at
      at=$(grep -boa 'Enabled' "$2" | head -n 1 | cut -d: -f1)
      [[ -n $at ]] || fail "no settings record in $exe"
      printf 'e' | dd of="$2" bs=1 seek="$at" conv=notrunc status=none ;;
    trailer)
      truncate -s -24 "$2" ;;
  esac
}

for kind in byte trailer; do
  echo "--- damage: $kind"
  copy=$work/$kind/Quorvik.exe
  mkdir -p "$(dirname "$copy")"
  damage "$kind" "$copy"
  (cd "$(dirname "$copy")" && exec "$WINE64" "$copy") >"$work/quorvik.log" 2>&1 &
  pid=$!
  ask wait-window '#32770' Quorvik 60000
  box=$(field hwnd)
  ask children "$box"
  text=$(sed -n 's/.* class Static .* text //p' <<<"$answer" | grep . | tail -n 1)
  # Wine names the file by its Windows path: Z: and the Unix path.
  expect "the box's text" \
    "Z:${copy//\//\\} is corrupt: its content does not match the checksum written when it was built." "$text"
  grep -q '&OK\|OK' <<<"$(sed -n 's/.* class Button .* text //p' <<<"$answer")" || fail "no OK button: $answer"
  if timeout 60 "$WINE64" "$probe_exe" wait-window TForm Quorvik 500 >/dev/null 2>&1; then
    fail "the main window showed"
  fi
  ask close "$box" 10000
  status=0
  wait "$pid" || status=$?
  pid=
  expect "exit status" 1 "$status"
done
echo "PASS: a damaged program is refused with its box and status 1"
