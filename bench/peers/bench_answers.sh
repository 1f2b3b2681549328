#!/usr/bin/env bash
# Benchmark (not a test): telmira in its default mode and with fast answers (-FA), next to three
# other SMS programs (gsmsendsms of gsm-utils, gammu, smsd of smstools), all against modemsim,
# whole processes, interleaved round by round. Prints min/median/max seconds of every case and the
# ratios of the medians (and min/median/max of the per-round ratios) to telmira -FA.
#
#   bench/peers/bench_answers.sh [ROUNDS] [BUILD_DIR]      (defaults: 7, build-test)
#
# Needs the Debian packages gammu, gsm-utils and smstools (apt-get install gammu gsm-utils
# smstools) and a C compiler for the LD_PRELOAD shim that lets gsmsendsms set DTR on a pty. A
# peer that is not installed is left out. PEERS=0 measures telmira alone.
#
# Cases on modemsim answering at once: one SMS, a 3-part message, 10 recipients, and 100 recipients
# (telmira -FA only: the default mode needs 2.5 s for each). On modemsim --realistic (115200 bit/s
# paced, 30 ms before every answer, 1.5 s network delay before +CMGS): one SMS and 10 recipients,
# telmira in both modes, printed next to the floor the simulator's delays and the bytes' time
# impose.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
rounds=${1:-7}
build=${2:-build-test}
bin="$root/$build/bin"
. scripts/modemsim-session.sh
modemsim_session "$bin"

modemsim_start_as instant
modemsim_start_as real --realistic

peers=()
if [ "${PEERS:-1}" != 0 ]; then
  command -v gsmsendsms >/dev/null && cc -shared -fPIC -O2 -o "$work/pty_modem_lines.so" \
    bench/peers/pty_modem_lines.c -ldl && peers+=(gsmsendsms)
  command -v gammu >/dev/null && peers+=(gammu)
  command -v smsd >/dev/null && peers+=(smstools)
fi

smsc=+79168999100
long=""
for _ in $(seq 1 20); do long+="part of a long text "; done
long=${long% }
numbers() {  # numbers N: +79260000001,+79260000002 ...
  local out="" i
  for i in $(seq 1 "$1"); do out+="${out:+,}+7926$(printf '%07d' "$i")"; done
  echo "$out"
}

sms_count() { grep -c '"kind":"sms"' "$1" 2>/dev/null || true; }

run_telmira() {  # run_telmira DEVICE RECIPIENTS TEXT [options]
  local dev=$1 to=$2 text=$3
  shift 3
  (cd "$work/run" && ./telmira -Q -W 0 "$@" -P "$dev" "$to" "$text") >/dev/null 2>&1 || [ $? -eq 200 ]
}

