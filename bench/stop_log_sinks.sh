#!/usr/bin/env bash
# The Local API's answers and stop when what takes its logs does not: (1) standard error a pipe
# that nobody reads, full before the server starts, handed over non-blocking and then blocking:
# REQUESTS requests (default 1000) of GET /health (the fake service answers; -vvv logs each call),
# each with a 5 s limit (asking ends after three in a row went unanswered), then SIGTERM; (2) remote logging to a collector whose POST /metric/logs
# is delayed 30 s, and one that never answers: a few requests, then SIGTERM. Goal: every request
# answered and the process ended with status 0 within 8 s of the signal in every case; a pipe read
# again gives the records queued, and a count of those dropped. Prints,
# per case, the answers, the exit status and the time from the signal to the end (a process still
# running 30 s after the signal, or 120 s with a collector, is reported so, then its pipe is read
# or it is killed).
#
#   bench/stop_log_sinks.sh [BUILD_DIR]        (UXM=path: another build of the program; the fake
#                                               service is taken from BUILD_DIR, FAKE=path another)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
fake=${FAKE:-$fake}
require_built stop_log_sinks.sh fake

cat >"$work/script.json" <<'JSON'
{"routes": [{"base": "api", "method": "GET", "path": "/health", "answers": [{"json": []}]},
            {"base": "api", "method": "POST", "path": "/metric/logs", "answers": [{"status": 200, "delay_ms": 30000}]}]}
JSON
sed 's/"delay_ms": 30000/"delay_ms": 3600000/' "$work/script.json" >"$work/hung.json"
start_fake "$work/script.json"
delayed=$api
start_fake "$work/hung.json"
hung=$api

WORK=$work PYTHONPATH="$root/bench" python3 - "$uxm" "$delayed" "$hung" "${REQUESTS:-1000}" <<'PY'
import fcntl, os, signal, socket, subprocess, sys, threading, time, urllib.request
from loopback import free_port, wait_listening
uxm, delayed, hung, requests = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def full_pipe(non_blocking):
    r, w = os.pipe()
    flags = fcntl.fcntl(w, fcntl.F_GETFL)
    fcntl.fcntl(w, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    try:
        while True:
            os.write(w, b"f" * 4096)
    except BlockingIOError:
        pass
    if not non_blocking:
        fcntl.fcntl(w, fcntl.F_SETFL, flags)
    return r, w

def start(api, extra, stderr):
    port = free_port()
    server = subprocess.Popen([uxm, "server", "-vvv", "-p", str(port), "--api", api, "--api-key", "bench"] + extra,
                              stdout=subprocess.DEVNULL, stderr=stderr)
    wait_listening(port)
    return server, port

def ask(port, count):
    """The requests answered; asking ends after three in a row were not."""
    answered, missed = 0, 0
    for _ in range(count):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=5) as answer:
                answer.read()
                answered += 1
                missed = 0
        except Exception:
            missed += 1
            if missed == 3:
                break
    return answered

def stop(server, reader=None, cap=30):
    signalled = time.monotonic()
    server.send_signal(signal.SIGTERM)
    try:
        status = server.wait(timeout=cap)
        return status, f"{time.monotonic() - signalled:.2f} s after the signal"
    except subprocess.TimeoutExpired:
        if reader is not None:
            threading.Thread(target=lambda: [None for _ in iter(lambda: os.read(reader, 65536), b"")],
                             daemon=True).start()
        else:
            server.kill()
        try:
            status = server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            status = server.wait()
        return status, f"still running {cap} s after the signal"

for non_blocking in (True, False):
    r, w = full_pipe(non_blocking)
    server, port = start(delayed, [], w)
    os.close(w)
    answered = ask(port, requests)
    status, took = stop(server, r)
    os.close(r)
    kind = "non-blocking" if non_blocking else "blocking"
    print(f"standard error a full {kind} pipe: {answered} of {requests} answered; status {status}, "
          f"ended {took}", flush=True)

# The same non-blocking pipe read again once REQUESTS * 10 requests were answered (more records than
# the queue holds): what was queued comes out, and a record counts what was dropped.
r, w = full_pipe(True)
server, port = start(delayed, [], w)
os.close(w)
answered = ask(port, 10 * requests)
log = bytearray()
reading = threading.Thread(target=lambda: [log.extend(piece) for piece in iter(lambda: os.read(r, 65536), b"")],
                           daemon=True)
reading.start()
time.sleep(2)
status, took = stop(server)
reading.join(timeout=30)
os.close(r)
text = log.decode(errors="replace")
notes = [line for line in text.splitlines() if "Log records dropped" in line]
dropped = sum(int(line.rsplit("records=", 1)[1].split()[0]) for line in notes)
print(f"standard error a full non-blocking pipe read again after {answered} answers: "
      f"{text.count(chr(10))} lines came out, {len(notes)} said {dropped} records were dropped; status {status}, "
      f"ended {took}", flush=True)

for name, api in (("delayed 30 s", delayed), ("that never answers", hung)):
    log_path = os.path.join(os.environ["WORK"], "server.log")
    with open(log_path, "wb") as log:
        server, port = start(api, ["--remote-logging"], log)
    answered = ask(port, 10)
    status, took = stop(server, cap=120)
    last = [line for line in open(log_path, errors="replace")
            if "Logs not shipped" in line or "Unable to send logs" in line or "Flushed logs on exit" in line]
    said = last[-1].split(" msg=", 1)[-1].split(" span_id=")[0].strip() if last else "nothing of the shipping"
    print(f"log collector {name}: {answered} of 10 answered; status {status}, ended {took}; last said: {said}",
          flush=True)
PY
