#!/usr/bin/env bash
# Benchmark (not a test): telmira -FA against modemsim, as whole processes, natively and (when a
# Windows build and Wine are there) telmira.exe under Wine on COM5.
#
#   bench/telmira/fast_floor_bench.sh [ROUNDS] [BUILD_DIR] [WIN32_BIN_DIR]
#                                     (defaults: 5, build-test, build-win32/bin)
#   FLOOR_CASES="10 100" (the default) chooses the numbers of recipients on the realistic modem.
#
# On modemsim --realistic (115200 bit/s paced, 30 ms before every answer, 1.5 s network time
# before +CMGS) it runs 10 and 100 recipients and prints the median time next to two floors:
#   - the floor of the dialogue a run sends when every SMS prepares the modem again (ATZ, ATE0,
#     AT+CMGF=0, AT+CMGS, PDU for each SMS);
#   - the floor of the shortest dialogue that does the same work: the preparation once (with the
#     ESC byte that clears a pending prompt), then AT+CMGS and the PDU for each SMS.
# A floor is the simulator's delays plus every byte's time on the line, both ways.
# On modemsim answering at once it prints the time from the process start (execve) to the first
# byte written to the line and to the first command (the ESC that begins a fast run goes in one
# write with it): from strace timestamps (strace's own cost included, so an upper bound), and
# from first_command_probe.c without a tracer (a launcher reads the clock just before execve, a
# preloaded write() reads it at the first command). Each as min / median / max of ROUNDS runs
# (at least 11 for the probe).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
rounds=${1:-5}
build=${2:-build-test}
win32=${3:-build-win32/bin}
bin="$root/$build/bin"
. scripts/modemsim-session.sh
modemsim_session "$bin"

wine_ok=0
if [ -f "$root/$win32/telmira.exe" ] && command -v wine >/dev/null; then
  wine_ok=1
  export WINEPREFIX=${WINEPREFIX:-$root/$build/wineprefix} WINEDEBUG=-all
  [ -d "$WINEPREFIX/dosdevices" ] || scripts/wine-prefix.sh "$WINEPREFIX" >/dev/null
  cp "$root/$win32/telmira.exe" "$work/run/telmira.exe"
fi

modemsim_start_as real --realistic
modemsim_start_as instant

numbers() {  # numbers N: a numbers file of N recipients
  local file="$work/run/numbers$1.txt"
  for i in $(seq 1 "$1"); do printf '+7926%06d\r\n' "$i"; done >"$file"
  echo "$file"
}

# run_one BUILD DEVICE NUMBERS_FILE: one run, its wall time in seconds on standard output.
run_one() {
  local which=$1 dev=$2 file=$3 start end
  start=$(date +%s.%N)
  if [ "$which" = wine ]; then
    ln -sfn "$dev" "$WINEPREFIX/dosdevices/com5"
    (cd "$work/run" && wine telmira.exe -FA -Q -W 600 -P COM5 "Z:${file//\//\\}" hello) \
      >/dev/null 2>&1 || true
  else
    (cd "$work/run" && ./telmira -FA -Q -W 600 -P "$dev" "$file" hello) >/dev/null 2>&1 || true
  fi
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() {  # min / median / max of the numbers on standard input
  sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f / %.3f / %.3f", v[1], m, v[NR] }'
}

# Bytes of the dialogue (10 bits each at 115200 bit/s): the preparation sends "ATZ\r", "ATE0\r"
# and "AT+CMGF=0\r" (19 bytes) and gets OK, the echo of ATE0 with OK (ATZ turned the echo on)
# and OK (23 bytes); each SMS sends "AT+CMGS=19\r" and the 40 hex digits with Ctrl-Z (52 bytes)
# and gets the prompt (4) and +CMGS: <n> with OK (18 to 20 bytes by the digits of <n>; 19 taken).
floors() {  # floors N: "per-SMS-preparation shortest" floors in seconds
  awk -v n="$1" 'BEGIN {
    byte = 10 / 115200
    prep = 3 * 0.030 + (19 + 23) * byte
    sms = 2 * 0.030 + 1.5 + (52 + 4 + 19) * byte
    printf "%.4f %.4f\n", n * (prep + sms), 1 * byte + prep + n * sms }'
}

builds=(native)
[ "$wine_ok" = 1 ] && builds+=(wine)
printf "%-7s %-9s %-26s %10s %10s %12s %12s\n" build case "min / median / max s" "floor A s" "floor B s" "median / A" "median / B"
for which in "${builds[@]}"; do
  for n in ${FLOOR_CASES:-10 100}; do
    file=$(numbers "$n")
    times=()
    for _ in $(seq 1 "$rounds"); do times+=("$(run_one "$which" "$device_real" "$file")"); done
    med=$(printf '%s\n' "${times[@]}" | median)
    all=$(printf '%s\n' "${times[@]}" | spread)
    read -r fa fb < <(floors "$n")
    awk -v w="$which" -v n="$n" -v m="$med" -v all="$all" -v a="$fa" -v b="$fb" \
      'BEGIN { printf "%-7s %-9s %-26s %10.3f %10.3f %12.4f %12.4f\n", w, "real-" n, all, a, b, m / a, m / b }'
  done
done
echo "floor A: every SMS prepares the modem again; floor B: the shortest dialogue (one preparation)"

# Process start to the first byte on the line and to the first command, natively, on the
# instant simulator.
file=$(numbers 1)
if command -v strace >/dev/null; then
  : >"$work/firsts"
  for _ in $(seq 1 "$rounds"); do
    (cd "$work/run" && strace -f -ttt -e trace=execve,openat,write -o "$work/strace.txt" \
      ./telmira -FA -Q -P "$device_instant" "$file" hello) >/dev/null 2>&1 || true
    awk -v dev="$device_instant" '
      /execve\(/ && !start { start = $2 }
      index($0, "\"" dev "\"") && /openat/ { n = split($0, f, "= "); fd = f[n] + 0 }
      fd && $0 ~ ("write\\(" fd ",") {
        if (!first) first = ($2 - start) * 1000
        if (index($0, "AT")) { command = ($2 - start) * 1000; exit }
      }
      END { printf "%.3f %.3f\n", first, command }' "$work/strace.txt" >>"$work/firsts"
  done
  echo "native, instant modem, process start to (under strace, min / median / max ms):"
  echo "  the first byte on the line (ESC): $(cut -d" " -f1 "$work/firsts" | spread)"
  echo "  the first command (ATZ):          $(cut -d" " -f2 "$work/firsts" | spread)"
fi
if command -v cc >/dev/null &&
  cc -O2 -DPROBE_LAUNCHER "$root/bench/telmira/first_command_probe.c" -o "$work/launch" &&
  cc -O2 -shared -fPIC "$root/bench/telmira/first_command_probe.c" -o "$work/probe.so" -ldl; then
  : >"$work/probe"
  probes=$((rounds < 11 ? 11 : rounds))
  for _ in $(seq 1 "$probes"); do
    (cd "$work/run" && PROBE_OUT="$work/probe" LD_PRELOAD="$work/probe.so" \
      "$work/launch" ./telmira -FA -Q -P "$device_instant" "$file" hello) >/dev/null 2>&1 || true
  done
  echo "native, instant modem, process start to the first command (no tracer, $probes runs):"
  echo "  min / median / max ms: $(spread <"$work/probe")"
fi
