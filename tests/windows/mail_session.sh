#!/usr/bin/env bash
# Runs the mail routes' test under wine64 on the caller's display (run this
# under tools/xvfb-session): the stand-in mapi32.dll beside the test is taken
# over Wine's own, and the desktop's xdg-email and xdg-open, which Wine hands
# mailto: links to, are stand-ins first on the path that append what they
# are given, a line each, to the file QUORVIK_OPENED names.
#   tools/xvfb-session tests/windows/mail_session.sh <prefix-dir> <mail_win_test.exe>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($# == 2)) || { echo "usage: $0 <prefix-dir> <mail_win_test.exe>" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in xdg-email xdg-open; do
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"$QUORVIK_OPENED"\n' >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export QUORVIK_OPENED=$work/opened
export PATH=$work/bin:$PATH
export WINEDLLOVERRIDES="mapi32=n;winemenubuilder.exe=d"
"$here/wine_run.sh" --display "$@"
