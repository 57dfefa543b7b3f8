#!/usr/bin/env bash
# The main job: builds the bundled example into a package and installs it under Wine.
# With a display the install wizard opens; without one the package installs unattended under Xvfb
# and the installed files and registry record are listed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup-deps.sh" --example

out="$root/build/example"
mkdir -p "$out"
# The Wine prefix is created while the programs build: its creation spends much of its time waiting.
prefix="$out/wineprefix"
"$root/scripts/wine-prefix.sh" "$prefix" &
prefix_job=$!
trap 'wait "$prefix_job" 2>/dev/null' EXIT
"$root/scripts/build.sh" --example

package="$out/pelwick-setup.exe"
pack="$root/build/host/tools/pack/vantrel-pack"
"$pack" build examples/pelwick/pelwick.toml --stub build/win/app/setup.exe \
  --add build/win/examples/pelwick/pelwick.exe -o "$package"
"$pack" list "$package"

wait "$prefix_job"
"$root/scripts/wine-keep.sh" "$prefix"
. "$root/scripts/wine-env.sh" "$prefix"
trap '"$root/scripts/wine-stop.sh" "$prefix"' EXIT

if [ -n "${DISPLAY:-}" ] && [ "${VANTREL_UNATTENDED:-0}" != 1 ]; then
  echo "== starting the install wizard"
  wine "$package"
else
  echo "== no display: installing unattended under Xvfb"
  code=0
  xvfb-run -a wine "$package" /S || code=$?
  echo "setup exit code: $code"
  folder=$(find "$WINEPREFIX/drive_c" -maxdepth 3 -type d -name Pelwick -path '*Program Files*' | head -n 1)
  echo "== installed into: $folder"
  [ -n "$folder" ] && (cd "$folder" && find . -type f | sort)
  echo "== registry record"
  wine reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\pelwick.exe' 2>/dev/null | tr -d '\r'
  exit "$code"
fi
