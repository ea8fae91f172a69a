# Sourced by the Windows test scripts: finds Wine's 64-bit loader and server
# and quiets Wine's own diagnostics. Debian installs them outside PATH, in
# /usr/lib/wine, next to the 32-bit names that cannot run here.
for wine in wine64 /usr/lib/wine/wine64; do
  WINE64=$(command -v "$wine" 2>/dev/null) && break
done
for server in wineserver64 wineserver /usr/lib/wine/wineserver64; do
  WINESERVER=$(command -v "$server" 2>/dev/null) && break
done
if [[ -z ${WINE64:-} || -z ${WINESERVER:-} ]]; then
  echo "FAIL: Wine not found (wine64 and wineserver, looked in PATH and /usr/lib/wine)" >&2
  exit 1
fi
export WINEDEBUG=-all

# use_prefix <dir>: the prefix every later Wine command runs in. Wine wants an
# absolute path.
use_prefix() {
  WINEPREFIX=$(realpath -m "$1")
  export WINEPREFIX
}

# stop_wine: ends every process of the prefix's session and waits, bounded,
# for the server to be gone, so the next session starts clean (a server left
# from a run without a display would serve later windowed runs badly).
stop_wine() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  timeout 10 "$WINESERVER" -w >/dev/null 2>&1 || true
}
