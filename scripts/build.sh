#!/usr/bin/env bash
# Builds the programs into build/bin (optimised, no sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELMIRA_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
