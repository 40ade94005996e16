#!/usr/bin/env bash
# How long the Local API takes to stop when it serves no request: an idle caller and a caller
# that sent half a request header are connected when SIGTERM comes, with LOAD busy loops beside
# the server (default: one per core). The idle caller is closed at once; the half-sent one is
# answered 503 and its connection discards what still comes for 2 s (the linger after an answer
# to a request not read whole), so every stop should take 2.0 s and end that connection. Runs
# ROUNDS times (default 500) and prints how many stops ended within each tenth of a second, the
# longest, and how the half-sent caller's connection ended.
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

python3 - "$uxm" "${ROUNDS:-500}" <<'PY'
import collections, signal, socket, subprocess, sys, time, urllib.request
uxm, rounds = sys.argv[1], int(sys.argv[2])

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port

def ending(caller):
    caller.settimeout(30)
    got = b""
    try:
        while chunk := caller.recv(65536):
            got += chunk
        end = "closed in order"
    except ConnectionResetError:
        end = "reset"
    except socket.timeout:
        end = "open 30 s after the stop"
    status = got.split(b"\r\n", 1)[0].decode(errors="replace") if got else "no answer"
    return f"{status}, then {end}"

tenths, endings, longest = collections.Counter(), collections.Counter(), 0.0
for round_ in range(1, rounds + 1):
    port = free_port()
    server = subprocess.Popen([uxm, "server", "-p", str(port), "--api", "http://127.0.0.1:9", "--api-key", "bench"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(400):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/openapi.yaml", timeout=2).read()
            break
        except OSError:
            time.sleep(0.05)
    idle = socket.create_connection(("127.0.0.1", port))
    half = socket.create_connection(("127.0.0.1", port))
    half.sendall(b"GET /openapi.yaml HTTP/1.1\r\nHost: bench\r\n")
    time.sleep(0.2)  # the server has read the half header
    signalled = time.monotonic()
    server.send_signal(signal.SIGTERM)
    status = server.wait()
    took = time.monotonic() - signalled
    longest = max(longest, took)
    tenths[f"{int(took * 10) / 10:.1f}"] += 1
    endings[f"status {status}; half-sent caller: {ending(half)}"] += 1
    idle.close()
    half.close()
    if round_ % 50 == 0:
        print(f"{round_} rounds", flush=True)
print("stops ended after SIGTERM, by tenth of a second: "
      + ", ".join(f"{k} s: {v}" for k, v in sorted(tenths.items())))
print(f"longest {longest:.2f} s ({rounds} rounds)")
for text, count in endings.most_common():
    print(f"{count} x {text}")
PY
