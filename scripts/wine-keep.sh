#!/usr/bin/env bash
# Keeps the prefix's wineserver running until wine-stop.sh (wine-keep.sh PREFIX). A server that
# shuts down when idle can drop a program starting at that moment, between two test programs.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh" "$1"
wineserver -p
