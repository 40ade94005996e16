#!/usr/bin/env python3
"""Callers that leave their answers untaken, among others, for bench/socket_soak.sh.

  socket_soak.py PORT SECONDS SMALL_PDF LARGE_PDF

Runs for SECONDS with 300 callers, each on a connection of its own, opening a new one whenever
the last ended: 100 loop on POST /prepare of the small PDF and read each answer; the rest post the
large PDF (about 1 MB, an answer the sockets' buffers hold whole) with a 4 KiB receive buffer and
then 50 read nothing for 90 s (holding), 50 read 512 bytes a second, below the least pace, until
the connection ends (below-pace, asking for the connection's close), 50 read 8 KiB and shut down their sending side, then read
nothing for 30 s (half-closing); 25 send garbage and 25 connect and send nothing (many_clients.py's
kinds). Every 30 s while the callers run it samples the server's sockets that hold bytes
(Send-Q, `ss`): orphaned ones (closed by the server, the kernel still sending to a caller that does
not take them), the server's whose caller has left (CLOSE-WAIT, ...), and the server's still being
taken, with the bytes they hold. At the end prints the samples and how the below-pace callers'
connections ended (reset, or closed in order after the whole answer).
"""
import asyncio
import collections
import socket
import subprocess
import sys
import time

from held_caller import prepare_request
from many_clients import Load, raise_descriptor_limit


def sockets_holding(port):
    """The server's sockets that hold bytes (Send-Q), as {kind: [count, bytes]}: orphaned (the
    server has closed them, the kernel still sends), left (the server's, whose caller has ended its
    side: CLOSE-WAIT, LAST-ACK, CLOSING) and being taken (the server's, established or with its own
    side ended: ESTAB, FIN-WAIT-1)."""
    shown = subprocess.run(["ss", "-tnpH", "state", "all"], capture_output=True, text=True).stdout
    held = {"orphaned": [0, 0], "left": [0, 0], "being taken": [0, 0]}
    for line in shown.splitlines():
        fields = line.split()
        if len(fields) < 5 or fields[0] == "LISTEN" or not fields[3].endswith(f":{port}"):
            continue
        if not fields[2].isdigit() or int(fields[2]) == 0:
            continue
        if "users:" not in line:
            kind = "orphaned"
        elif fields[0] in ("CLOSE-WAIT", "LAST-ACK", "CLOSING"):
            kind = "left"
        else:
            kind = "being taken"
        held[kind][0] += 1
        held[kind][1] += int(fields[2])
    return held


class Soak(Load):
    def __init__(self, port, seconds, small, large):
        super().__init__(port, seconds, small)
        self.large = large
        self.endings = collections.Counter()

    async def open_small_buffer(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.setblocking(False)
        try:
            await asyncio.get_running_loop().sock_connect(s, ("127.0.0.1", self.port))
            # The stream stops reading the socket once it holds a few KiB the caller has not read.
            return await asyncio.open_connection(sock=s, limit=2048)
        except OSError:
            s.close()
            self.counts["refused"] += 1
            await asyncio.sleep(0.1)
            return None

    async def untaken(self, take, close=False):
        async def step(reader, writer):
            writer.write(prepare_request(self.large, close))
            await writer.drain()
            await take(reader, writer)
        await self.caller(step, self.open_small_buffer)

    async def taking(self, _):
        async def step(reader, writer):
            writer.write(prepare_request(self.document, True))
            await writer.drain()
            while await reader.read(1 << 16):
                pass
            self.counts["taken"] += 1
        await self.caller(step)

    async def holding(self, _):
        async def take(reader, writer):
            await asyncio.sleep(90)
            self.counts["held"] += 1
        await self.untaken(take)

    async def below_pace(self, _):
        async def take(reader, writer):
            ending = "still reading at the soak's end"
            try:
                while await reader.read(512):
                    await asyncio.sleep(1)
                ending = "closed in order"
            except ConnectionResetError:
                ending = "reset"
            finally:
                self.endings[ending] += 1
        await self.untaken(take, close=True)

    async def half_closing(self, _):
        async def take(reader, writer):
            for _ in range(4):
                await reader.readexactly(2048)
            writer.write_eof()
            await asyncio.sleep(30)
            self.counts["half-closed"] += 1
        await self.untaken(take)


async def sample(soak, port, samples):
    while True:
        await asyncio.sleep(30)
        if not soak.running():
            return
        samples.append((round(time.monotonic() - soak.start), sockets_holding(port)))


async def main():
    raise_descriptor_limit()
    port, seconds = int(sys.argv[1]), float(sys.argv[2])
    with open(sys.argv[3], "rb") as small, open(sys.argv[4], "rb") as large:
        soak = Soak(port, seconds, small.read(), large.read())
    soak.start = time.monotonic()
    samples = []
    callers = []
    for kind, count in ((soak.taking, 100), (soak.holding, 50), (soak.below_pace, 50), (soak.half_closing, 50),
                        (soak.garbage, 25), (soak.idle, 25)):
        callers += [kind(i) for i in range(count)]
    await asyncio.gather(sample(soak, port, samples), *callers)
    print("the server's sockets holding bytes (sockets/MiB), by kind:")
    for at, held in samples:
        print(f"{at:4d} s: " + "; ".join(f"{kind} {n}/{size / 2**20:.1f}" for kind, (n, size) in held.items()))
    c = soak.counts
    print(f"taken={c['taken']} held={c['held']} half-closed={c['half-closed']} garbage={c['garbage']} "
          f"idle={c['idle']} broken={c['broken']} refused={c['refused']}")
    print("below-pace callers: " + ", ".join(f"{k} {v}" for k, v in sorted(soak.endings.items())))


if __name__ == "__main__":
    asyncio.run(main())
