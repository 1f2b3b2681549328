#!/usr/bin/env bash
# Every C and C++ source follows .clang-format; `clang-format -i FILE` mends one that does not.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null || find . -name '*.cpp' -o -name '*.h' -o -name '*.c')
[ ${#files[@]} -gt 0 ] || exit 0
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/telmira-format.$$; then
  grep -E '^[^ ].*: error' /tmp/telmira-format.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  rm -f /tmp/telmira-format.$$
  exit 1
fi
rm -f /tmp/telmira-format.$$
echo "sources follow .clang-format"
