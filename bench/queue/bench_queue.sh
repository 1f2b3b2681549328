#!/usr/bin/env bash
# The queue's figures on both engines: rows accepted a second by telmiractl (one process a
# message, and one import of 10,000 lines) and by plain SQL, and queue_bench's figures.
# Usage: bench/queue/bench_queue.sh [BUILD_DIR]  (a build with -DTELMIRA_BENCH=ON; default build-bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
bin=$build/bin
work=$(mktemp -d /tmp/telmira-queue-bench-XXXXXX)
chmod 755 "$work"
pg=$work/pg
trap '"$bin/postgres_cluster" stop "$pg" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$bin/postgres_cluster" start "$pg"
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
psql() { "$pgbin/psql" -h "$pg" -U telmira -q -v ON_ERROR_STOP=1 "$@"; }
createdb() { "$pgbin/createdb" -h "$pg" -U telmira "$@"; }

rate() {  # rate COUNT SECONDS
  awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f rows/s (%d rows in %.2f s)", n / s, n, s }'
}
now() { date +%s.%N; }

for engine in sqlite postgresql; do
  echo "== $engine"
  if [ "$engine" = sqlite ]; then
    url=sqlite:$work/a.db
    url2=sqlite:$work/b.db
    url3=sqlite:$work/c.db
  else
    createdb a; createdb b; createdb c
    url="postgresql:///a?host=$pg&user=telmira"
    url2="postgresql:///b?host=$pg&user=telmira"
    url3="postgresql:///c?host=$pg&user=telmira"
  fi
  "$bin/telmiractl" --queue "$url" list >/dev/null  # the schema

  n=500
  t0=$(now)
  for i in $(seq 1 $n); do "$bin/telmiractl" --queue "$url" send "+4917$i" "message $i" >/dev/null; done
  t1=$(now)
  echo "telmiractl send, one process a message: $(rate $n "$(echo "$t1 - $t0" | bc)")"

  t0=$(now)
  seq 1 $n | xargs -P 8 -I{} "$bin/telmiractl" --queue "$url" send "+4918{}" "message {}" >/dev/null
  t1=$(now)
  echo "telmiractl send, 8 processes at once:   $(rate $n "$(echo "$t1 - $t0" | bc)")"

  seq 1 10000 | awk '{ printf "+4916%d\tmessage %d\n", $1, $1 }' > "$work/list.tsv"
  t0=$(now)
  "$bin/telmiractl" --queue "$url2" import "$work/list.tsv" >/dev/null
  t1=$(now)
  echo "telmiractl import of 10000 lines:       $(rate 10000 "$(echo "$t1 - $t0" | bc)")"

  {
    echo "BEGIN;"
    seq 1 10000 | awk '{ printf "INSERT INTO outbox (recipient, text) VALUES (%c+4915%d%c, %cmessage %d%c);\n", 39, $1, 39, 39, $1, 39 }'
    echo "COMMIT;"
  } > "$work/insert.sql"
  t0=$(now)
  if [ "$engine" = sqlite ]; then
    sqlite3 "$work/b.db" < "$work/insert.sql"
  else
    psql -d b -f "$work/insert.sql" >/dev/null
  fi
  t1=$(now)
  echo "plain SQL, 10000 INSERTs in one transaction: $(rate 10000 "$(echo "$t1 - $t0" | bc)")"

  "$bin/queue_bench" "$url3"
done
