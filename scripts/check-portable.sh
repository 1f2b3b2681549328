#!/usr/bin/env bash
# The subsystem folders hold portable logic only: no operating-system header may be included there.
# (The mingw-w64 cross build alone would not catch <unistd.h> and friends, which mingw also ships.)
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|termios|fcntl|poll|pthread|signal|dlfcn|dirent|pwd|grp|spawn|syslog|netdb|windows|winsock2|ws2tcpip|io|direct|sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+)\.h>'
dirs=()
for d in app modem inbound pdu text plugins comserver relay handheld service http; do
  [ -d "$d" ] && dirs+=("$d")
done
# The queue is portable too; its engines use a database client, which is no system header.
[ -d queue ] && dirs+=(queue)
[ ${#dirs[@]} -gt 0 ] || exit 0
# Plug-ins are separate libraries that run inside the host process; they may use the system.
if hits=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' "$pattern" "${dirs[@]}" \
          | grep -vE '^plugins/(examples|sdk)/'); then
  echo "system headers in portable code:"
  echo "$hits"
  exit 1
fi
# Only the engines of the queue include a database client's header, each its own.
clients='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(sqlite3|libpq-fe|libpq/[a-z_-]+|pg_[a-z_]+)\.h>'
if hits=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' "$clients" \
          --exclude-dir=build* --exclude-dir=.git . | sed 's|^\./||' \
          | grep -vE '^queue/sqlite/[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*<sqlite3\.h>' \
          | grep -vE '^queue/postgresql/[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*<libpq-fe\.h>'); then
  echo "a database client's header outside its engine in queue/:"
  echo "$hits"
  exit 1
fi
echo "portable folders include no system header"
