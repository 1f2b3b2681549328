#!/usr/bin/env bash
# Builds the Windows deliverables from the mingw-w64 cross build: an MSI made with wixl (msitools)
# and a zip of the same files, each with a short Windows readme (CR LF). The test tools of the
# build (sms_client.exe, telmira-regdump.exe, ...) stay out.
#
#   scripts/package-windows.sh [--build-dir DIR] [--out DIR] [--version A.B.C.D]
#
# Without --build-dir it makes an optimised cross build in build-win32/; with it, it packages
# that build's bin/ as it is. --version stamps the packages with another version than the
# project's (the upgrade tests make a later one). Prints the paths of the .msi and the .zip.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=""
out=$root/dist
version=$(sed -n 's/^project(telmira VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    *) echo "usage: scripts/package-windows.sh [--build-dir DIR] [--out DIR] [--version A.B.C.D]" >&2
       exit 2 ;;
  esac
done
for tool in wixl msibuild zip; do
  command -v "$tool" >/dev/null || { echo "package-windows: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

if [ -z "$build" ]; then
  build=$root/build-win32
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
        -DCMAKE_BUILD_TYPE=Release -DTELMIRA_TESTS=OFF >/dev/null
  cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null
fi
bin=$(cd "$build/bin" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
files=(telmira.exe telmira.INI gantrel.exe SMS.dll DeviceLink.dll README.txt)
for program in telmira.exe gantrel.exe SMS.dll DeviceLink.dll; do
  [ -f "$bin/$program" ] || { echo "package-windows: $bin/$program is missing" >&2; exit 1; }
  cp "$bin/$program" "$stage/"
done
cp packaging/windows/telmira.INI "$stage/"
# The readme with CR LF line ends, as Notepad shows it.
sed 's/\r$//; s/$/\r/' packaging/windows/README.txt >"$stage/README.txt"

msi=$out/telmira-$version.msi
zipfile=$out/telmira-$version-win32.zip
rm -f "$msi" "$zipfile"
# Windows Installer versions have three fields that count for upgrades; the fourth is kept for show.
# wixl reads the sources relative to the folder it runs in.
(cd "$stage" && wixl -a x86 -D Version="$version" -D SourceDir=. -o "$msi" "$root/packaging/windows/telmira.wxs")
# What wixl cannot say (msitools 0.101), set in the package's tables: the old version is removed
# only after the new one is installed, so that the components both share (same GUIDs) and the
# user's telmira.INI stay; telmira.INI is never overwritten (msidbComponentAttributesNeverOverwrite);
# the class key's empty subkey Programmable is made on install and removed on uninstall ("*"); the
# Orvanta folder goes on uninstall when it is empty.
msibuild "$msi" -q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 6650 WHERE \`Action\` = 'RemoveExistingProducts'"
msibuild "$msi" -q "UPDATE \`Component\` SET \`Attributes\` = 128 WHERE \`Component\` = 'TelmiraIni'"
msibuild "$msi" -q "INSERT INTO \`Registry\` (\`Registry\`, \`Root\`, \`Key\`, \`Name\`, \`Component_\`) VALUES ('regSmsProgrammable', 0, 'CLSID\\{65211C1E-A2FE-472E-A7A4-79819930272C}\\Programmable', '*', 'SmsDll')"
msibuild "$msi" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`DirProperty\`, \`InstallMode\`) VALUES ('RemoveOrvantaFolder', 'TelmiraExe', 'OrvantaFolder', 2)"
(cd "$stage" && zip -q -X "$zipfile" "${files[@]}")
echo "$msi"
echo "$zipfile"
