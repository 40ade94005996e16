#!/usr/bin/env python3
"""Callers that hold a server's connections without finishing, for bench/server.sh.

  hostile_clients.py silent PORT_FILE
      listens on a free loopback port (written to PORT_FILE), takes every connection in and
      never answers: a service that never answers.
  hostile_clients.py load PORT TRICKLING WAITING SECONDS
      opens TRICKLING connections that send a request header a byte at a time (one byte per
      connection per second, reconnecting when the server ends one), and WAITING connections
      that each send a whole request whose answer waits on the service; runs SECONDS, then
      prints "resets=N refused=N cut=N" (connections reset, refused, or ended by the server).
"""
import resource
import selectors
import socket
import sys
import time


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def silent(port_file):
    raise_descriptor_limit()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4096)
    with open(port_file, "w") as out:
        out.write(str(listener.getsockname()[1]))
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)


HEADER = b"GET /openapi.yaml HTTP/1.1\r\nHost: bench\r\nX-Padding: " + b"a" * 4096 + b"\r\n\r\n"
WAITING = (b"POST /request/evidence HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
           b"Content-Length: 64\r\n\r\n"
           b'{"request_url":"https://app.example/sign?signatureRequestID=r1"}')


def load(port, trickling, waiting, seconds):
    raise_descriptor_limit()
    counts = {"resets": 0, "refused": 0, "cut": 0}
    selector = selectors.DefaultSelector()

    def connect(kind):
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", port))
        except OSError:
            counts["refused"] += 1
            s.close()
            return None
        s.setblocking(False)
        state = {"kind": kind, "sent": 0}
        selector.register(s, selectors.EVENT_READ, state)
        if kind == "waiting":
            s.sendall(WAITING)
        return s

    trickle = [connect("trickle") for _ in range(trickling)]
    for _ in range(waiting):
        connect("waiting")
    end = time.monotonic() + seconds
    next_tick = time.monotonic()
    while time.monotonic() < end:
        for key, _ in selector.select(timeout=0.05):
            s, state = key.fileobj, key.data
            try:
                data = s.recv(65536)
            except ConnectionResetError:
                counts["resets"] += 1
                data = b""
            except OSError:
                data = b""
            if data and state["kind"] == "waiting":
                continue  # an answer (the service's failure) came; the connection stays
            if not data:
                if state["kind"] == "trickle":
                    counts["cut"] += 1
                selector.unregister(s)
                s.close()
                if state["kind"] == "trickle":
                    trickle.append(connect("trickle"))
        if time.monotonic() >= next_tick:
            next_tick += 1
            for s in list(trickle):
                if s is None or s.fileno() < 0:
                    trickle.remove(s)
                    continue
                state = selector.get_key(s).data
                try:
                    s.send(HEADER[state["sent"]:state["sent"] + 1])
                    state["sent"] = (state["sent"] + 1) % (len(HEADER) - 2)
                except OSError:
                    pass
    print("resets=%d refused=%d cut=%d" % (counts["resets"], counts["refused"], counts["cut"]))


if __name__ == "__main__":
    if sys.argv[1] == "silent":
        silent(sys.argv[2])
    else:
        load(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
