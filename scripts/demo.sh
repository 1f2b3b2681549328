#!/usr/bin/env bash
# The main job on an embedded example: builds everything, starts the simulated GSM modem, sends a
# Latin and a Cyrillic SMS through it with telmira -P <its device>, and shows what the "network"
# received. Then the service: telmirad sends what telmiractl queues through two simulated modems.
# Everything runs in a temporary folder with its own HOME; nothing of the user's is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

echo "== building (scripts/build.sh)"
scripts/build.sh

echo "== starting the simulated modem"
. scripts/modemsim-session.sh
modemsim_session "$root/build/bin"
modemsim_start --transcript "$work/transcript.txt"
echo "modem device: $device"

send() {
  echo "== telmira -P $device $*"
  local code=0
  (cd "$work/run" && ./telmira -P "$device" "$@") || code=$?
  echo "exit code: $code (200 = sent)"
  [ "$code" -eq 200 ]
}
status=0
send +79261234567 "Hello from TELMIRA!" || status=1
send +79261234567 "Привет из TELMIRA!" || status=1

echo "== the modem dialogue"
cat "$work/transcript.txt"
echo "== what the network received (modemsim show)"
"$root/build/bin/modemsim" show "$work/outbox.jsonl"

echo "== the service: telmirad with two simulated modems, fed by telmiractl"
bin=$root/build/bin
export TELMIRA_QUEUE="sqlite:$work/queue.db"
service_pids=()
for n in 1 2; do
  "$bin/modemsim" --outbox "$work/outbox$n.jsonl" --network-delay 300 \
    >"$work/modem$n.out" 2>"$work/modem$n.err" &
  service_pids+=($!)
done
devices=()
for n in 1 2; do
  for _ in $(seq 1 100); do
    dev=$(head -n 1 "$work/modem$n.out" 2>/dev/null || true)
    [ -n "$dev" ] && break
    sleep 0.1
  done
  devices+=("$dev")
done
echo "modems: ${devices[*]}"
"$bin/telmirad" --modem "${devices[0]}" --modem "${devices[1]}" 2>"$work/telmirad.log" &
telmirad_pid=$!
ids=()
for i in 1 2 3 4 5 6; do
  ids+=("$("$bin/telmiractl" send +7926123456$i "Message $i from the queue")")
done
echo "queued: ${ids[*]}"
for _ in $(seq 1 150); do
  left=$("$bin/telmiractl" --json list --limit 0 | grep -c '"state":"\(queued\|claimed\|submitting\)"' || true)
  [ "$left" -eq 0 ] && break
  sleep 0.2
done
"$bin/telmiractl" list
"$bin/telmiractl" modems
kill -TERM "$telmirad_pid"
wait "$telmirad_pid" || status=1
for pid in "${service_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
echo "== telmirad's log"
cat "$work/telmirad.log"
for n in 1 2; do
  echo "== what the network received through modem $n"
  "$bin/modemsim" show "$work/outbox$n.jsonl"
done
sent=$("$bin/telmiractl" list --state sent | grep -c . || true)
[ "$sent" -ge 6 ] || status=1
exit $status