run_gsmsendsms() {
  local dev=$1 to=$2 text=$3 n
  local -a args=()
  [ ${#text} -gt 160 ] && args=(-c "$((RANDOM % 255 + 1))")
  IFS=, read -ra list <<<"$to"
  for n in "${list[@]}"; do
    LD_PRELOAD="$work/pty_modem_lines.so" gsmsendsms -d "$dev" -b 115200 "${args[@]}" "$n" "$text" \
      >/dev/null 2>&1
  done
}

run_gammu() {  # one process; several recipients as one batch
  local dev=$1 to=$2 text=$3 n
  printf '[gammu]\ndevice = %s\nconnection = at115200\n' "$dev" >"$work/gammurc"
  IFS=, read -ra list <<<"$to"
  if [ ${#list[@]} -eq 1 ]; then
    gammu -c "$work/gammurc" sendsms TEXT "$to" -smscnumber "$smsc" -autolen ${#text} -text "$text" \
      >/dev/null 2>&1
    return
  fi
  : >"$work/gammu.batch"
  for n in "${list[@]}"; do
    echo "sendsms TEXT $n -smscnumber $smsc -text \"$text\"" >>"$work/gammu.batch"
  done
  gammu -c "$work/gammurc" batch "$work/gammu.batch" >/dev/null 2>&1
}

run_smstools() {  # smsd started, the messages spooled, smsd ended when all are sent
  local dev=$1 to=$2 text=$3 s="$work/smsd" n i=0
  rm -rf "$s"
  mkdir -p "$s"/{outgoing,checked,failed,sent,incoming}
  cat >"$s/smsd.conf" <<EOF
devices = GSM1
outgoing = $s/outgoing
checked = $s/checked
failed = $s/failed
sent = $s/sent
incoming = $s/incoming
logfile = $s/smsd.log
infofile = $s/smsd.working
pidfile = $s/smsd.pid
loglevel = 4
delaytime = 1
delaytime_mainprocess = 1
receive_before_send = no
autosplit = 3

[GSM1]
device = $dev
incoming = no
baudrate = 115200
pin = ignore
check_network = 0
read_timeout = 1
EOF
  IFS=, read -ra list <<<"$to"
  for n in "${list[@]}"; do
    i=$((i + 1))
    printf 'To: %s\n\n%s\n' "${n#+}" "$text" >"$s/outgoing/m$i"
  done
  smsd -c "$s/smsd.conf" -t >/dev/null 2>&1 &
  local pid=$!
  while [ "$(ls "$s/sent" "$s/failed" | grep -c '^m')" -lt $i ]; do sleep 0.005; done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# measure CASE TOOL MODEM EXPECTED_SMS COMMAND...: appends "CASE TOOL ROUND SECONDS" to results.
measure() {
  local case=$1 tool=$2 modem=$3 expected=$4
  shift 4
  local outbox="$work/$modem.jsonl" before after start end
  before=$(sms_count "$outbox")
  start=$(date +%s.%N)
  "$@" || true
  end=$(date +%s.%N)
  sleep 0.05  # the outbox line is written when the answer goes out
  after=$(sms_count "$outbox")
  if [ $((after - before)) -ne "$expected" ]; then
    echo "  $case / $tool: $((after - before)) of $expected SMS arrived" >&2
    return
  fi
  awk -v c="$case" -v t="$tool" -v r="$round" -v s="$start" -v e="$end" \
    'BEGIN { printf "%s %s %s %.6f\n", c, t, r, e - s }' >>"$work/results"
}

# one_case CASE MODEM SMS RECIPIENTS TEXT TOOLS...: every tool once, in the order given.
one_case() {
  local case=$1 modem=$2 expected=$3 to=$4 text=$5 tool dev
  shift 5
  dev=device_$modem
  dev=${!dev}
  for tool in "$@"; do
    case $tool in
      telmira) measure "$case" telmira "$modem" "$expected" run_telmira "$dev" "$to" "$text" ;;
      telmira-FA) measure "$case" telmira-FA "$modem" "$expected" run_telmira "$dev" "$to" "$text" -FA ;;
      *) measure "$case" "$tool" "$modem" "$expected" "run_$tool" "$dev" "$to" "$text" ;;
    esac
  done
}

rotate() {  # rotate K WORDS...: the words, starting at the K-th (interleaving across rounds)
  local k=$1
  shift
  local -a w=("$@")
  local i
  for i in $(seq 0 $((${#w[@]} - 1))); do echo -n "${w[$(((i + k) % ${#w[@]}))]} "; done
}

: >"$work/results"
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds" >&2
  # shellcheck disable=SC2046
  {
    one_case "1-SMS" instant 1 +79261234567 "hello" $(rotate "$round" telmira telmira-FA "${peers[@]}")
    one_case "3-parts" instant 3 +79261234567 "$long" $(rotate "$round" telmira telmira-FA "${peers[@]}")
    one_case "10-recipients" instant 10 "$(numbers 10)" "hello" $(rotate "$round" telmira telmira-FA "${peers[@]}")
    one_case "100-recipients" instant 100 "$(numbers 100)" "hello" telmira-FA
    one_case "real-1-SMS" real 1 +79261234567 "hello" $(rotate "$round" telmira telmira-FA)
    one_case "real-10-recipients" real 10 "$(numbers 10)" "hello" telmira-FA
  }
done

# The realistic floor of one SMS: per command 30 ms, the network's 1.5 s, and every byte both ways
# at 10 bits per byte: telmira sends ATZ, ATE0, AT+CMGF=0, AT+CMGS=19 (CR each) and the 40 hex
# digits with Ctrl-Z (71 bytes); the modem sends OK, the echo of ATE0 (ATZ turned the echo on)
# and OK, OK, the prompt, +CMGS: <n> and OK (46 bytes with a one-digit reference).
real_floor=$(awk 'BEGIN { printf "%.4f", 5 * 0.030 + 1.5 + (71 + 46) * 10 / 115200 }')

awk -v realFloor="$real_floor" '
  { key = $1 " " $2; n[key]++; v[key, n[key]] = $4; t[$1, $2, $3] = $4; cases[$1] = 1; tools[$2] = 1
    rounds[$3] = 1 }
  function sort(arr, k,   i, j, x) { for (i = 2; i <= k; i++) { x = arr[i]; for (j = i - 1; j >= 1 && arr[j] > x; j--) arr[j + 1] = arr[j]; arr[j + 1] = x } }
  function median(arr, k) { return k % 2 ? arr[(k + 1) / 2] : (arr[k / 2] + arr[k / 2 + 1]) / 2 }
  END {
    split("1-SMS 3-parts 10-recipients 100-recipients real-1-SMS real-10-recipients", order, " ")
    split("telmira telmira-FA gsmsendsms gammu smstools", tlist, " ")
    printf "%-20s %-11s %4s %9s %9s %9s   %s\n", "case", "program", "runs", "min s", "median s", "max s", "median / telmira-FA (per round: min median max)"
    for (c = 1; c <= 6; c++) for (p = 1; p <= 5; p++) {
      key = order[c] " " tlist[p]; k = n[key]; if (!k) continue
      delete a; for (i = 1; i <= k; i++) a[i] = v[key, i]; sort(a, k); med = median(a, k)
      ref = order[c] " telmira-FA"; delete b; m = 0
      for (i = 1; i <= n[ref]; i++) b[i] = v[ref, i]; sort(b, n[ref]); refmed = n[ref] ? median(b, n[ref]) : 0
      delete r; for (rd in rounds) if (((order[c], tlist[p], rd) in t) && ((order[c], "telmira-FA", rd) in t) && t[order[c], "telmira-FA", rd] > 0) r[++m] = t[order[c], tlist[p], rd] / t[order[c], "telmira-FA", rd]
      sort(r, m)
      ratio = refmed > 0 ? sprintf("%8.1f x   (%.1f %.1f %.1f)", med / refmed, r[1], median(r, m), r[m]) : ""
      printf "%-20s %-11s %4d %9.4f %9.4f %9.4f   %s\n", order[c], tlist[p], k, a[1], med, a[k], ratio
      med_of[order[c], tlist[p]] = med
    }
    print ""
    printf "default mode, 1 SMS: median %.4f s = %.4f x its floor 2.50 s (500 ms reopen + 5 x 400 ms)\n", med_of["1-SMS", "telmira"], med_of["1-SMS", "telmira"] / 2.5
    printf "realistic modem, floor of one SMS (delays + bytes): %.4f s\n", realFloor
    printf "  telmira-FA 1 SMS:        median %.4f s = %.4f x the floor\n", med_of["real-1-SMS", "telmira-FA"], med_of["real-1-SMS", "telmira-FA"] / realFloor
    printf "  telmira-FA 10 recipients: %.4f s per SMS = %.4f x the floor\n", med_of["real-10-recipients", "telmira-FA"] / 10, med_of["real-10-recipients", "telmira-FA"] / 10 / realFloor
    printf "  telmira (default) 1 SMS: median %.4f s\n", med_of["real-1-SMS", "telmira"]
  }' "$work/results"
