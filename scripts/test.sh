#!/usr/bin/env bash
# Runs every test: the unit and end-to-end tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# the Windows programs (a mingw-w64 cross build) under Wine, and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== portable code: no system header, includes in the layer order, sources formatted"
scripts/check-portable.sh
scripts/check-layers.sh
scripts/check-format.sh
scripts/check-man.sh

echo "== the Windows programs: a cross build with mingw-w64 (i686) into build-win32/bin"
cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
      -DCMAKE_BUILD_TYPE=Release -DTELMIRA_TESTS=OFF >/dev/null
cmake --build build-win32 -j"$jobs"

echo "== a private Wine prefix for this run"
wineprefix=$PWD/build-test/wineprefix
rm -rf "$wineprefix"
scripts/wine-prefix.sh "$wineprefix" >/dev/null
trap 'scripts/wine-prefix.sh "$wineprefix" stop' EXIT

echo "== tests (ASan + UBSan; the Windows programs under Wine)"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTELMIRA_SANITIZE=ON \
      -DTELMIRA_WIN32_BIN_DIR="$PWD/build-win32/bin" -DTELMIRA_WINEPREFIX="$wineprefix" >/dev/null
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs" --timeout 300

echo "== the Debian package, checked by lintian"
scripts/package.sh

echo "== the Windows installer and zip, from the cross build"
scripts/package-windows.sh --build-dir build-win32

echo "== fuzz targets (${FUZZ_SECONDS:-60} s each)"
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
