"""Loopback helpers the benches' Python parts share."""
import socket
import time


def free_port():
    """A loopback port that was free a moment ago (the probe socket is closed on return)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_listening(port, tries=400):
    """Waits until something accepts connections on the loopback port (20 s at most)."""
    for _ in range(tries):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False
