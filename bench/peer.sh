#!/usr/bin/env bash
# Peer benchmark: the same payload packed by Vantrel and by NSIS (Debian's `nsis`, zlib and lzma, solid),
# each installed unattended under one Wine prefix, the installers alternating round by round (paired:
# every round installs each package once, in a rotating order, so a busy moment of the machine falls
# on all of them). Two payloads:
# - synthetic: 40 x 1 MB word text and 20 x 2 MB half noise, half zero bytes (bench/peer_payload.cpp);
# - real: files Debian installs on this machine: 300 of Wine's 32-bit Windows DLLs (those up to
#   500 kB, in name order), 800 package copyright texts from /usr/share/doc, 1,500 PNG icons over
#   1 kB from /usr/share/icons (scripts/setup-deps.sh installs an icon theme for them).
# Both get a main program and a readme. Every installer does the same registration work: the files,
# an uninstaller, the App Paths and Uninstall keys, a Start Menu folder with two links and a desktop
# link.
#
# Prints per payload: package size, build time, median install time with its spread (min-max), the
# ratios to NSIS-LZMA and NSIS-zlib, and the peak memory of the install process (resident, under
# Wine, so Wine's own share of some tens of MB is in every figure); then the stub sizes, and says
# when the setup program is over its size budget.
#
# Needs scripts/build.sh first. PEER_ROUNDS sets the rounds (default 7), PEER_PAYLOADS the payloads
# (default "synthetic real"), PEER_REUSE_NSIS=1 keeps the NSIS packages of an earlier run. Work
# files: build/peer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rounds=${PEER_ROUNDS:-7}
payloads=${PEER_PAYLOADS:-synthetic real}
stub_budget=$((400 * 1024))
work="$root/build/peer"
stub="$root/build/win/app/setup.exe"
pack="$root/build/host/tools/pack/vantrel-pack"
mainexe="$root/build/win/examples/pelwick/pelwick.exe"
nsis_stubs=${NSIS_STUBS:-/usr/share/nsis/Stubs}
for need in "$stub" "$pack" "$mainexe" "$root/build/host/bench/peer_payload"; do
  [ -e "$need" ] || { echo "peer.sh: $need is missing; run scripts/build.sh first" >&2; exit 1; }
