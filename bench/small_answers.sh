#!/usr/bin/env bash
# Throughput and CPU per request of small answers (GET /, the reference page) with 50 clients,
# against another build of the program in the same run: the two servers are measured in turn,
# ROUNDS times (default 7), each for SECONDS (default 10) of wrk, and each pair gives a ratio.
# Prints each round, then the medians and the median of the paired ratios (ours / peer).
#
#   bench/small_answers.sh PEER_UXM [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
peer=${1:?the other build of uxm to compare with}
build=${2:-$root/build}
source "$root/bench/common.sh"
command -v wrk >/dev/null || { echo "bench/small_answers.sh: wrk is not installed" >&2; exit 1; }
require_built small_answers.sh fake
rounds=${ROUNDS:-7}
seconds=${SECONDS_PER_RUN:-10}
start_account_fake
ticks=$(getconf CLK_TCK)

# "requests/s cpu-microseconds-per-request" of one server build under wrk.
measure() {
  local program=$1 port server before after requests
  port=$(free_port)
  "$program" server -p "$port" --api "$api" --api-key bench 2>"$work/server.log" &
  server=$!
  for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
  wrk -c 50 -t 4 -d 2s "http://127.0.0.1:$port/" >/dev/null  # warm-up
  before=$(awk '{ print $14 + $15 }' "/proc/$server/stat")
  wrk -c 50 -t 4 -d "${seconds}s" "http://127.0.0.1:$port/" >"$work/wrk.txt"
  after=$(awk '{ print $14 + $15 }' "/proc/$server/stat")
  kill "$server"; wait "$server" 2>/dev/null || true
  requests=$(awk '/requests in/ { print $1 }' "$work/wrk.txt")
  awk -v r="$requests" -v s="$seconds" -v cpu=$((after - before)) -v hz="$ticks" \
    'BEGIN { printf "%.0f %.2f\n", r / s, cpu * 1e6 / hz / r }'
}

: >"$work/rounds.txt"
for round in $(seq "$rounds"); do
  read -r ours_rps ours_cpu < <(measure "$uxm")
  read -r peer_rps peer_cpu < <(measure "$peer")
  echo "round $round: ours $ours_rps req/s ${ours_cpu} us/req, peer $peer_rps req/s ${peer_cpu} us/req" >&2
  echo "$ours_rps $ours_cpu $peer_rps $peer_cpu" >>"$work/rounds.txt"
done
python3 - "$work/rounds.txt" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
med = lambda xs: statistics.median(xs)
print("ours: %.0f req/s, %.2f us CPU/req; peer: %.0f req/s, %.2f us CPU/req" %
      (med([r[0] for r in rows]), med([r[1] for r in rows]), med([r[2] for r in rows]), med([r[3] for r in rows])))
print("paired ratios ours/peer: throughput %.3f (min %.3f, max %.3f), CPU per request %.3f (min %.3f, max %.3f)" %
      (med([r[0] / r[2] for r in rows]), min(r[0] / r[2] for r in rows), max(r[0] / r[2] for r in rows),
       med([r[1] / r[3] for r in rows]), min(r[1] / r[3] for r in rows), max(r[1] / r[3] for r in rows)))
PY
