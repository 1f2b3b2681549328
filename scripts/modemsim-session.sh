# shellcheck shell=bash
# Sourced by scripts that drive telmira through the simulated modem (the demo, the benchmarks).
#
# modemsim_session BIN_DIR
#   checks that BIN_DIR holds telmira and modemsim, makes a temporary folder $work with its own HOME
#   (nothing of the user's is touched) and a copy of telmira in $work/run (its INI file and log stay
#   beside it). The folder and every modemsim started here go at exit.
# modemsim_start [modemsim options...]
#   starts modemsim with its outbox in $work/outbox.jsonl and sets $device to its pseudo-terminal.
# modemsim_start_as NAME [modemsim options...]
#   starts one more modemsim with its outbox in $work/NAME.jsonl and sets $device_NAME.
modemsim_session() {
  modemsim_bin=$1
  if [ ! -x "$modemsim_bin/telmira" ] || [ ! -x "$modemsim_bin/modemsim" ]; then
    echo "build telmira and modemsim into $modemsim_bin first" >&2
    exit 1
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/telmira-modemsim-XXXXXX")
  modem_pid=""
  modem_pids=()
  trap modemsim_session_end EXIT
  mkdir -p "$work/home" "$work/run"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
  cp "$modemsim_bin/telmira" "$work/run/telmira"
}

# modemsim_launch OUTBOX STEM [options...]: starts modemsim (its output in STEM.out and STEM.err)
# and sets $device once it has named its pseudo-terminal.
modemsim_launch() {
  local outbox=$1 stem=$2
  shift 2
  "$modemsim_bin/modemsim" --outbox "$outbox" "$@" >"$stem.out" 2>"$stem.err" &
  modem_pid=$!
  modem_pids+=("$modem_pid")
  device=""
  for _ in $(seq 1 100); do
    device=$(head -n 1 "$stem.out" 2>/dev/null || true)
    [ -n "$device" ] && return 0
    sleep 0.1
  done
  echo "modemsim did not start:" >&2
  cat "$stem.err" >&2
  exit 1
}

modemsim_start() {
  modemsim_launch "$work/outbox.jsonl" "$work/modemsim" "$@"
}

modemsim_start_as() {
  local name=$1
  shift
  modemsim_launch "$work/$name.jsonl" "$work/$name" "$@"
  printf -v "device_$name" '%s' "$device"
}

modemsim_session_end() {
  local pid
  for pid in "${modem_pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
