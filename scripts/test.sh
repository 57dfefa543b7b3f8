#!/usr/bin/env bash
# Builds everything and runs every test: host tests natively, Windows tests under Wine and Xvfb.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/build.sh" || exit 1

status=0
echo "== host tests"
(cd build/host && ctest --output-on-failure -j "$(nproc)") || status=1

echo "== host tests under the address and undefined-behaviour sanitizers"
cmake -S . -B build/host-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON >/dev/null &&
  cmake --build build/host-asan -j "$(nproc)" >/dev/null &&
  (cd build/host-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j "$(nproc)") || status=1

prefix="$root/build/win/wineprefix"
"$root/scripts/wine-prefix.sh" "$prefix"
"$root/scripts/wine-keep.sh" "$prefix"
echo "== Windows tests (Wine)"
# A test program that fails is run once more: Wine now and then ends a program that passed every test
# with a crash in its own process teardown. A failure that comes back both times still fails the run,
# and the first failure's output stays in the log.
(cd build/win && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j 2 --timeout 900 \
  --repeat until-pass:2) ||
  status=1
"$root/scripts/wine-stop.sh" "$prefix"

echo "== fuzzing (short)"
"$root/scripts/fuzz.sh" || status=1

exit $status
