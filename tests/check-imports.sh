#!/usr/bin/env bash
# Fails when an executable imports a DLL that Windows might take from the program's own folder.
# Only libraries that the system always maps from its own folder may be imported statically;
# everything else is loaded at run time by its system-folder path.
set -euo pipefail
allowed="kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll msvcrt.dll"
status=0
for exe in "$@"; do
  imports=$(i686-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
  [ -n "$imports" ] || { echo "$exe: no import table found"; status=1; continue; }
  for dll in $imports; do
    case " $allowed " in
      *" $dll "*) ;;
      *) echo "$exe imports $dll, which may be loaded from the program's folder"; status=1 ;;
    esac
  done
  echo "$exe imports: $(echo $imports)"
done
exit $status
