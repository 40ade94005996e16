#!/usr/bin/env bash
# Local API throughput with slow requests in flight: a fast route (GET /openapi.yaml) measured
# with wrk while idle, then again while 64 requests are held open by a fake service that delays
# its answers 5 s (POST /request/evidence waits for the service's configuration). Prints
# requests/s, p50 and p99 both ways and the server's peak memory. Then, on a second server whose
# service never answers: the same route idle, and while 1,500 connections trickle their headers
# a byte at a time and 1,000 requests wait on that service (bench/hostile_clients.py); prints
# both p99s, wrk's socket errors, the resets the hostile callers saw and the peak memory.
# Needs wrk (Debian: wrk). Last, bench/intake.sh compares body intake with nginx.
#
#   bench/server.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
command -v wrk >/dev/null || { echo "bench/server.sh: wrk is not installed" >&2; exit 1; }
require_built server.sh fake


cat >"$work/script.json" <<'JSON'
{"routes": [{"base": "api", "method": "GET", "path": "/config",
             "answers": [{"json": {"client_versions": {}}, "delay_ms": 5000}]}]}
JSON
start_fake "$work/script.json"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$uxm" server -p "$port" --api "$api" 2>"$work/server.log" &
server=$!
pids+=($server)
url=http://127.0.0.1:$port
for _ in $(seq 200); do curl -fs -o /dev/null "$url/openapi.yaml" && break; sleep 0.05; done

# "rps p50 p99 socket-errors" of a wrk run against the server at $url.
run_wrk() {
  wrk -c 64 -t 4 -d 20s --latency "$url/openapi.yaml" >"$work/wrk.txt"
  awk '/Requests\/sec/ { rps = $2 } $1 == "50%" { p50 = $2 } $1 == "99%" { p99 = $2 }
       /Socket errors/ { errors = $4 $5 $6 $7 $8 $9 $10 $11 } END { print rps, p50, p99, (errors == "" ? "none" : errors) }' \
    "$work/wrk.txt"
}

read -r idle_rps idle_p50 idle_p99 _ < <(run_wrk)

# 64 slow requests, each renewed as soon as it is answered, for the whole run.
stop=$work/stop
for _ in $(seq 64); do
  (while [ ! -e "$stop" ]; do
    curl -s -o /dev/null -X POST -H 'Content-Type: application/json' \
      --data-binary '{"request_url":"https://app.example/sign?signatureRequestID=r1"}' "$url/request/evidence" || true
  done) &
  pids+=($!)
done
sleep 1
read -r busy_rps busy_p50 busy_p99 _ < <(run_wrk)
touch "$stop"

peak=$(awk '/VmHWM/ { print $2, $3 }' "/proc/$server/status")
printf '%-24s %12s %10s %10s\n' "GET /openapi.yaml" "requests/s" "p50" "p99"
printf '%-24s %12s %10s %10s\n' "idle" "$idle_rps" "$idle_p50" "$idle_p99"
printf '%-24s %12s %10s %10s\n' "64 slow requests open" "$busy_rps" "$busy_p50" "$busy_p99"
echo "server peak memory: $peak"

# A second server, whose service takes every connection in and never answers.
python3 "$root/bench/hostile_clients.py" silent "$work/silent.port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/silent.port" ] && break; sleep 0.05; done
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$uxm" server -p "$port" --api "http://127.0.0.1:$(cat "$work/silent.port")" 2>"$work/server2.log" &
server=$!
pids+=($server)
url=http://127.0.0.1:$port
for _ in $(seq 200); do curl -fs -o /dev/null "$url/openapi.yaml" && break; sleep 0.05; done
read -r quiet_rps quiet_p50 quiet_p99 quiet_errors < <(run_wrk)
python3 "$root/bench/hostile_clients.py" load "$port" 1500 1000 30 >"$work/hostile.txt" &
hostile=$!
pids+=($hostile)
sleep 5
read -r hostile_rps hostile_p50 hostile_p99 hostile_errors < <(run_wrk)
wait "$hostile" || true
peak=$(awk '/VmHWM/ { print $2, $3 }' "/proc/$server/status")
echo
printf '%-44s %12s %10s %10s  %s\n' "GET /openapi.yaml, service never answers" "requests/s" "p50" "p99" "wrk socket errors"
printf '%-44s %12s %10s %10s  %s\n' "idle" "$quiet_rps" "$quiet_p50" "$quiet_p99" "$quiet_errors"
printf '%-44s %12s %10s %10s  %s\n' "1,500 trickling, 1,000 waiting" "$hostile_rps" "$hostile_p50" "$hostile_p99" "$hostile_errors"
echo "hostile callers: $(cat "$work/hostile.txt")"
echo "server peak memory: $peak"

echo
"$root/bench/intake.sh" "$build"
