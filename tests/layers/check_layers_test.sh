#!/usr/bin/env bash
# The layer check passes the repository and fails each kind of include against the order, in a
# small tree of its own: upward, sideways, into a platform implementation, from RunState,
# from a folder the order does not know, and by a relative path.
set -euo pipefail
check=$1/scripts/check-layers.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

"$check" "$1" >/dev/null || { echo "the repository breaks the layer order:"; "$check" "$1"; exit 1; }

# Writes a file with the given lines into the tree.
put() {
  local file=$tree/$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}
# The check must pass the tree as it stands.
passes() {
  "$check" "$tree" >/dev/null || { echo "refused a tree that follows the order:"; "$check" "$tree"; exit 1; }
}
# The check must fail the tree and name the include.
fails_with() {
  local out
  if out=$("$check" "$tree"); then echo "passed a tree with $1"; exit 1; fi
  grep -qF -- "$1" <<<"$out" || { echo "did not name $1:"; echo "$out"; exit 1; }
}

# What the order allows: downward includes, RunState from anywhere, an implementation using the
# portable helpers, a program using an implementation, generated and plug-in headers.
put text/log.h '#include "platform/files.h"' '#include "app/RunState.h"'
put pdu/codec.cpp '#include "pdu/codec.h"' '#include "text/unicode.h"'
put modem/link.cpp '#include "pdu/codec.h"' '#include "app/RunState.h"'
put platform/posix/files.cpp '#include "platform/files.h"' '#include "text/charset.h"'
put platform/win32/files.cpp '#include "platform/win32/windows_api.h"' '#include "relay/ansi.h"'
put programs/telmira/main.cpp '#include "app/RunDriver.h"' '#include "platform/posix/port_map.h"'
put plugins/examples/x.c '#include "telmira_plugin.h"' '#include "telmira_version.h"'
put app/RunState.h '#include <string>'
put tests/app/run_test.cpp '#include "tools/modemsim/outbox.h"' '#include "tests/support/process.h"'
passes

put text/log.cpp '#include "app/TelmiraContext.h"'
fails_with 'text/log.cpp:1: includes app/TelmiraContext.h: a folder above it'
rm "$tree/text/log.cpp"

put pdu/codec.cpp '#include "pdu/codec.h"' '#include "relay/RelayProtocol.h"'
fails_with 'pdu/codec.cpp:2: includes relay/RelayProtocol.h: a folder beside it'
put pdu/codec.cpp '#include "pdu/codec.h"'

put modem/link.cpp '#include "platform/posix/port_map.h"'
fails_with 'modem/link.cpp:1: includes platform/posix/port_map.h: a platform implementation'
put modem/link.cpp '#include "pdu/codec.h"'

put platform/serial_port.h '#include "text/charset.h"'
fails_with 'platform/serial_port.h:1: includes text/charset.h: a folder above it'
rm "$tree/platform/serial_port.h"

put app/RunState.h '#include "platform/clock.h"'
fails_with 'app/RunState.h:1: app/RunState.h is data only'
put app/RunState.h '#include <string>'

put tools/pdutool/pdutool.cpp '#include "tests/support/process.h"'
fails_with 'tools/pdutool/pdutool.cpp:1: includes tests/support/process.h: a folder above it'
rm -r "$tree/tools"

put modem/link.cpp '#include "../app/RunDriver.h"'
fails_with 'modem/link.cpp:1: includes ../app/RunDriver.h by a relative path'
put modem/link.cpp '#include "pdu/codec.h"'

put sms/server.cpp '#include "text/charset.h"'
fails_with 'the folder sms has no place in the layer order'
rm -r "$tree/sms"

passes
echo "the layer check passes the repository and refuses every include against the order"
