#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing Vantrel.
# Idempotent: when everything is present it installs nothing.
# setup-deps.sh --example: only what building the builder, the setup program and the example and
# installing the example under Wine need (scripts/run-example.sh).
set -euo pipefail
mode=${1:-all}

need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

packages=(cmake ninja-build g++ libtomlplusplus-dev libcli11-dev nettle-dev pkg-config
          g++-mingw-w64-i686-posix mingw-w64-tools binutils-mingw-w64-i686
          libz-mingw-w64-dev zlib1g-dev lzma-dev libssl-dev wine wine32:i386 xvfb xauth)
if [ "$mode" != --example ]; then
  # Tests, fuzzing and benchmarks; the peer benchmark's real payload takes its icons from an icon
  # theme and its memory figures from GNU time.
  packages+=(clang googletest libgtest-dev libbenchmark-dev libclang-rt-dev python3-yaml nsis osslsigncode
             openssl wine64 imagemagick gnome-icon-theme time)
fi

# One query for all of them: the main job runs this every time.
# A name without architecture means the machine's own (or an architecture-independent package).
native=$(dpkg --print-architecture)
declare -A installed=()
while read -r name arch want ok state; do
  [ "$ok" = ok ] && [ "$state" = installed ] || continue
  installed[$name:$arch]=1
  if [ "$arch" = "$native" ] || [ "$arch" = all ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Architecture} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ "$need_i386" = 1 ] || [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
  [ "$need_i386" = 1 ] && $sudo_cmd dpkg --add-architecture i386
  echo "setup-deps: installing ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
