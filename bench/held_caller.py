"""Callers of the Local API that hold or leave their answers, for the benches of the stop and of
the sockets that keep what their callers did not take: a free port to start the server on, a
caller that holds its answer, and how a connection ended."""
import socket
import subprocess
import time
import urllib.request

from loopback import free_port


def start_server(uxm, args, log=subprocess.DEVNULL):
    """`uxm server -p PORT ARGS...` on a free port, once it serves its description: the process
    and the port."""
    port = free_port()
    server = subprocess.Popen([uxm, "server", "-p", str(port), *args], stdout=log, stderr=log)
    for _ in range(400):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/openapi.yaml", timeout=2).read()
            break
        except OSError:
            time.sleep(0.05)
    return server, port


def small_buffer_caller(port):
    """A connection whose receive buffer (4 KiB, set before connecting) holds back the answer."""
    caller = socket.socket()
    caller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    caller.connect(("127.0.0.1", port))
    return caller


def prepare_request(document, close=False):
    """POST /prepare of `document`, asking for the connection's close when `close` is set."""
    return (b"POST /prepare HTTP/1.1\r\nHost: bench\r\nContent-Type: application/pdf\r\n"
            b"Content-Length: %d\r\n%s\r\n" % (len(document), b"Connection: close\r\n" if close else b"")) + document


def hold_answer(port, document, taken_bytes=8192):
    """Posts `document` to POST /prepare from a small-buffer caller that reads the first
    `taken_bytes` of the answer and then reads nothing, so that the server's write waits on it.
    Returns the caller's socket, still open, and the bytes of the answer it took."""
    caller = small_buffer_caller(port)
    caller.sendall(prepare_request(document))
    taken = b""
    caller.settimeout(300)
    while len(taken) < taken_bytes:
        got = caller.recv(taken_bytes - len(taken))
        if not got:
            break
        taken += got
    return caller, taken


def ending(caller, wait=30):
    """What `caller` gets from now on: the answer's first line (or "no answer"), its bytes, and how
    the connection ended ("closed in order", "reset" or "open" after `wait` seconds)."""
    caller.settimeout(wait)
    got = b""
    try:
        while chunk := caller.recv(65536):
            got += chunk
        end = "closed in order"
    except ConnectionResetError:
        end = "reset"
    except socket.timeout:
        end = f"open after {wait} s"
    first = got.split(b"\r\n", 1)[0].decode(errors="replace") if got else "no answer"
    return first, len(got), end
