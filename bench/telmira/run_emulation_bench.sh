#!/bin/bash
# Benchmark of whole TELMIRA runs in emulation (-E): one recipient, and 100 recipients, each run a
# fresh process in its own folders. Reports wall time and peak memory from /usr/bin/time -v.
#
#   bench/telmira/run_emulation_bench.sh [path/to/telmira] [repetitions]
set -euo pipefail
program=${1:-build/bin/telmira}
reps=${2:-10}
program=$(realpath "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/run" "$work/config"
cp "$program" "$work/bin/telmira"
recipients=$(python3 -c "print(','.join('+7926%07d' % i for i in range(100)))")

measure() {
  local label=$1
  shift
  local total=0 peak=0
  for _ in $(seq "$reps"); do
    rm -f "$work/run/OUT.TXT"
    # /usr/bin/time reports wall time in centiseconds only, so the wall time is taken around it.
    local start end wall rss
    start=$(date +%s%N)
    (cd "$work/run" && XDG_CONFIG_HOME="$work/config" /usr/bin/time -v "$work/bin/telmira" -Q -E out.txt "$@" \
      > /dev/null 2> "$work/time.txt") || true
    end=$(date +%s%N)
    wall=$(echo "($end - $start) / 1000000000" | bc -l)
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    total=$(echo "$total + $wall" | bc -l)
    if [ "$rss" -gt "$peak" ]; then peak=$rss; fi
  done
  local sent
  sent=$(grep -o 'AT+CMGS=' "$work/run/OUT.TXT" | wc -l)
  printf '%-16s %3d SMS, mean wall %.4f s over %d runs, peak RSS %d KiB\n' "$label" "$sent" "$(echo "$total / $reps" | bc -l)" \
    "$reps" "$peak"
}

measure "1 recipient" +79261234567 hello
measure "100 recipients" "$recipients" hello
