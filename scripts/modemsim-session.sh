# Sourced by scripts that drive telmira through the simulated modem (the demo, the send benchmark).
#
# modemsim_session BIN_DIR
#   makes a temporary folder $work with its own HOME (nothing of the user's is touched) and a copy of
#   telmira in $work/run (its INI file and log stay beside it). The folder and modemsim go at exit.
# modemsim_start [modemsim options...]
#   starts modemsim with its outbox in $work/outbox.jsonl and sets $device to its pseudo-terminal.
modemsim_session() {
  modemsim_bin=$1
  work=$(mktemp -d "${TMPDIR:-/tmp}/telmira-modemsim-XXXXXX")
  modem_pid=""
  trap modemsim_session_end EXIT
  mkdir -p "$work/home" "$work/run"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
  cp "$modemsim_bin/telmira" "$work/run/telmira"
}

modemsim_start() {
  "$modemsim_bin/modemsim" --outbox "$work/outbox.jsonl" "$@" >"$work/modemsim.out" 2>"$work/modemsim.err" &
  modem_pid=$!
  device=""
  for _ in $(seq 1 100); do
    device=$(head -n 1 "$work/modemsim.out" 2>/dev/null || true)
    [ -n "$device" ] && return 0
    sleep 0.1
  done
  echo "modemsim did not start:" >&2
  cat "$work/modemsim.err" >&2
  exit 1
}

modemsim_session_end() {
  if [ -n "${modem_pid:-}" ] && kill -0 "$modem_pid" 2>/dev/null; then
    kill -TERM "$modem_pid" 2>/dev/null || true
    wait "$modem_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
