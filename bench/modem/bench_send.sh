#!/usr/bin/env bash
# Benchmark (not a test): N single-part SMS in one telmira run through modemsim answering at once,
# in seconds per SMS, next to the floor that the dialogue's own waits impose.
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

start=$(date +%s.%N)
code=0
(cd "$work/run" && ./telmira -Q -W 0 -P "$device" "$recipients" "benchmark message") || code=$?
end=$(date +%s.%N)
received=$(grep -c '"kind":"sms"' "$work/outbox.jsonl" || true)
if [ "$code" -ne 200 ] || [ "$received" -ne "$count" ]; then
  echo "run failed: exit code $code, $received of $count SMS received" >&2
  exit 1
fi

awk -v start="$start" -v end="$end" -v n="$count" 'BEGIN {
  total = end - start; per = total / n
  sum_floor = 0.5 + 5 * (0.25 + 0.1)   # reopen + per command the cluster delay and one poll period
  grid_floor = 0.5 + 5 * 0.4           # the same on the 100 ms poll grid (noticed at 300 ms, loop ends at 400 ms)
  printf "SMS sent:                    %d in %.2f s\n", n, total
  printf "seconds per SMS:             %.3f\n", per
  printf "floor (500 + 5 x (250+100)): %.3f  -> measured/floor = %.3f\n", sum_floor, per / sum_floor
  printf "floor on the poll grid:      %.3f  -> measured/floor = %.3f\n", grid_floor, per / grid_floor
}'
