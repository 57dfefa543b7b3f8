#!/usr/bin/env bash
# Stops the wineserver of this build tree's prefix only: wine-stop.sh PREFIX
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh" "$1"
[ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
exit 0
