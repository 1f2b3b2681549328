#!/usr/bin/env bash
# Builds the programs into build/bin (optimised, no sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELMIRA_TESTS=OFF -DTELMIRA_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
# The Windows programs (telmira.exe ...) into build-win32/bin, when the mingw-w64 cross compiler is
# there (scripts/install-deps.sh installs it).
if command -v i686-w64-mingw32-g++-posix >/dev/null; then
  cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
        -DCMAKE_BUILD_TYPE=Release -DTELMIRA_TESTS=OFF -DTELMIRA_WERROR=ON >/dev/null
  cmake --build build-win32 -j"$(nproc)"
fi
