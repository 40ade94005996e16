#!/usr/bin/env python3
"""Requests in flight when the Local API is told to stop, for bench/server_stop.sh.

  stop_clients.py PORT SERVER_PID PDF [WAITING UPLOADING]

Opens WAITING connections (default 1000) that each send a whole POST /verify of the PDF, whose
answer waits on a service that never answers, and UPLOADING connections (default 200) that
announce a 1 MiB body and send it a few bytes a second. Once every request is under way it sends
SIGTERM to SERVER_PID and waits for the process to end, reading what each connection gets (with
KEEP_OPEN=1 in the environment, the connections read nothing and stay open until the process has
ended, as callers that keep their sockets open; what they got is read from their buffers then). Prints
one line: "exit_seconds=S answers=STATUS:N,... none=N" (none: the connection ended without an
answer).
"""
import asyncio
import collections
import os
import resource
import signal
import sys
import time


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


KEEP_OPEN = os.environ.get("KEEP_OPEN") == "1"
ended = None  # set once the server process has ended


async def answer_of(reader):
    if KEEP_OPEN:
        await ended.wait()
    try:
        first = await reader.readline()
        while await reader.read(1 << 16):
            pass
    except (OSError, asyncio.IncompleteReadError):
        return "none"
    parts = first.split()
    return parts[1].decode() if first.startswith(b"HTTP/1.") and len(parts) > 1 else "none"


async def waiting(port, document, started):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(b"POST /verify HTTP/1.1\r\nHost: bench\r\nContent-Type: application/pdf\r\n"
                 b"Content-Length: %d\r\n\r\n" % len(document) + document)
    await writer.drain()
    started.append(1)
    result = await answer_of(reader)
    writer.close()
    return result


async def uploading(port, started):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(b"POST /verify HTTP/1.1\r\nHost: bench\r\nContent-Type: application/pdf\r\n"
                 b"Content-Length: 1048576\r\n\r\n%PDF-1.4\n")
    await writer.drain()
    started.append(1)

    async def trickle():
        try:
            while True:
                await asyncio.sleep(0.5)
                writer.write(b"0123456789")
                await writer.drain()
        except (OSError, ConnectionError):
            pass
    feeding = asyncio.ensure_future(trickle())
    result = await answer_of(reader)
    feeding.cancel()
    writer.close()
    return result


async def main():
    global ended
    ended = asyncio.Event()
    raise_descriptor_limit()
    port, pid, pdf = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    count_waiting = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    count_uploading = int(sys.argv[5]) if len(sys.argv) > 5 else 200
    with open(pdf, "rb") as f:
        document = f.read()
    started = []
    tasks = [asyncio.ensure_future(waiting(port, document, started)) for _ in range(count_waiting)]
    tasks += [asyncio.ensure_future(uploading(port, started)) for _ in range(count_uploading)]
    while len(started) < len(tasks):
        await asyncio.sleep(0.05)
    await asyncio.sleep(2)  # every request has reached its handler
    stopped_at = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    while True:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            break
        if os.path.exists(f"/proc/{pid}/stat"):
            with open(f"/proc/{pid}/stat") as f:
                if f.read().split()[2] == "Z":
                    break
        await asyncio.sleep(0.01)
    exit_seconds = time.monotonic() - stopped_at
    ended.set()
    results = await asyncio.gather(*tasks, return_exceptions=True)
    counts = collections.Counter(r if isinstance(r, str) else "none" for r in results)
    none = counts.pop("none", 0)
    answers = ",".join(f"{k}:{v}" for k, v in sorted(counts.items()))
    none_uploading = sum(1 for r in results[count_waiting:] if not isinstance(r, str) or r == "none")
    print(f"exit_seconds={exit_seconds:.2f} answers={answers or '-'} none={none} (uploading {none_uploading})")


if __name__ == "__main__":
    asyncio.run(main())
