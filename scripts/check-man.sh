#!/usr/bin/env bash
# The man pages render without a warning (man --warnings, as lintian checks them).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for page in man/*.[1-8]; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "man pages render without warnings"
exit $status
