#!/usr/bin/env python3
"""Hundreds of concurrent callers of the Local API, for the memory bench.

  many_clients.py PORT SECONDS PDF [VALID SLOW ABORTING GARBAGE IDLE]

Runs for SECONDS, each caller on a connection of its own, opening a new one whenever the last
ended (default counts: 100 300 60 40 50 50 as the five kinds below):
  valid     loop on POST /verify and POST /sign (alternately) of the small PDF, read each answer
  slow      announce a 1 MiB body and send it at 4 KiB a second, then read the answer
  aborting  announce an 8 MiB body, send half of it at full speed, and hang up
  garbage   send a few KiB of random bytes instead of a request and read what comes back
  idle      connect and send nothing until the server ends the connection
At the end prints one line: "valid=N (per second R) statuses=... slow=N aborted=N garbage=N
idle=N", where N counts the answers read (or hang-ups, for the aborting kind).
"""
import asyncio
import collections
import os
import random
import resource
import sys
import time


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def header(path, length):
    return (f"POST {path} HTTP/1.1\r\nHost: bench\r\nContent-Type: application/pdf\r\n"
            f"Content-Length: {length}\r\nConnection: close\r\n\r\n").encode()


async def read_answer(reader):
    """The status of the answer on `reader` (0 when none came), read to the connection's end."""
    first = await reader.readline()
    status = int(first.split()[1]) if first.startswith(b"HTTP/1.") and len(first.split()) > 1 else 0
    while await reader.read(1 << 16):
        pass
    return status


class Load:
    def __init__(self, port, seconds, document):
        self.port = port
        self.end = time.monotonic() + seconds
        self.document = document
        self.statuses = collections.Counter()
        self.counts = collections.Counter()

    def running(self):
        return time.monotonic() < self.end

    async def connect(self):
        try:
            return await asyncio.open_connection("127.0.0.1", self.port, limit=1 << 20)
        except OSError:
            self.counts["refused"] += 1
            await asyncio.sleep(0.1)
            return None

    async def caller(self, step, connect=None):
        while self.running():
            connection = await (connect or self.connect)()
            if connection is None:
                continue
            reader, writer = connection
            try:
                await asyncio.wait_for(step(reader, writer), max(0.1, self.end - time.monotonic()))
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
                self.counts["broken"] += 1
            finally:
                writer.close()

    async def valid(self, index):
        path = "/verify" if index % 2 == 0 else "/sign"

        async def step(reader, writer):
            writer.write(header(path, len(self.document)) + self.document)
            await writer.drain()
            self.statuses[f"{path[1:]} {await read_answer(reader)}"] += 1
            self.counts["valid"] += 1
        await self.caller(step)

    async def slow(self, _):
        async def step(reader, writer):
            length = 1 << 20
            writer.write(header("/verify", length))
            sent = 0
            while sent < length:
                writer.write(os.urandom(min(4096, length - sent)))
                await writer.drain()
                sent += 4096
                await asyncio.sleep(1)
            await read_answer(reader)
            self.counts["slow"] += 1
        await self.caller(step)

    async def aborting(self, _):
        async def step(reader, writer):
            length = 8 << 20
            writer.write(header("/verify", length))
            writer.write(os.urandom(length // 2))
            await writer.drain()
            self.counts["aborted"] += 1
        await self.caller(step)

    async def garbage(self, _):
        async def step(reader, writer):
            writer.write(os.urandom(random.randint(1, 8) << 10))
            await writer.drain()
            await read_answer(reader)
            self.counts["garbage"] += 1
            await asyncio.sleep(0.05)
        await self.caller(step)

    async def idle(self, _):
        async def step(reader, writer):
            await reader.read()
            self.counts["idle"] += 1
        await self.caller(step)


async def main():
    raise_descriptor_limit()
    port, seconds, pdf = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    valid, slow, aborting, garbage, idle = (int(a) for a in sys.argv[4:9]) if len(sys.argv) > 8 else (100, 60, 40, 50, 50)
    with open(pdf, "rb") as f:
        load = Load(port, seconds, f.read())
    callers = []
    for kind, count in ((load.valid, valid), (load.slow, slow), (load.aborting, aborting),
                        (load.garbage, garbage), (load.idle, idle)):
        callers += [kind(i) for i in range(count)]
    await asyncio.gather(*callers)
    statuses = " ".join(f"{k}:{v}" for k, v in sorted(load.statuses.items()))
    c = load.counts
    print(f"valid={c['valid']} (per second {c['valid'] / seconds:.1f}) statuses={statuses} slow={c['slow']} "
          f"aborted={c['aborted']} garbage={c['garbage']} idle={c['idle']} broken={c['broken']} refused={c['refused']}")


if __name__ == "__main__":
    asyncio.run(main())
