#!/usr/bin/env bash
# The main job on an embedded example: builds everything, starts the simulated GSM modem, sends a
# Latin and a Cyrillic SMS through it with telmira -P <its device>, and shows what the "network"
# received. Everything runs in a temporary folder with its own HOME; nothing of the user's is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

echo "== building (scripts/build.sh)"
scripts/build.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/telmira-demo-XXXXXX")
modem_pid=""
cleanup() {
  if [ -n "$modem_pid" ] && kill -0 "$modem_pid" 2>/dev/null; then
    kill -TERM "$modem_pid" 2>/dev/null || true
    wait "$modem_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
# telmira keeps its INI file and its log beside the program, so it runs from a copy.
cp "$root/build/bin/telmira" "$work/run/telmira"

echo "== starting the simulated modem"
"$root/build/bin/modemsim" --outbox "$work/outbox.jsonl" --transcript "$work/transcript.txt" \
    >"$work/modemsim.out" 2>"$work/modemsim.err" &
modem_pid=$!
device=""
for _ in $(seq 1 100); do
  device=$(head -n 1 "$work/modemsim.out" 2>/dev/null || true)
  [ -n "$device" ] && break
  sleep 0.1
done
if [ -z "$device" ]; then
  echo "modemsim did not start:" >&2
  cat "$work/modemsim.err" >&2
  exit 1
fi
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
