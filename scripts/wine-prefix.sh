#!/usr/bin/env bash
# Creates a private 32-bit Wine prefix in DIR (once: an existing prefix is kept) and leaves its
# wineserver running persistently, so that every Windows program of a test run starts warm.
#   scripts/wine-prefix.sh DIR        create (if needed) and start the server
#   scripts/wine-prefix.sh DIR stop   end the server of that prefix
set -euo pipefail
dir=${1:?usage: wine-prefix.sh DIR [stop]}
export WINEPREFIX=$(realpath -m "$dir") WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installers: nothing of ours needs them and they would ask on a display.
export WINEDLLOVERRIDES="mscoree=;mshtml="
if [ "${2:-}" = stop ]; then
  wineserver -k 2>/dev/null || true
  exit 0
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
fi
# Kept running until "stop" (or the end of the test run), so that no program pays the cold start.
# Its output goes nowhere: when it ends it lists every object it still holds on standard error,
# which would otherwise fill the log of the run.
wineserver -p </dev/null >/dev/null 2>&1
echo "$WINEPREFIX"
