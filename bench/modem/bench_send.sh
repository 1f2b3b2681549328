#!/usr/bin/env bash
# Benchmark (not a test): N single-part SMS in one telmira run through modemsim answering at once,
# in seconds per SMS, next to the floor that the dialogue's own waits impose; then the same with the
# Windows build (telmira.exe under Wine on COM5, linked to a fresh modemsim's pseudo-terminal) when
# build-win32/bin/telmira.exe and Wine are there.
#
#   bench/modem/bench_send.sh [N] [BUILD_DIR]     (defaults: 10, build; builds it when missing)
#
# Each SMS reopens the port (close, open, 500 ms, process messages) and sends five commands (ATZ,
# ATE0, AT+CMGF=0, AT+CMGS=<n>, the PDU). Each answer is a cluster that closes 250 ms after its
# first byte; SendCommand notices it at its next 100 ms poll and then still sleeps out that poll.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
count=${1:-10}
build=${2:-build}
if [ ! -x "$build/bin/telmira" ] || [ ! -x "$build/bin/modemsim" ]; then
  scripts/build.sh >/dev/null
  build=build
fi

. scripts/modemsim-session.sh
modemsim_session "$root/$build/bin"
modemsim_start

recipients=""
for i in $(seq 1 "$count"); do
  recipients+="${recipients:+,}+7926$(printf '%07d' "$i")"
done

# run_bench LABEL OUTBOX COMMAND...: one timed run that must send all N messages.
run_bench() {
  label=$1
  outbox=$2
  shift 2
  start=$(date +%s.%N)
  code=0
  (cd "$work/run" && "$@" -Q -W 0 -P "$port" "$recipients" "benchmark message") || code=$?
  end=$(date +%s.%N)
  received=$(grep -c '"kind":"sms"' "$outbox" || true)
  if [ "$code" -ne 200 ] || [ "$received" -ne "$count" ]; then
    echo "$label run failed: exit code $code, $received of $count SMS received" >&2
    exit 1
  fi
  awk -v label="$label" -v start="$start" -v end="$end" -v n="$count" 'BEGIN {
    total = end - start; per = total / n
    sum_floor = 0.5 + 5 * (0.25 + 0.1)   # reopen + per command the cluster delay and one poll period
    grid_floor = 0.5 + 5 * 0.4           # the same on the 100 ms poll grid (noticed at 300 ms, loop ends at 400 ms)
    printf "== %s\n", label
    printf "SMS sent:                    %d in %.2f s\n", n, total
    printf "seconds per SMS:             %.3f\n", per
    printf "floor (500 + 5 x (250+100)): %.3f  -> measured/floor = %.3f\n", sum_floor, per / sum_floor
    printf "floor on the poll grid:      %.3f  -> measured/floor = %.3f\n", grid_floor, per / grid_floor
  }'
}

port=$device
run_bench "native telmira" "$work/outbox.jsonl" ./telmira

win32_exe=$root/build-win32/bin/telmira.exe
if [ -f "$win32_exe" ] && command -v wine >/dev/null; then
  # A private prefix (about 10 s to make, once per benchmark run) and a second modemsim.
  prefix=$work/wineprefix
  # The server keeps the output it was started with: its messages at the end stay out of the report.
  "$root/scripts/wine-prefix.sh" "$prefix" >/dev/null 2>&1
  export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  trap 'wineserver -k 2>/dev/null || true; modemsim_session_end' EXIT
  cp "$win32_exe" "$work/run/telmira.exe"
  "$modemsim_bin/modemsim" --outbox "$work/outbox-win32.jsonl" >"$work/modemsim-win32.out" 2>&1 &
  win32_modem=$!
  for _ in $(seq 1 100); do
    win32_device=$(head -n 1 "$work/modemsim-win32.out" 2>/dev/null || true)
    [ -n "$win32_device" ] && break
    sleep 0.1
  done
  ln -sf "$win32_device" "$prefix/dosdevices/com5"
  port=COM5
  run_bench "telmira.exe under Wine" "$work/outbox-win32.jsonl" wine ./telmira.exe
  kill -TERM "$win32_modem" 2>/dev/null || true
  wait "$win32_modem" 2>/dev/null || true
else
  echo "(no build-win32/bin/telmira.exe or no Wine: the Windows build is not measured)"
fi
