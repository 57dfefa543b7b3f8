#!/usr/bin/env bash
# Creates the Wine prefix once (wine-prefix.sh PREFIX); later calls return at once.
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh" "$1"
[ -f "$WINEPREFIX/.vantrel-ready" ] && exit 0
mkdir -p "$WINEPREFIX"
# Serialise first-time creation between parallel test runs.
exec 9>"$WINEPREFIX.lock"
flock 9
[ -f "$WINEPREFIX/.vantrel-ready" ] && exit 0
wineboot -i >/dev/null 2>&1 || true
wineserver -w
touch "$WINEPREFIX/.vantrel-ready"
