#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for a few seconds from seed
# inputs; any crash, sanitizer report or mismatch fails the run. FUZZ_SECONDS sets the time per target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_FUZZ=ON >/dev/null
cmake --build build/fuzz --target lzdecode_fuzz lzroundtrip_fuzz package_fuzz setupread_fuzz inflate_fuzz solidgroups_fuzz fuzz_seeds
work=build/fuzz/run
rm -rf "$work"
mkdir -p "$work/corpus"
build/fuzz/fuzz/fuzz_seeds "$work/seeds"
for target in lzdecode lzroundtrip package setupread inflate solidgroups; do
  mkdir -p "$work/corpus/$target"
  maxlen=200000
  [ "$target" = lzdecode ] && maxlen=65540  # bit length and one full block
  [ "$target" = lzroundtrip ] && maxlen=65536
  [ "$target" = inflate ] && maxlen=65538  # expected size and one full block
  seeds="$work/seeds/$target"
  [ "$target" = setupread ] && seeds="$work/seeds/package"  # whole packages, like the builder's reader
  [ "$target" = solidgroups ] && seeds="$work/seeds/solid"
  [ "$target" = solidgroups ] && maxlen=400000
  echo "fuzzing $target for ${seconds}s"
  build/fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -max_len="$maxlen" -rss_limit_mb=1024 \
      -artifact_prefix="$work/" "$work/corpus/$target" "$seeds" 2>"$work/$target.log" || {
    tail -40 "$work/$target.log"
    echo "fuzz: $target failed; the input is in $work/"
    exit 1
  }
  tail -1 "$work/$target.log"
done