done
command -v makensis >/dev/null || { echo "peer.sh: makensis is missing (Debian package nsis)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "peer.sh: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
mkdir -p "$work"

make_synthetic() {
  "$root/build/host/bench/peer_payload" "$1"
}

make_real() {
  local dir=$1 f s n=0
  mkdir -p "$dir/dlls" "$dir/docs" "$dir/icons"
  for f in $(ls /usr/lib/i386-linux-gnu/wine/i386-windows/*.dll | sort); do
    s=$(stat -c %s "$f")
    [ "$s" -le 500000 ] || continue
    cp "$f" "$dir/dlls/"
    n=$((n + 1))
    [ "$n" -lt 300 ] || break
  done
  find /usr/share/doc -name copyright | sort | sed -n 1,800p | while read -r f; do
    s=${f#/usr/share/doc/}
    cp "$f" "$dir/docs/${s%%/*}.txt"
  done
  find /usr/share/icons -name "*.png" -size +1k | sort | sed -n 1,1500p | while read -r f; do
    s=${f#/usr/share/icons/}
    cp "$f" "$dir/icons/$(echo "$s" | tr '/' '_')"
  done
}

cat >"$work/peer.nsi" <<'NSI'
Unicode true
SetCompressor /SOLID ${COMPRESSOR}
Name "PeerBench"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES\PeerBench"
RequestExecutionLevel admin
Page directory
Page instfiles
Section
  ; Registry keys of their own: an App Paths key of ours for peer.exe without our product id is
  ; another product's, which the Vantrel package rightly refuses to take over.
  SetOutPath "$INSTDIR"
  File /r "${PAYLOAD}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\App Paths\peer-nsis.exe" "" "$INSTDIR\peer.exe"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\App Paths\peer-nsis.exe" "Path" "$INSTDIR"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\PeerBenchNsis" "DisplayName" "PeerBench"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\PeerBenchNsis" "UninstallString" '"$INSTDIR\uninstall.exe"'
  CreateDirectory "$SMPROGRAMS\PeerBench"
  CreateShortcut "$SMPROGRAMS\PeerBench\PeerBench.lnk" "$INSTDIR\peer.exe"
  CreateShortcut "$SMPROGRAMS\PeerBench\Readme.lnk" "$INSTDIR\readme.txt"
  CreateShortcut "$DESKTOP\PeerBench.lnk" "$INSTDIR\peer.exe"
SectionEnd
Section Uninstall
  Delete "$DESKTOP\PeerBench.lnk"
  RMDir /r "$SMPROGRAMS\PeerBench"
  DeleteRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\PeerBenchNsis"
  DeleteRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\App Paths\peer-nsis.exe"
  RMDir /r "$INSTDIR"
SectionEnd
NSI

prefix="$work/wineprefix"
"$root/scripts/wine-prefix.sh" "$prefix"
"$root/scripts/wine-keep.sh" "$prefix"
. "$root/scripts/wine-env.sh" "$prefix"
trap '"$root/scripts/wine-stop.sh" "$prefix"' EXIT
run=(wine)
[ -n "${DISPLAY:-}" ] || run=(xvfb-run -a wine)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
lowest() { tr ' ' '\n' | sed '/^$/d' | sort -g | head -n 1; }
highest() { tr ' ' '\n' | sed '/^$/d' | sort -g | tail -n 1; }
size() { stat -c %s "$1"; }

bench_payload() {
  local kind=$1 dir="$work/$1" payload="$work/$1/payload"
  mkdir -p "$dir"
  if [ ! -f "$dir/payload.complete" ]; then
    rm -rf "$payload"
    mkdir -p "$payload"
    "make_$kind" "$payload"
    touch "$dir/payload.complete"
  fi
  cp "$mainexe" "$payload/peer.exe"
  printf 'Peer benchmark payload.\r\n' >"$payload/readme.txt"

  # ---- packages, each build timed
  declare -A build
  local comp start
  for comp in zlib lzma; do
    # PEER_REUSE_NSIS=1 keeps the NSIS packages (and build times) of an earlier run of this payload.
    if [ "${PEER_REUSE_NSIS:-0}" = 1 ] && [ -f "$dir/nsis-$comp.exe" ] && [ -f "$dir/nsis-$comp.time" ]; then
      build[nsis-$comp]=$(cat "$dir/nsis-$comp.time")
      continue
    fi
    start=$(now)
    makensis -V1 -DCOMPRESSOR=$comp -DOUT="$dir/nsis-$comp.exe" -DPAYLOAD="$payload" "$work/peer.nsi"
    build[nsis-$comp]=$(elapsed "$start" "$(now)")
    echo "${build[nsis-$comp]}" >"$dir/nsis-$comp.time"
  done
  cat >"$dir/peer.toml" <<'TOML'
appname = "PeerBench"
version = "1"
mainexe = "peer.exe"
installsubfolder = "\\PeerBench"
startmenufolder = "\\PeerBench"
source = "payload"

[[shortcut]]
target = "peer.exe"
caption = "PeerBench"

[[shortcut]]
target = "readme.txt"
caption = "Readme"
TOML
  start=$(now)
  "$pack" build "$dir/peer.toml" --stub "$stub" -o "$dir/vantrel.exe" -q
  build[vantrel]=$(elapsed "$start" "$(now)")

  # ---- installs
  local names=(nsis-zlib nsis-lzma vantrel) r k name target code
  declare -A times memory
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < ${#names[@]}; k++)); do
      name=${names[$(((k + r) % ${#names[@]}))]}
      target="$WINEPREFIX/drive_c/peer/$name"
      rm -rf "$target"
      start=$(now)
      code=0
      /usr/bin/time -f %M -o "$dir/rss" "${run[@]}" "$dir/$name.exe" /S "/D=C:\\peer\\$name" </dev/null >/dev/null 2>&1 ||
        code=$?
      times[$name]+="$(elapsed "$start" "$(now)") "
      memory[$name]+="$(tail -n 1 "$dir/rss") "
      if [ "$code" != 0 ]; then
        echo "peer.sh: $name exited with $code" >&2
        exit 1
      fi
      if [ "$r" = 0 ]; then
        # Every installer must have put the payload in place byte for byte.
        (cd "$payload" && find . -type f) | while read -r f; do
          cmp -s "$payload/$f" "$target/$f" || { echo "peer.sh: $name installed $f wrongly" >&2; exit 1; }
        done
      fi
    done
  done

  local lsize ltime zsize ztime files bytes s t
  lsize=$(size "$dir/nsis-lzma.exe")
  zsize=$(size "$dir/nsis-zlib.exe")
  ltime=$(echo "${times[nsis-lzma]}" | median)
  ztime=$(echo "${times[nsis-zlib]}" | median)
  files=$(find "$payload" -type f | wc -l)
  bytes=$(find "$payload" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
  echo "Payload $kind: $files files, $bytes bytes; $rounds rounds, median install time (min-max)"
  echo
  echo "| installer | package | size vs NSIS-LZMA | build | install time | vs NSIS-LZMA | vs NSIS-zlib | peak memory |"
  echo "|---|---|---|---|---|---|---|---|"
  for name in "${names[@]}"; do
    s=$(size "$dir/$name.exe")
    t=$(echo "${times[$name]}" | median)
    awk -v n="$name" -v s="$s" -v l="$lsize" -v b="${build[$name]}" -v t="$t" -v lo="$(echo "${times[$name]}" | lowest)" \
      -v hi="$(echo "${times[$name]}" | highest)" -v lt="$ltime" -v zt="$ztime" -v m="$(echo "${memory[$name]}" | median)" \
      'BEGIN {printf "| %s | %.1f MB | %.2fx | %.1f s | %.2f s (%.2f-%.2f) | %.2fx | %.2fx | %.0f MB |\n",
              n, s / 1e6, s / l, b, t, lo, hi, t / lt, t / zt, m / 1024}'
  done
  echo
}

for kind in $payloads; do
  bench_payload "$kind"
done

echo "Stubs: nsis-zlib $(size "$nsis_stubs/zlib_solid-x86-unicode") bytes, nsis-lzma $(size "$nsis_stubs/lzma_solid-x86-unicode") bytes"
stubsize=$(size "$stub")
if [ "$stubsize" -le "$stub_budget" ]; then
  echo "setup.exe: $stubsize bytes, within the budget of $stub_budget bytes"
else
  echo "setup.exe: $stubsize bytes, OVER the budget of $stub_budget bytes by $((stubsize - stub_budget))"
fi
