#!/usr/bin/env bash
# The main job on an embedded example: builds everything, starts the simulated GSM modem, sends a
# Latin and a Cyrillic SMS through it with telmira -P <its device>, and shows what the "network"
# received. Everything runs in a temporary folder with its own HOME; nothing of the user's is touched.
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
exit $status
