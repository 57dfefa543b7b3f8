#!/usr/bin/env bash
# A package signed with osslsigncode and a certificate made here: the signature verifies, the
# builder lists, verifies and extracts it, it installs unattended under Wine, and the uninstaller
# copy is the plain setup program again (no certificate entry, its own checksum) and removes the
# installation.
# Usage: signed_test.sh SETUP.EXE VANTREL-PACK.EXE WINEPREFIX SOURCE_DIR WORK_DIR
set -euo pipefail
setup=$1 pack=$2 prefix=$3 src=$4 work=$5

fail() { echo "FAIL: $*"; exit 1; }
win() { echo "Z:${1//\//\\}"; }
run() { "$src/scripts/wine-run.sh" "$prefix" "$@"; }

rm -rf "$work"
mkdir -p "$work/files/docs"
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Vantrel Test Signing" -addext extendedKeyUsage=codeSigning 2>/dev/null

printf 'Signwick reads signed packages.\r\n' >files/readme.txt
head -c 150001 /dev/urandom >files/docs/data.bin
cp "$setup" files/signwick.exe
printf 'Use it kindly.\n' >license.txt
cat >signwick.toml <<'EOF'
appname = "Signwick"
version = "1.0"
mainexe = "signwick.exe"
installsubfolder = "\\Signwick"
startmenufolder = "\\Tolvara\\Signwick"
license = "license.txt"
source = "files"
EOF

run "$pack" build "$(win "$work/signwick.toml")" --stub "$(win "$setup")" -o "$(win "$work/unsigned.exe")" -q ||
  fail "build"
osslsigncode sign -certs cert.pem -key key.pem -n Signwick -in unsigned.exe -out signed.exe >/dev/null ||
  fail "osslsigncode sign"
osslsigncode verify -CAfile cert.pem -in signed.exe >verify.txt 2>&1 || { cat verify.txt; fail "osslsigncode verify"; }
grep -q "Signature verification: ok" verify.txt || fail "signature not reported as verified"
[ "$(stat -c %s signed.exe)" -gt "$(stat -c %s unsigned.exe)" ] || fail "signing appended nothing"

run "$pack" list "$(win "$work/signed.exe")" >list.txt || { cat list.txt; fail "list"; }
grep -q "Signature:" list.txt || { cat list.txt; fail "list does not show the signature"; }
run "$pack" verify "$(win "$work/signed.exe")" >verify-pack.txt || { cat verify-pack.txt; fail "verify"; }
grep -q "3 of 3 files ok" verify-pack.txt || { cat verify-pack.txt; fail "verify count"; }
run "$pack" extract "$(win "$work/signed.exe")" -d "$(win "$work/out")" >/dev/null || fail "extract"
diff -r files out || fail "extracted files differ"

dest='C:\SignwickSigned'
unixdest="$prefix/drive_c/SignwickSigned"
uninstaller="$prefix/drive_c/windows/vantrelui.exe"
rm -rf "$unixdest"
rm -f "$uninstaller"
set +e
run "$work/signed.exe" /S "/D=$dest"
code=$?
set -e
[ $code -eq 0 ] || fail "signed package exited with $code"
diff -r files "$unixdest" || fail "installed files differ"

# The copy is the first stubsize bytes with the certificate entry cleared and the checksum made
# for it: exactly the unsigned setup program.
cmp "$uninstaller" "$setup" || fail "uninstaller copy differs from the setup program"

set +e
run "$uninstaller" -ui signwick.exe /S
code=$?
set -e
[ $code -eq 0 ] || fail "uninstaller exited with $code"
[ ! -e "$unixdest/readme.txt" ] || fail "uninstall left the files"
echo "signed package: ok"
