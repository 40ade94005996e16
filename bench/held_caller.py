"""A caller that holds its answer: it posts a document to POST /prepare with a small receive
buffer, reads the first 8 KiB of the answer and then reads nothing, so that the server's write
waits on it. Shared by the benches of the stop and of the cut for pace."""
import socket


def hold_answer(port, document, taken_bytes=8192):
    """Returns the caller's socket, still open, and the bytes of the answer it took."""
    caller = socket.socket()
    caller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    caller.connect(("127.0.0.1", port))
    caller.sendall(b"POST /prepare HTTP/1.1\r\nHost: bench\r\nContent-Type: application/pdf\r\n"
                   b"Content-Length: %d\r\n\r\n" % len(document) + document)
    taken = b""
    caller.settimeout(300)
    while len(taken) < taken_bytes:
        got = caller.recv(taken_bytes - len(taken))
        if not got:
            break
        taken += got
    return caller, taken
