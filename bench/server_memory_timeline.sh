#!/usr/bin/env bash
# The Local API's resident memory over time: at start (after one request), every 30 s through a
# load and through the idle minutes after it, with the peak and the load's throughput. Two loads:
#
# - mixed (LOAD=mixed, 90 s, about 125 clients, all on POST /verify, which reads and hashes each
#   document whole): 64 wrk connections with a 10 KB PDF, 40 callers looping on an 8 MB PDF, 10
#   on a 20 MB PDF, 6 that hang up half-way through an 8 MB upload, and 5 that trickle their
#   headers a byte a second;
# - many (LOAD=many, 600 s, about 300 clients, bench/many_clients.py, against the service
#   stand-in, which signs): 100 callers looping on POST /verify and POST /sign of a small PDF, 60
#   slow senders, 40 that hang up mid-upload, 50 that send garbage and 50 idle connections.
#
# Goal: two minutes after the load within 100 MiB of the start, and flat while idle.
#
#   bench/server_memory_timeline.sh [BUILD_DIR]
#       LOAD=mixed|many|both (default both), LOAD_SECONDS (default 90 or 600), IDLE_SECONDS
#       (default 300), UXM=path (another build of the program), SERVER_ENV="VAR=value ..."
#       (environment of the server only, e.g. GLIBC_TUNABLES)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
source "$root/bench/measure.sh"
command -v wrk >/dev/null || { echo "bench/server_memory_timeline.sh: wrk is not installed" >&2; exit 1; }
require_built server_memory_timeline.sh fake
load=${LOAD:-both}
idle_seconds=${IDLE_SECONDS:-300}

python3 "$root/bench/make_large_pdf.py" "$work/small.pdf" 0 >/dev/null
head -c 10240 /dev/urandom >>"$work/small.pdf"

# start_server: the Local API on a free port against $api; sets server (its pid) and url.
start_server() {
  local port
  port=$(free_port)
  env ${SERVER_ENV:-} "$uxm" server -p "$port" --api "$api" --api-key bench 2>"$work/server.log" &
  server=$!
  pids+=($server)
  url=http://127.0.0.1:$port
  for _ in $(seq 200); do curl -fs -o /dev/null "$url/openapi.yaml" && break; sleep 0.05; done
}
verify() { curl -s -o /dev/null -X POST -H 'Content-Type: application/pdf' --data-binary "@$1" "$url/verify" || true; }
rss() { awk '/VmRSS/ { printf "%d", $2 / 1024 }' "/proc/$server/status"; }
peak() { awk '/VmHWM/ { printf "%d", $2 / 1024 }' "/proc/$server/status"; }

# timeline NAME SECONDS: samples the resident memory every 30 s while the load runs (it is
# already started) and for IDLE_SECONDS after, then prints the timeline.
timeline() {
  local name=$1 seconds=$2 t=0 during="" after="" at_end
  while ((t < seconds)); do
    sleep 30
    t=$((t + 30))
    ((t < seconds)) && during+=" load+${t}s:$(rss)"
  done
  wait "$load_pid" 2>/dev/null || true
  sleep 2
  at_end=$(rss)
  local top
  top=$(peak)
  t=0
  while ((t < idle_seconds)); do
    sleep 30
    t=$((t + 30))
    after+=" +${t}s:$(rss)"
  done
  echo "$name: resident MiB  start:$baseline$during  end of load:$at_end$after  peak:$top"
  echo "$name: huge pages at the end: $(awk '/AnonHugePages/ { printf "%d MiB", $2 / 1024 }' "/proc/$server/smaps_rollup")"
}

if [ "$load" = mixed ] || [ "$load" = both ]; then
  seconds=${LOAD_SECONDS:-90}
  start_account_fake
  python3 "$root/bench/make_large_pdf.py" "$work/medium.pdf" 20
  python3 "$root/bench/make_large_pdf.py" "$work/large.pdf" 50
  start_server
  verify "$work/small.pdf"
  sleep 1
  baseline=$(rss)
  cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/pdf"
local f = io.open("$work/small.pdf", "rb")
wrk.body = f:read("*a")
f:close()
LUA
  stop=$work/stop
  loop() {
    while [ ! -e "$stop" ]; do "$@"; done
  }
  for _ in $(seq 40); do loop verify "$work/medium.pdf" & pids+=($!); done
  for _ in $(seq 10); do loop verify "$work/large.pdf" & pids+=($!); done
  for _ in $(seq 6); do
    loop curl -s -o /dev/null --max-time 0.2 --limit-rate 20M -X POST -H 'Content-Type: application/pdf' \
      --data-binary "@$work/medium.pdf" "$url/verify" &
    pids+=($!)
  done
  python3 "$root/bench/hostile_clients.py" load "${url##*:}" 5 0 "$seconds" >/dev/null &
  pids+=($!)
  (wrk -c 64 -t 4 -d "${seconds}s" -s "$work/post.lua" "$url/verify" >"$work/wrk.txt"; touch "$stop") &
  load_pid=$!
  timeline "mixed load of 125 clients for ${seconds} s" "$seconds"
  echo "mixed: $(awk '/requests in/ { print $1 }' "$work/wrk.txt") small requests by wrk, $(awk '/Requests\/sec/ { print $2 }' "$work/wrk.txt") per second"
  kill "$server"
fi

if [ "$load" = many ] || [ "$load" = both ]; then
  seconds=${LOAD_SECONDS:-600}
  start_stand_in "$build"
  start_server
  verify "$work/small.pdf"
  sleep 1
  baseline=$(rss)
  python3 "$root/bench/many_clients.py" "${url##*:}" "$seconds" "$work/small.pdf" >"$work/many.txt" &
  load_pid=$!
  timeline "300 clients for ${seconds} s" "$seconds"
  echo "many: $(cat "$work/many.txt")"
  kill "$server"
fi
