#!/usr/bin/env bash
# The Local API's resident memory over time: at start (after one request), at the end of a 90 s
# mixed load of about 125 clients, and 60 s and 120 s after it. The load, all on POST /verify
# (which reads and hashes each document whole): 64 wrk connections with a 10 KB PDF, 40 callers
# looping on an 8 MB PDF, 10 on a 20 MB PDF, 6 that hang up half-way through an 8 MB upload, and 5
# that trickle their headers a byte a second. Goal: +120 s within 100 MiB of the start, and at
# most 16 MiB more at +120 s than at +60 s.
#
#   bench/server_memory_timeline.sh [BUILD_DIR]     (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
uxm=${UXM:-$uxm}
command -v wrk >/dev/null || { echo "bench/server_memory_timeline.sh: wrk is not installed" >&2; exit 1; }
[ -x "$uxm" ] && [ -x "$fake" ] || { echo "bench/server_memory_timeline.sh: build uxm and fake_norvanta first" >&2; exit 1; }
seconds=${LOAD_SECONDS:-90}

start_account_fake

python3 "$root/bench/make_large_pdf.py" "$work/small.pdf" 0 >/dev/null
head -c 10240 /dev/urandom >>"$work/small.pdf"
python3 "$root/bench/make_large_pdf.py" "$work/medium.pdf" 20
python3 "$root/bench/make_large_pdf.py" "$work/large.pdf" 50

port=$(free_port)
"$uxm" server -p "$port" --api "$api" --api-key bench 2>"$work/server.log" &
server=$!
pids+=($server)
url=http://127.0.0.1:$port
for _ in $(seq 200); do curl -fs -o /dev/null "$url/openapi.yaml" && break; sleep 0.05; done
verify() { curl -s -o /dev/null -X POST -H 'Content-Type: application/pdf' --data-binary "@$1" "$url/verify" || true; }
rss() { awk '/VmRSS/ { printf "%d", $2 / 1024 }' "/proc/$server/status"; }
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
python3 "$root/bench/hostile_clients.py" load "$port" 5 0 "$seconds" >/dev/null &
pids+=($!)
wrk -c 64 -t 4 -d "${seconds}s" -s "$work/post.lua" "$url/verify" >"$work/wrk.txt"
touch "$stop"
sleep 2
end_of_load=$(rss)
peak=$(awk '/VmHWM/ { printf "%d", $2 / 1024 }' "/proc/$server/status")
sleep 58
after_60=$(rss)
sleep 60
after_120=$(rss)
requests=$(awk '/requests in/ { print $1 }' "$work/wrk.txt")
huge=$(awk '/AnonHugePages/ { printf "%d", $2 / 1024 }' "/proc/$server/smaps_rollup")

echo "resident memory (MiB) of a server under a ${seconds} s mixed load of 125 clients ($requests small requests by wrk):"
printf '%-12s %-12s %-12s %-12s %-12s %s\n' "start" "end of load" "+60 s" "+120 s" "peak" "huge pages at +120 s"
printf '%-12s %-12s %-12s %-12s %-12s %s\n' "$baseline" "$end_of_load" "$after_60" "$after_120" "$peak" "$huge"
