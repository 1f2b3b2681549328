#!/usr/bin/env bash
# Runs every test: the unit and end-to-end tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# the cross build of the portable code for Windows, and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== tests (ASan + UBSan)"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTELMIRA_SANITIZE=ON >/dev/null
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs" --timeout 300

echo "== portable code: no system header, sources formatted, a cross build with mingw-w64 (i686)"
scripts/check-portable.sh
scripts/check-format.sh
cmake -S . -B build-mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
      -DTELMIRA_PORTABLE_ONLY=ON -DTELMIRA_TESTS=OFF >/dev/null
cmake --build build-mingw -j"$jobs"

echo "== fuzz targets (${FUZZ_SECONDS:-60} s each)"
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
