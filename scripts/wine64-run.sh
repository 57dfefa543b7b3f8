#!/usr/bin/env bash
# Runs a Windows program in a 64-bit Wine prefix of the build tree, without a display, and stops
# that prefix's wineserver afterwards: wine64-run.sh PREFIX PROGRAM [ARGS...]
# The 32-bit setup program sees there what it sees on 64-bit Windows (Program Files (x86), WOW64).
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh" "$1"
export WINEARCH=win64
shift
if [ ! -f "$WINEPREFIX/.vantrel-ready" ]; then
  mkdir -p "$WINEPREFIX"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.vantrel-ready" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    touch "$WINEPREFIX/.vantrel-ready"
  fi
  flock -u 9
fi
unset DISPLAY WAYLAND_DISPLAY
wine "$@"
code=$?
wineserver -k 2>/dev/null
exit $code
