#!/usr/bin/env bash
# Many callers signing large documents at once through the Local API, against the service
# stand-in: CLIENTS callers (default 50) loop on POST /sign of a PAGES-page PDF (default 30, about
# 12 MB) for SECONDS (default 300). Every answer is checked: whole (as long as announced) and
# signed (pdfsig: "Signature is Valid" over the total document). Prints the counts, the server's
# resident memory at start, at the end of the load and two minutes later, its peak, and the
# descriptors and threads it holds before and after.
#
#   bench/signing_load.sh [BUILD_DIR]        (UXM=path: another build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
source "$root/bench/measure.sh"
require_built signing_load.sh
command -v pdfsig >/dev/null || { echo "bench/signing_load.sh: pdfsig is not installed" >&2; exit 1; }
clients=${CLIENTS:-50}
seconds=${SECONDS_OF_LOAD:-300}

python3 "$root/bench/make_large_pdf.py" "$work/document.pdf" "${PAGES:-30}" >/dev/null
start_stand_in "$build"
start_local_api "$uxm"
server=$local_api_pid
rss() { awk '/VmRSS/ { printf "%d", $2 / 1024 }' "/proc/$server/status"; }
held() { echo "descriptors=$(ls "/proc/$server/fd" | wc -l) threads=$(ls "/proc/$server/task" | wc -l)"; }
curl -s -o /dev/null -X POST -H 'Content-Type: application/pdf' --data-binary "@$work/document.pdf" "$local_api/sign"
sleep 1
start=$(rss)
before=$(held)
python3 - "${local_api##*:}" "$work/document.pdf" "$clients" "$seconds" "$work" <<'PY'
import asyncio, os, subprocess, sys, time
port, pdf, clients, seconds, work = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
document = open(pdf, "rb").read()
request = (b"POST /sign HTTP/1.1\r\nHost: bench\r\nContent-Type: application/pdf\r\nConnection: close\r\n"
           b"Content-Length: %d\r\n\r\n" % len(document)) + document
counts = {"answers": 0, "whole": 0, "signed": 0, "statuses": {}}
end = time.monotonic() + seconds

async def check(path):
    proc = await asyncio.create_subprocess_exec("pdfsig", path, stdout=asyncio.subprocess.PIPE,
                                                stderr=asyncio.subprocess.DEVNULL)
    out, _ = await proc.communicate()
    os.unlink(path)
    return b"Signature is Valid" in out and b"Total document signed" in out

async def caller(number):
    n = 0
    while time.monotonic() < end:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(request)
        await writer.drain()
        head = await reader.readuntil(b"\r\n\r\n")
        status = int(head.split()[1])
        length = None
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        body = await reader.read()
        writer.close()
        counts["answers"] += 1
        counts["statuses"][status] = counts["statuses"].get(status, 0) + 1
        if status != 200:
            continue
        if length is not None and len(body) == length:
            counts["whole"] += 1
        path = os.path.join(work, "signed-%d-%d.pdf" % (number, n))
        n += 1
        with open(path, "wb") as f:
            f.write(body)
        if await check(path):
            counts["signed"] += 1

async def main():
    await asyncio.gather(*(caller(i) for i in range(clients)))
asyncio.run(main())
print("answers=%d whole=%d signed=%d statuses=%s" % (counts["answers"], counts["whole"], counts["signed"], counts["statuses"]))
PY
at_end=$(rss)
sleep "${AFTER_SECONDS:-120}"
echo "resident MiB: start $start, end of load $at_end, ${AFTER_SECONDS:-120} s later $(rss), peak $(awk '/VmHWM/ { printf "%d", $2 / 1024 }' "/proc/$server/status")"
echo "held before: $before; after: $(held)"
