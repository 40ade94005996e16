#!/usr/bin/env bash
# Local API throughput with slow requests in flight: a fast route (GET /openapi.yaml) measured
# with wrk while idle, then again while 64 requests are held open by a fake service that delays
# its answers 5 s (POST /request/evidence waits for the service's configuration). Prints
# requests/s, p50 and p99 both ways and the server's peak memory. Needs wrk (Debian: wrk).
#
#   bench/server.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
uxm=$build/uxm
fake=$build/tests/fake/fake_norvanta
command -v wrk >/dev/null || { echo "bench/server.sh: wrk is not installed" >&2; exit 1; }
[ -x "$uxm" ] && [ -x "$fake" ] || { echo "bench/server.sh: build uxm and fake_norvanta first" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/script.json" <<'JSON'
{"routes": [{"base": "api", "method": "GET", "path": "/config",
             "answers": [{"json": {"client_versions": {}}, "delay_ms": 5000}]}]}
JSON
"$fake" "$work/script.json" >"$work/fake.txt" &
pids+=($!)
for _ in $(seq 100); do grep -q '^$' "$work/fake.txt" 2>/dev/null && break; sleep 0.05; done
api=$(awk '$1 == "api" { print $2 }' "$work/fake.txt")

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$uxm" server -p "$port" --api "$api" 2>"$work/server.log" &
server=$!
pids+=($server)
url=http://127.0.0.1:$port
for _ in $(seq 200); do curl -fs -o /dev/null "$url/openapi.yaml" && break; sleep 0.05; done

# "rps p50 p99" of a wrk run.
run_wrk() {
  wrk -c 64 -t 4 -d 20s --latency "$url/openapi.yaml" >"$work/wrk.txt"
  awk '/Requests\/sec/ { rps = $2 } $1 == "50%" { p50 = $2 } $1 == "99%" { p99 = $2 } END { print rps, p50, p99 }' \
    "$work/wrk.txt"
}

read -r idle_rps idle_p50 idle_p99 < <(run_wrk)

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
read -r busy_rps busy_p50 busy_p99 < <(run_wrk)
touch "$stop"

peak=$(awk '/VmHWM/ { print $2, $3 }' "/proc/$server/status")
printf '%-24s %12s %10s %10s\n' "GET /openapi.yaml" "requests/s" "p50" "p99"
printf '%-24s %12s %10s %10s\n' "idle" "$idle_rps" "$idle_p50" "$idle_p99"
printf '%-24s %12s %10s %10s\n' "64 slow requests open" "$busy_rps" "$busy_p50" "$busy_p99"
echo "server peak memory: $peak"
