#!/usr/bin/env bash
# Keeps the prefix's wineserver and its services running until wine-stop.sh (wine-keep.sh PREFIX).
# A server that shuts down when idle can drop a program starting at that moment, between two test
# programs. The services start here, with no terminal or pipe of a test: a service that inherited a
# test's output would keep it open, and the test runner would wait on it for ever.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh" "$1"
wineserver -p
wine cmd.exe /c exit </dev/null >/dev/null 2>&1
exit 0
