#!/usr/bin/env bash
# The whole register list through the real server at 100,000 worksheets (the register benchmark's fixture): the
# reply's time from a fresh start beside `sqlite3 -json` of the same rows, and the server's own memory (its
# anonymous resident set, without the database file SQLite maps) when idle, at its peak during the reply and a few
# seconds after. It measures; it never fails on a figure.
#
#   bash bench/register_list.sh [build dir] [rounds]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
rounds="${2:-3}"
fixture=/tmp/oske-register-fixture-v4-100000/register.db
[ -f "$fixture" ] || { echo "$fixture is missing: run $build/bench/register_bench --benchmark_filter=BM_Counts/100000 once" >&2; exit 1; }
work="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cp -r "$build/app" "$work/app"
rm -rf "$work/app/data" && mkdir "$work/app/data"
port=$((18000 + RANDOM % 2000))
anon() { awk '/RssAnon/ {print $2}' "/proc/$1/status"; }
for round in $(seq 1 "$rounds"); do
  cp "$fixture" "$work/app/data/oske-trombel.db"
  rm -f "$work/app/data/oske-trombel.db-wal" "$work/app/data/oske-trombel.db-shm"
  (cd "$work/app" && OSKE_TROMBEL_PORT=$port exec ./oske-trombel >/dev/null 2>&1) &
  server=$!
  for _ in $(seq 1 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/api/health" && break; sleep 0.1; done
  sleep 3  # the register's index is built in the background after the start
  idle=$(anon "$server")
  (while kill -0 "$server" 2>/dev/null && [ ! -e "$work/stop" ]; do anon "$server"; sleep 0.005; done) >"$work/trace" &
  watcher=$!
  list=$(curl -s -o /dev/null -w '%{time_total} %{size_download}' "http://127.0.0.1:$port/api/documents")
  sleep 3
  touch "$work/stop"; wait "$watcher"; rm -f "$work/stop"
  peak=$(sort -n "$work/trace" | tail -1)
  after=$(anon "$server")
  kill "$server"; wait "$server" 2>/dev/null || true; server=""
  start=$(date +%s.%N)
  sqlite3 -json "$work/app/data/oske-trombel.db" 'SELECT * FROM documents' >/dev/null
  end=$(date +%s.%N)
  read -r seconds bytes <<<"$list"
  awk -v r="$round" -v s="$seconds" -v b="$bytes" -v a="$start" -v e="$end" -v i="$idle" -v p="$peak" -v f="$after" \
    'BEGIN { q = e - a; printf "round %d: list %.0f ms (%d bytes), sqlite3 -json %.0f ms, ratio %.2f; memory idle %d KB, peak %d KB (+%d), after %d KB (+%d)\n", r, s * 1000, b, q * 1000, s / q, i, p, p - i, f, f - i }'
done
