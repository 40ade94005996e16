#!/usr/bin/env bash
# The Local API's stop on a machine loaded to 4 busy processes per core, when what takes its logs
# is slow: (1) standard error a pipe that is read only from the moment of SIGTERM, and then slowly
# (32 KiB every 0.1 s, as a collector that parses its lines), with about 4 MB of records queued
# (the server at -vvv is asked GET /health until its queue of records is full); (2) remote
# logging to a collector that never answers (it takes the connection in and says nothing; a few
# requests that the server answers itself, then SIGTERM).
# Each case is stopped RUNS times (default 50). Goal: the process ends with status 0 within 8 s
# of the signal in every run. Prints, per case, the distribution of the time from the signal to
# the reaped process, the stops over 8 s, the exit statuses, and what the logs said (for the pipe,
# the bytes that came out after the signal; for the collector, the last record about shipping).
#
#   bench/stop_loaded.sh [BUILD_DIR]        (UXM=path: another build of the program; the fake
#                                            service is taken from BUILD_DIR, FAKE=path another;
#                                            RUNS=n stops per case; BUSY=n busy processes per core;
#                                            CASES="pipe collector", or one of them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
fake=${FAKE:-$fake}
require_built stop_loaded.sh fake

cat >"$work/script.json" <<'JSON'
{"routes": [{"base": "api", "method": "GET", "path": "/health", "answers": [{"json": []}]},
            {"base": "api", "method": "POST", "path": "/metric/logs", "answers": [{"status": 200, "delay_ms": 3600000}]}]}
JSON
start_fake "$work/script.json"
python3 "$root/bench/hostile_clients.py" silent "$work/silent.port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/silent.port" ] && break; sleep 0.05; done
silent=http://127.0.0.1:$(cat "$work/silent.port")

# The load: busy loops beside the server for the whole bench.
for _ in $(seq $(($(nproc) * ${BUSY:-4}))); do
  bash -c 'while :; do :; done' &
  pids+=($!)
done

WORK=$work PYTHONPATH="$root/bench" python3 - "$uxm" "$api" "$silent" "${RUNS:-50}" "${CASES:-pipe collector}" <<'PY'
import os, signal, subprocess, sys, threading, time
from loopback import free_port, wait_listening
uxm, api, silent, runs, cases = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5].split()
work = os.environ["WORK"]
BOUND = 8.0

def start(service, extra, stderr):
    port = free_port()
    server = subprocess.Popen([uxm, "server", "-vvv", "-p", str(port), "--api", service, "--api-key", "bench"] + extra,
                              stdout=subprocess.DEVNULL, stderr=stderr)
    if not wait_listening(port):
        server.kill()
        server.wait()
        raise SystemExit("the server did not listen")
    return server, port

def ask(port, path, count, callers):
    """`count` requests of GET `path` from `callers` curl processes on kept-alive connections."""
    each = max(1, count // callers)
    with open(os.path.join(work, "answers"), "wb") as sink:
        askers = [subprocess.Popen(["curl", "-s", f"http://127.0.0.1:{port}{path}?[1-{each}]"], stdout=sink)
                  for _ in range(callers)]
        for asker in askers:
            asker.wait()

def stop(server, on_signal=None):
    """SIGTERM; the seconds until the process is reaped, and its status."""
    signalled = time.monotonic()
    server.send_signal(signal.SIGTERM)
    if on_signal:
        on_signal()
    try:
        status = server.wait(timeout=120)
    except subprocess.TimeoutExpired:
        server.kill()
        status = server.wait()
    return time.monotonic() - signalled, status

def summary(name, took, statuses, said):
    took = sorted(took)
    pick = lambda q: took[min(len(took) - 1, int(q * len(took)))]
    over = sum(1 for t in took if t > BOUND)
    codes = ", ".join(f"{code}: {statuses.count(code)}" for code in sorted(set(statuses)))
    print(f"{name}: {len(took)} stops; seconds from SIGTERM to the end: min {took[0]:.2f}, p50 {pick(0.5):.2f}, "
          f"p90 {pick(0.9):.2f}, p99 {pick(0.99):.2f}, max {took[-1]:.2f}; over {BOUND:.0f} s: {over}; "
          f"statuses {codes}; {said}", flush=True)

# (1) Standard error a pipe nobody reads until the signal; then it is read to its end.
took, statuses, came = [], [], []
for run in range(runs if "pipe" in cases else 0):
    r, w = os.pipe()
    server, port = start(api, [], w)
    os.close(w)
    ask(port, "/health", 8000, 4)
    got = [0]
    def drain():
        while piece := os.read(r, 32 << 10):
            got[0] += len(piece)
            time.sleep(0.1)
    reader = threading.Thread(target=drain, daemon=True)
    seconds, status = stop(server, reader.start)
    reader.join(timeout=60)
    os.close(r)
    took.append(seconds)
    statuses.append(status)
    came.append(got[0])
    print(f"pipe run {run + 1}: {seconds:.2f} s, status {status}, {got[0] / 1e6:.2f} MB came out", flush=True)
came.sort()
if took:
    summary("standard error a pipe read slowly from SIGTERM", took, statuses,
            f"MB out after the signal: min {came[0] / 1e6:.2f}, median {came[len(came) // 2] / 1e6:.2f}, "
            f"max {came[-1] / 1e6:.2f}")

# (2) A log collector that never answers.
took, statuses, last = [], [], {}
for run in range(runs if "collector" in cases else 0):
    log_path = os.path.join(work, "server.log")
    with open(log_path, "wb") as log:
        server, port = start(silent, ["--remote-logging"], log)
    ask(port, "/nothing-here", 20, 1)
    seconds, status = stop(server)
    lines = [line for line in open(log_path, errors="replace")
             if "Logs not shipped" in line or "Flushed logs on exit" in line]
    said = lines[-1].split(" msg=", 1)[-1].split(" span_id=")[0].strip() if lines else "nothing of the shipping"
    said = said.split(" records=")[0]
    last[said] = last.get(said, 0) + 1
    took.append(seconds)
    statuses.append(status)
    print(f"collector run {run + 1}: {seconds:.2f} s, status {status}", flush=True)
if took:
    summary("log collector that never answers", took, statuses,
            "last record: " + ", ".join(f"{text} ({count})" for text, count in last.items()))
PY
