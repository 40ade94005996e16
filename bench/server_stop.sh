#!/usr/bin/env bash
# How long the Local API takes to stop under load, and what the requests in flight get: 1,000
# POST /verify waiting on a service that never answers and 200 uploads trickling their bodies,
# then SIGTERM. Goal: the process ends within its grace (5 s) plus a few seconds, and every
# request gets an answer (503 for those the stop ended) rather than a hang-up. Runs ROUNDS times
# (default 5) and prints each round, then the median and the longest exit. KEEP_OPEN=1: the callers
# read nothing and keep their sockets open until the process has ended.
#
#   bench/server_stop.sh [BUILD_DIR]        (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built server_stop.sh
rounds=${ROUNDS:-5}

python3 "$root/bench/make_large_pdf.py" "$work/small.pdf" 0 >/dev/null
python3 "$root/bench/hostile_clients.py" silent "$work/silent.port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/silent.port" ] && break; sleep 0.05; done
api=http://127.0.0.1:$(cat "$work/silent.port")

exits=()
for round in $(seq "$rounds"); do
  port=$(free_port)
  "$uxm" server -p "$port" --api "$api" --api-key bench 2>"$work/server.log" &
  server=$!
  for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$port/openapi.yaml" && break; sleep 0.05; done
  line=$(python3 "$root/bench/stop_clients.py" "$port" "$server" "$work/small.pdf")
  wait "$server" 2>/dev/null || true
  echo "round $round: $line"
  exits+=("$(sed -n 's/^exit_seconds=\([0-9.]*\).*/\1/p' <<<"$line")")
done
printf '%s\n' "${exits[@]}" | sort -g | awk '{ v[NR] = $1 } END {
  printf "exit after SIGTERM: median %.2f s, longest %.2f s (%d rounds)\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[NR], NR }'
