#!/usr/bin/env bash
# The Local API's stop while a caller holds an answer: a caller posts a PAGES-page PDF (default
# 200, about 80 MB) to POST /prepare with a 4 KiB receive buffer, reads the first 8 KiB of the
# answer and then reads nothing; SIGTERM comes then. Goal: the process ends with status 0 well
# within 8 s of the signal, gives up on no request ("Stopped with requests that did not end when
# cancelled" in its log) and, with remote logging on, ships its last batch of records. Runs
# ROUNDS times (default 20) against the fake service (which takes the log batches) and prints
# each round, then the median and the longest exit and the counts.
#
#   bench/stop_held_answer.sh [BUILD_DIR]        (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
require_built stop_held_answer.sh fake
rounds=${ROUNDS:-20}

python3 "$root/bench/make_large_pdf.py" "$work/document.pdf" "${PAGES:-200}" >/dev/null
cat >"$work/script.json" <<'JSON'
{"routes": [{"base": "api", "method": "GET", "path": "/config", "answers": [{"json": {"client_versions": {}}}]},
            {"base": "api", "method": "GET", "path": "/user", "answers": [{"json": {"email": "bench@example.com"}}]},
            {"base": "api", "method": "GET", "path": "/user/identity", "answers": [{"json": []}]},
            {"base": "api", "method": "POST", "path": "/metric/logs", "answers": [{"status": 200}]}]}
JSON
"$fake" "$work/script.json" "$work/journal.jsonl" >"$work/fake.txt" &
pids+=($!)
for _ in $(seq 100); do grep -q '^$' "$work/fake.txt" 2>/dev/null && break; sleep 0.05; done
api=$(awk '$1 == "api" { print $2 }' "$work/fake.txt")

python3 - "$uxm" "$api" "$work" "$rounds" "$root/bench" <<'PY'
import os, signal, socket, subprocess, sys, time
uxm, api, work, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path.insert(0, sys.argv[5])
from held_caller import hold_answer
from loopback import free_port, wait_listening
document = open(os.path.join(work, "document.pdf"), "rb").read()
journal = os.path.join(work, "journal.jsonl")

def batches():
    try:
        return sum(1 for line in open(journal, errors="replace") if "/metric/logs" in line)
    except FileNotFoundError:
        return 0

exits, gave_up, shipped = [], 0, 0
for round_ in range(1, rounds + 1):
    port = free_port()
    log_path = os.path.join(work, "server.log")
    with open(log_path, "wb") as log:
        server = subprocess.Popen([uxm, "server", "-vv", "-p", str(port), "--api", api, "--api-key", "bench",
                                   "--remote-logging"], stdout=log, stderr=log)
    wait_listening(port)
    caller, taken = hold_answer(port, document)
    before = batches()
    signalled = time.monotonic()
    server.send_signal(signal.SIGTERM)
    status = server.wait()
    took = time.monotonic() - signalled
    time.sleep(0.2)
    after = batches() - before
    caller.close()
    text = open(log_path, errors="replace").read()
    abandoned = "Stopped with requests that did not end when cancelled" in text
    gave_up += abandoned
    shipped += after > 0
    exits.append(took)
    print(f"round {round_}: status {status}, exit {took:.2f} s after SIGTERM, answer began "
          f"{taken[:12].decode(errors='replace')!r}, gave up on requests: {abandoned}, log batches shipped "
          f"after the signal: {after}", flush=True)
exits.sort()
n = len(exits)
median = exits[n // 2] if n % 2 else (exits[n // 2 - 1] + exits[n // 2]) / 2
print(f"exit after SIGTERM: median {median:.2f} s, longest {exits[-1]:.2f} s ({n} rounds); "
      f"gave up on requests in {gave_up} of {n}; shipped a log batch in {shipped} of {n}")
PY
