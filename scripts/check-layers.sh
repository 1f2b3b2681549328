#!/usr/bin/env bash
# Every include follows the layer order of docs/architecture.md: a folder includes its own headers
# and those of the folders beneath it, never one beside or above it. Usage: check-layers.sh [DIR]
# (the repository by default). Prints each include against the order and fails when there is one.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

# The layers, lowest first; folders of one layer do not include each other. platform/<system>/
# (posix, win32) implements the platform interfaces: it sits above text/, pdu/ and relay/, and
# only programs/, tools/, tests/ and bench/ include it.
layers='
platform 0
text 2
pdu 4
relay 4
platform/* 5
modem 6
inbound 7
comserver 6
queue 6
handheld 6
http 7
plugins 8
service 9
app 10
programs 12
tools 12
tests 14
bench 14
'
# The one exception: RunState, a header of data only, which every folder may read.
exception='app/RunState.h'

mapfile -t files < <(find . \( -name .git -o -name 'build*' \) -prune -o -type f \
                       \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) -print |
                     sed 's|^\./||' | LC_ALL=C sort)
[ ${#files[@]} -gt 0 ] || exit 0

# One line per quoted include: file, line number, included path.
grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "${files[@]}" /dev/null |
  sed -E 's/^([^:]+):([0-9]+):[^"]*"([^"]+)".*/\1 \2 \3/' |
  awk -v layers="$layers" -v exception="$exception" '
    BEGIN {
      n = split(layers, rows, "\n")
      for (i = 1; i <= n; i++) if (split(rows[i], f, " ") == 2) rank[f[1]] = f[2]
    }
    # The unit of a path: its top folder, or platform/<system> below platform/.
    function unit(path,   parts, count) {
      count = split(path, parts, "/")
      if (parts[1] == "platform" && count >= 3) return "platform/" parts[2]
      return parts[1]
    }
    function layer(u) {
      if (u in rank) return rank[u]
      if (u ~ /^platform\//) return rank["platform/*"]
      return ""
    }
    {
      file = $1; line = $2; inc = $3
      from = unit(file); to = unit(inc)
      if (inc ~ /^\.\.?\//) {
        print file ":" line ": includes " inc " by a relative path: name it from the repository root"
        bad = 1; next
      }
      if (index(inc, "/") == 0 || layer(to) == "") next  # generated or a plug-in header
      if (layer(from) == "") {
        if (!(from in told)) print file ": the folder " from " has no place in the layer order"
        told[from] = 1; bad = 1; next
      }
      if (file == exception) {
        print file ":" line ": " exception " is data only and includes no project header (" inc ")"
        bad = 1; next
      }
      if (from == to || inc == exception) next
      implementation = to ~ /^platform\//
      if (layer(to) < layer(from) && (!implementation || layer(from) >= rank["programs"])) next
      why = implementation ? "a platform implementation, which only programs, tools and tests include" \
                           : (layer(to) == layer(from) ? "a folder beside it" : "a folder above it")
      print file ":" line ": includes " inc ": " why " (" from " may include only what lies beneath it)"
      bad = 1
    }
    END { exit bad }
  ' && status=0 || status=$?
if [ "$status" -ne 0 ]; then
  echo "includes against the layer order (docs/architecture.md)"
  exit 1
fi
echo "every include follows the layer order"
