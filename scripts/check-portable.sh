#!/usr/bin/env bash
# The subsystem folders hold portable logic only: no operating-system header may be included there.
# (The mingw-w64 cross build alone would not catch <unistd.h> and friends, which mingw also ships.)
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|termios|fcntl|poll|pthread|signal|dlfcn|dirent|pwd|grp|spawn|syslog|netdb|windows|winsock2|ws2tcpip|io|direct|sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+)\.h>'
dirs=()
for d in app modem pdu text plugins comserver relay handheld http; do
  [ -d "$d" ] && dirs+=("$d")
done
[ ${#dirs[@]} -gt 0 ] || exit 0
# Plug-ins are separate libraries that run inside the host process; they may use the system.
if hits=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' "$pattern" "${dirs[@]}" \
          | grep -vE '^plugins/(examples|sdk)/'); then
  echo "system headers in portable code:"
  echo "$hits"
  exit 1
fi
echo "portable folders include no system header"
