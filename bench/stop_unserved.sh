#!/usr/bin/env bash
# How long the Local API takes to stop when it serves no request: an idle caller and a caller
# that sent half a request header are connected when SIGTERM comes, with LOAD busy loops beside
# the server (default: one per core). The idle caller is closed at once; the half-sent one is
# answered 503 and its connection discards what still comes for 2 s (the linger after an answer
# to a request not read whole), so every stop should take 2.0 s and end that connection. Runs
# ROUNDS times (default 500) and prints how many stops ended within each tenth of a second, the
# shortest and longest, how many took longer than the linger, and how the half-sent caller's
# connection ended.
#
#   bench/stop_unserved.sh [BUILD_DIR]        (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built stop_unserved.sh

for _ in $(seq "${LOAD:-$(nproc)}"); do
  sh -c 'while :; do :; done' &
  pids+=($!)
done

python3 - "$uxm" "${ROUNDS:-500}" "$root/bench" <<'PY'
import collections, signal, socket, sys, time
uxm, rounds = sys.argv[1], int(sys.argv[2])
sys.path.insert(0, sys.argv[3])
from held_caller import ending, start_server

tenths, endings, times = collections.Counter(), collections.Counter(), []
for round_ in range(1, rounds + 1):
    server, port = start_server(uxm, ["--api", "http://127.0.0.1:9", "--api-key", "bench"])
    idle = socket.create_connection(("127.0.0.1", port))
    half = socket.create_connection(("127.0.0.1", port))
    half.sendall(b"GET /openapi.yaml HTTP/1.1\r\nHost: bench\r\n")
    time.sleep(0.2)  # the server has read the half header
    signalled = time.monotonic()
    server.send_signal(signal.SIGTERM)
    status = server.wait()
    took = time.monotonic() - signalled
    times.append(took)
    tenths[f"{int(took * 10) / 10:.1f}"] += 1
    first, _, end = ending(half)
    endings[f"status {status}; half-sent caller: {first}, then {end}"] += 1
    idle.close()
    half.close()
    if round_ % 50 == 0:
        print(f"{round_} rounds", flush=True)
print("stops ended after SIGTERM, by tenth of a second: "
      + ", ".join(f"{k} s: {v}" for k, v in sorted(tenths.items())))
print(f"shortest {min(times):.2f} s, longest {max(times):.2f} s, beyond 2.0 s (the linger) by more than 0.1 s: "
      f"{sum(t > 2.1 for t in times)} of {rounds} rounds")
for text, count in endings.most_common():
    print(f"{count} x {text}")
PY
