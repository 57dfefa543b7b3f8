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
  cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF >/dev/null
  cmake --build build/host -j "$jobs" --target vantrel-pack
  cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    -DVANTREL_BUILD_TESTS=OFF >/dev/null
  cmake --build build/win -j "$jobs" --target setup pelwick
  exit 0
fi
"$root/scripts/setup-deps.sh"
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=ON >/dev/null
cmake --build build/host -j "$jobs"
cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVANTREL_BUILD_TESTS=ON >/dev/null
cmake --build build/win -j "$jobs"
