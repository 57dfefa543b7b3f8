#!/usr/bin/env bash
# Runs a Windows program in the build tree's own Wine prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
set -e
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh" "$1"
shift
"$here/wine-prefix.sh" "$WINEPREFIX"
exec wine "$@"
