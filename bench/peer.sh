#!/usr/bin/env bash
# Peer benchmark: the same payload packed by Vantrel and by NSIS (Debian's `nsis`, zlib and lzma, solid),
# each installed unattended under one Wine prefix, the installers alternating round by round.
# Prints package size, median install time, both as ratios to NSIS-zlib, and the stub sizes, and says
# when the setup program is over its size budget.
#
# Needs scripts/build.sh first. PEER_ROUNDS sets the rounds (default 7). Work files: build/peer.
# Payload: 40 x 1 MB word text and 20 x 2 MB half noise, half zero bytes (bench/peer_payload.cpp),
# plus a main program and a readme. Every installer does the same registration work: the files, an
# uninstaller, the App Paths and Uninstall keys, a Start Menu folder with two links and a desktop link.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rounds=${PEER_ROUNDS:-7}
stub_budget=$((150 * 1024))
work="$root/build/peer"
stub="$root/build/win/app/setup.exe"
pack="$root/build/host/tools/pack/vantrel-pack"
mainexe="$root/build/win/examples/pelwick/pelwick.exe"
nsis_stubs=${NSIS_STUBS:-/usr/share/nsis/Stubs}
for need in "$stub" "$pack" "$mainexe" "$root/build/host/bench/peer_payload"; do
  [ -e "$need" ] || { echo "peer.sh: $need is missing; run scripts/build.sh first" >&2; exit 1; }
done
command -v makensis >/dev/null || { echo "peer.sh: makensis is missing (Debian package nsis)" >&2; exit 1; }

mkdir -p "$work"
payload="$work/payload"
if [ ! -f "$work/payload.complete" ]; then
  rm -rf "$payload"
  mkdir -p "$payload"
  "$root/build/host/bench/peer_payload" "$payload"
  touch "$work/payload.complete"
fi
cp "$mainexe" "$payload/peer.exe"
printf 'Peer benchmark payload.\r\n' >"$payload/readme.txt"

# ---- packages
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
  SetOutPath "$INSTDIR"
  File /r "${PAYLOAD}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\App Paths\peer.exe" "" "$INSTDIR\peer.exe"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\App Paths\peer.exe" "Path" "$INSTDIR"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\PeerBench" "DisplayName" "PeerBench"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\PeerBench" "UninstallString" '"$INSTDIR\uninstall.exe"'
  CreateDirectory "$SMPROGRAMS\PeerBench"
  CreateShortcut "$SMPROGRAMS\PeerBench\PeerBench.lnk" "$INSTDIR\peer.exe"
  CreateShortcut "$SMPROGRAMS\PeerBench\Readme.lnk" "$INSTDIR\readme.txt"
  CreateShortcut "$DESKTOP\PeerBench.lnk" "$INSTDIR\peer.exe"
SectionEnd
Section Uninstall
  Delete "$DESKTOP\PeerBench.lnk"
  RMDir /r "$SMPROGRAMS\PeerBench"
  DeleteRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\PeerBench"
  DeleteRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\App Paths\peer.exe"
  RMDir /r "$INSTDIR"
SectionEnd
NSI
for comp in zlib lzma; do
  makensis -V1 -DCOMPRESSOR=$comp -DOUT="$work/nsis-$comp.exe" -DPAYLOAD="$payload" "$work/peer.nsi"
done

cat >"$work/peer.toml" <<'TOML'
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
"$pack" build "$work/peer.toml" --stub "$stub" -o "$work/vantrel.exe" -q

# ---- installs
prefix="$work/wineprefix"
"$root/scripts/wine-prefix.sh" "$prefix"
"$root/scripts/wine-keep.sh" "$prefix"
. "$root/scripts/wine-env.sh" "$prefix"
trap '"$root/scripts/wine-stop.sh" "$prefix"' EXIT
run=(wine)
[ -n "${DISPLAY:-}" ] || run=(xvfb-run -a wine)

names=(nsis-zlib nsis-lzma vantrel)
declare -A times
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < ${#names[@]}; k++)); do
    name=${names[$(((k + r) % ${#names[@]}))]}
    target="$WINEPREFIX/drive_c/peer/$name"
    rm -rf "$target"
    start=$(date +%s.%N)
    code=0
    "${run[@]}" "$work/$name.exe" /S "/D=C:\\peer\\$name" </dev/null >/dev/null 2>&1 || code=$?
    end=$(date +%s.%N)
    if [ "$code" != 0 ]; then
      echo "peer.sh: $name exited with $code" >&2
      exit 1
    fi
    if [ "$r" = 0 ]; then
      # Every installer must have put the payload in place byte for byte.
      for f in "$payload"/*; do
        cmp -s "$f" "$target/$(basename "$f")" || { echo "peer.sh: $name installed $(basename "$f") wrongly" >&2; exit 1; }
      done
    fi
    times[$name]+="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') "
  done
done

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
size() { stat -c %s "$1"; }
zsize=$(size "$work/nsis-zlib.exe")
ztime=$(echo "${times[nsis-zlib]}" | median)
payload_bytes=$(find "$payload" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
echo "Payload: $(find "$payload" -type f | wc -l) files, $payload_bytes bytes; $rounds rounds, median install time"
echo
echo "| installer | package | size vs NSIS-zlib | install time | time vs NSIS-zlib | stub |"
echo "|---|---|---|---|---|---|"
for name in "${names[@]}"; do
  s=$(size "$work/$name.exe")
  t=$(echo "${times[$name]}" | median)
  case $name in
    nsis-zlib) st=$(size "$nsis_stubs/zlib_solid-x86-unicode") ;;
    nsis-lzma) st=$(size "$nsis_stubs/lzma_solid-x86-unicode") ;;
    vantrel) st=$(size "$stub") ;;
  esac
  awk -v n="$name" -v s="$s" -v z="$zsize" -v t="$t" -v zt="$ztime" -v st="$st" \
    'BEGIN {printf "| %s | %.1f MB | %.2fx | %.2f s | %.2fx | %.1f KiB |\n", n, s / 1e6, s / z, t, t / zt, st / 1024}'
done
echo
stubsize=$(size "$stub")
if [ "$stubsize" -le "$stub_budget" ]; then
  echo "setup.exe: $stubsize bytes, within the budget of $stub_budget bytes"
else
  echo "setup.exe: $stubsize bytes, OVER the budget of $stub_budget bytes by $((stubsize - stub_budget))"
fi
