#!/usr/bin/env bash
# What the Local API's start costs until its first answer: the wall time from starting the
# process to its first answered GET /openapi.yaml (median of ROUNDS runs, default 21), and the
# instructions it runs until then (valgrind's callgrind, dumped right after the first answer).
# The server opens its libraries and binds the functions it calls before it listens.
#
#   bench/server_start.sh [BUILD_DIR]        (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built server_start.sh
rounds=${ROUNDS:-21}

PYTHONPATH="$root/bench" python3 - "$uxm" "$rounds" <<'PY'
import socket, subprocess, sys, time
from loopback import free_port
uxm, rounds = sys.argv[1], int(sys.argv[2])

def answered(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"GET /openapi.yaml HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            return s.recv(12).startswith(b"HTTP/1.1 200")
    except OSError:
        return False

times = []
for _ in range(rounds):
    port = free_port()
    started = time.monotonic()
    server = subprocess.Popen([uxm, "server", "-p", str(port), "--api-key", "bench"], stderr=subprocess.DEVNULL)
    while not answered(port):
        time.sleep(0.0005)
    times.append(time.monotonic() - started)
    server.terminate(); server.wait()
times.sort()
print(f"time to the first answer: median {times[len(times) // 2] * 1000:.1f} ms "
      f"(min {times[0] * 1000:.1f}, max {times[-1] * 1000:.1f}, {rounds} runs)")
PY

command -v callgrind_control >/dev/null || { echo "valgrind is not installed: no instruction count" >&2; exit 0; }
port=$(free_port)
(cd "$work" && exec valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
  "$uxm" server -p "$port" --api-key bench 2>"$work/valgrind.log") &
vg=$!
for _ in $(seq 2000); do curl -fs -o /dev/null "http://127.0.0.1:$port/openapi.yaml" && break; sleep 0.05; done
callgrind_control -d "$vg" >/dev/null 2>&1 || true
sleep 1
kill "$vg" 2>/dev/null || true
wait "$vg" 2>/dev/null || true
dump=$(ls "$work"/callgrind.out.* 2>/dev/null | head -1)
[ -n "$dump" ] || dump=$work/callgrind.out
echo "instructions until the first answer: $(awk '/^summary:|^totals:/ { print $2; exit }' "$dump")"
