#!/usr/bin/env bash
# Configures and builds both trees: build/host (native) and build/win (i686 Windows).
# build.sh --example: only the builder, the setup program and the example, with the packages they
# need (scripts/run-example.sh); the trees are configured without tests, so a later full build
# configures them again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
if [ "${1:-}" = --example ]; then
  "$root/scripts/setup-deps.sh" --example
  # The two trees build side by side: each has long stretches that keep only one core busy (the
  # Windows tree's precompiled header first, the builder's few large files).
  (cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF >/dev/null &&
    NINJA_STATUS="[host %f/%t] " cmake --build build/host -j "$jobs" --target vantrel-pack) &
  host=$!
  win_status=0
  { cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
      -DVANTREL_BUILD_TESTS=OFF >/dev/null &&
    NINJA_STATUS="[win %f/%t] " cmake --build build/win -j "$jobs" --target setup pelwick; } || win_status=$?
  host_status=0
  wait "$host" || host_status=$?
  [ "$win_status" = 0 ] && [ "$host_status" = 0 ]
  exit
fi
"$root/scripts/setup-deps.sh"
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=ON >/dev/null
cmake --build build/host -j "$jobs"
cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVANTREL_BUILD_TESTS=ON >/dev/null
cmake --build build/win -j "$jobs"
