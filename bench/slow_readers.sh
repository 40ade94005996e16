#!/usr/bin/env bash
# Callers that take their answers too slowly, against the service stand-in: CALLERS callers
# (default 3) post a PAGES-page PDF (default 30, about 12 MB) to POST /sign with a 4 KiB receive
# buffer, first callers that read nothing of the answer, then callers that read 512 bytes a
# second (below the floor of 64 KiB per idle period). Prints, per phase, when the server cut each
# answer ("Answer not completed" in its log), in seconds from the requests' start, and how many
# were never cut within LIMIT seconds (default 200). With the 60 s idle period both phases should
# be cut at about 60 s.
#
#   bench/slow_readers.sh [BUILD_DIR]        (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
source "$root/bench/measure.sh"
require_built slow_readers.sh
callers=${CALLERS:-3}
limit=${LIMIT:-200}

python3 "$root/bench/make_large_pdf.py" "$work/document.pdf" "${PAGES:-30}" >/dev/null
start_stand_in "$build"
start_local_api "$uxm" -vv

python3 - "$local_api_port" "$work/document.pdf" "$callers" "$limit" "$work/server.log" <<'PY'
import socket, sys, threading, time
port, pdf, callers, limit, log = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
document = open(pdf, "rb").read()
request = (b"POST /sign HTTP/1.1\r\nHost: bench\r\nContent-Type: application/pdf\r\nConnection: close\r\n"
           b"Content-Length: %d\r\n\r\n" % len(document)) + document

def cuts():
    return sum(line.count("Answer not completed") for line in open(log, errors="replace"))

def phase(name, rate):
    before = cuts()
    stop = threading.Event()
    def caller():
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", port))
        s.sendall(request)
        while rate and not stop.is_set():
            try:
                s.settimeout(1.0)
                if not s.recv(rate):
                    break
            except OSError:
                pass
            time.sleep(1.0)
        stop.wait()
        s.close()
    threads = [threading.Thread(target=caller) for _ in range(callers)]
    start = time.monotonic()
    for t in threads:
        t.start()
    times = []
    while time.monotonic() - start < limit and len(times) < callers:
        n = cuts() - before
        while len(times) < n:
            times.append(round(time.monotonic() - start, 1))
        time.sleep(0.2)
    stop.set()
    for t in threads:
        t.join()
    print(f"{name}: cut at {times} s; never cut within {limit:.0f} s: {callers - len(times)}")

phase("read nothing", 0)
phase("read 512 B/s", 512)
PY
