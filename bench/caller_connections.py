"""Callers of one `uxm server` and a service stand-in that sends bytes no request asked for.

    caller_connections.py UXM SHIM WORK [answers [MODE,...]|connections|idle|flood [CALLERS [ROUNDS [tls|plain]]]|authorities [WAIT]]

The stand-in (written apart from the tests' fake) serves GET /ping, GET /config and
POST /user/identity/verify, over plain HTTP or TLS (a certificate of its own, which the program
trusts through the preloaded SHIM and STAND_IN_CA), each answer made anew for the request's
Authorization. It misbehaves on the answers of /ping and /user/identity/verify:
  same-record  the head in one write (one TLS record), the body and a whole copy of the answer in
               the next;
  late-repeat  the answer again 100 ms later;
  late-byte    a byte past the answer 50 ms later;
  idle-408     "408 Request Timeout" on a connection idle for 0.5 s, then closes it;
  after-next   the answer again once the next request on the connection has arrived.
`answers`: 10 rounds of caller A then caller B (keys of their own), through one server per mode,
wire and route: A on GET /ping or on POST /identity/create, B on GET /ping; how often B got its
own answer (and A, in brackets).
`connections`: the connections a well-behaved stand-in accepted for 50 requests of one caller,
and for 50 callers with 50 keys. `idle`: the sockets the server holds to the service (ss) after
1,000 callers with keys of their own, right after and once they have been idle 65 s.
`flood`: the server's resident memory over time around floods of callers (see flood()).
`authorities [WAIT]`: the system's file of authorities replaced while the server runs (see
authorities()).
"""
import concurrent.futures
import http.client
import os
import socket
import ssl
import subprocess
import sys
import threading
import time

from loopback import free_port, wait_listening

UXM, SHIM, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
WHAT = sys.argv[4] if len(sys.argv) > 4 else "answers"
MISBEHAVED = ("/ping", "/user/identity/verify")
MODES = ["same-record", "late-repeat", "late-byte", "idle-408", "after-next"]


def make_certificate():
    key, cert = os.path.join(WORK, "key.pem"), os.path.join(WORK, "cert.pem")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    return key, cert


class StandIn:
    def __init__(self, mode, tls):
        self.mode, self.tls = mode, tls
        self.connections = 0
        self.made = 0
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.context = None
        if tls:
            key, cert = make_certificate()
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.minimum_version = self.context.maximum_version = tls
            self.context.load_cert_chain(cert, key)
        threading.Thread(target=self.accept, daemon=True).start()

    def url(self):
        return ("https" if self.tls else "http") + "://127.0.0.1:%d" % self.port

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.connections += 1
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def answer(self, method, path, auth):
        with self.lock:
            self.made += 1
            n = self.made
        if path == "/ping":
            body, kind = ("pong %d for %s" % (n, auth)), "text/plain"
        elif path == "/config":
            body, kind = '{"client_versions":{}}', "application/json"
        elif path == "/user/identity/verify":
            uid = "posted-%d-for-%s" % (n, auth)
            body, kind = '{"uid":"%s","verification_url":"https://verify.example/%s"}' % (uid, uid), "application/json"
        else:
            return b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
        data = body.encode()
        head = "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (kind, len(data))
        return head.encode() + data

    def serve(self, conn):
        try:
            if self.context:
                conn = self.context.wrap_socket(conn, server_side=True)
            pending, owed, answered = b"", b"", False
            while True:
                while b"\r\n\r\n" not in pending:
                    if self.mode == "idle-408" and answered and not pending:
                        conn.settimeout(0.5)
                    try:
                        chunk = conn.recv(65536)
                    except (socket.timeout, TimeoutError):
                        conn.sendall(b"HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                        return
                    conn.settimeout(None)
                    if not chunk:
                        return
                    pending += chunk
                end = pending.index(b"\r\n\r\n")
                lines = pending[:end].decode().split("\r\n")
                fields = {l.split(":", 1)[0].strip().lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
                length = int(fields.get("content-length", "0"))
                while len(pending) < end + 4 + length:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    pending += chunk
                pending = pending[end + 4 + length:]
                method, target = lines[0].split(" ")[:2]
                path = target.split("?")[0]
                if owed:
                    conn.sendall(owed)
                    owed = b""
                whole = self.answer(method, path, fields.get("authorization", ""))
                answered = True
                if path not in MISBEHAVED or self.mode == "none":
                    conn.sendall(whole)
                elif self.mode == "same-record":
                    at = whole.index(b"\r\n\r\n") + 4
                    conn.sendall(whole[:at])
                    conn.sendall(whole[at:] + whole)
                else:
                    conn.sendall(whole)
                    if self.mode == "late-repeat":
                        time.sleep(0.1)
                        conn.sendall(whole)
                    elif self.mode == "late-byte":
                        time.sleep(0.05)
                        conn.sendall(b"x")
                    elif self.mode == "after-next":
                        owed = whole
        except (OSError, ssl.SSLError, ValueError):
            return
        finally:
            conn.close()


def with_system_authorities():
    """The system's bundle of authorities and the stand-in's certificate: the trust store of a machine
    whose store holds the stand-in's authority too."""
    trusted = os.path.join(WORK, "trusted.pem")
    with open(trusted, "wb") as out:
        for name in ("/etc/ssl/certs/ca-certificates.crt", os.path.join(WORK, "cert.pem")):
            with open(name, "rb") as f:
                out.write(f.read())
    return trusted


class Server:
    def __init__(self, stand_in, trusted=None):
        self.port = free_port()
        env = dict(os.environ, HOME=WORK, LD_PRELOAD=SHIM, STAND_IN_CA=trusted or os.path.join(WORK, "cert.pem"))
        self.log = open(os.path.join(WORK, "server.log"), "ab")
        self.process = subprocess.Popen(
            [UXM, "server", "-p", str(self.port), "--api", stand_in.url(), "--api-key", "server-key",
             "--timeout", "30s"], env=env, stdout=subprocess.DEVNULL, stderr=self.log)
        if not wait_listening(self.port):
            raise SystemExit("the server did not come up")

    def ask(self, route, key):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        if route == "GET":
            conn.request("GET", "/ping", headers={"Authorization": key})
        else:
            conn.request("POST", "/identity/create", body="{}",
                         headers={"Authorization": key, "Content-Type": "application/json"})
        reply = conn.getresponse()
        body = reply.read().decode(errors="replace")
        conn.close()
        return reply.status, body

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.log.close()


def judged(status, body, key, seen):
    """"right": the answer made for this request; "earlier": one the caller had already been given;
    "other": one made for another caller (or none)."""
    fresh = body not in seen
    seen.add(body)
    if status != 200 or ("for " + key + '"' not in body and "-for-" + key + '"' not in body):
        return "other"
    return "right" if fresh else "earlier"


def answers():
    wires = [("plain", None), ("TLS 1.3", ssl.TLSVersion.TLSv1_3), ("TLS 1.2", ssl.TLSVersion.TLSv1_2)]
    modes = sys.argv[5].split(",") if len(sys.argv) > 5 else MODES
    print("%-12s %-8s %-5s %s" % ("mode", "wire", "route", "of 10 rounds, B: right / its own earlier answer / "
                                  "another caller's; (A right)"))
    for mode in modes:
        for wire, tls in wires:
            for route in ("GET", "POST"):
                stand_in = StandIn(mode, tls)
                server = Server(stand_in)
                seen, right_a, example = set(), 0, ""
                b = {"right": 0, "earlier": 0, "other": 0}
                for _ in range(10):
                    status, body = server.ask(route, "key-A")
                    right_a += judged(status, body, "key-A", seen) == "right"
                    # The late modes: what the service sends late arrives while the connection is idle.
                    time.sleep(0.6 if mode in ("late-repeat", "late-byte", "idle-408") else 0)
                    status, body = server.ask("GET", "key-B")
                    verdict = judged(status, body, "key-B", seen)
                    b[verdict] += 1
                    if verdict == "other" and not example:
                        example = "%d %s" % (status, body.strip()[:70])
                    time.sleep(0.6 if mode in ("late-repeat", "late-byte", "idle-408") else 0)
                server.stop()
                print("%-12s %-8s %-5s %2d / %2d / %2d (%2d)  %s" % (mode, wire, route, b["right"], b["earlier"],
                                                                    b["other"], right_a, example), flush=True)


def connections():
    for wire, tls in (("plain", None), ("TLS 1.3", ssl.TLSVersion.TLSv1_3)):
        stand_in = StandIn("none", tls)
        server = Server(stand_in)
        for _ in range(50):
            server.ask("POST", "key-A")
        one = stand_in.connections
        for i in range(50):
            server.ask("POST", "key-%d" % i)
        print("%-8s 50 requests of one caller: %d connections; 50 callers with 50 keys: %d more"
              % (wire, one, stand_in.connections - one), flush=True)
        server.stop()


def held(server, stand_in):
    out = subprocess.run(["ss", "-Htanp", "dst", "127.0.0.1:%d" % stand_in.port], capture_output=True,
                         text=True).stdout
    mine = [l for l in out.splitlines() if "pid=%d," % server.process.pid in l]
    return len(mine), sorted(set(l.split()[0] for l in mine))


def idle():
    stand_in = StandIn("none", ssl.TLSVersion.TLSv1_3)
    server = Server(stand_in)
    for i in range(1000):
        server.ask("GET", "caller-%d" % i)
    print("1,000 callers: %d connections opened; the server holds %d sockets to the service %s"
          % ((stand_in.connections,) + held(server, stand_in)), flush=True)
    time.sleep(65)
    print("65 s later: %d sockets %s" % held(server, stand_in), flush=True)
    server.stop()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class RssTimeline:
    """The server's resident memory, sampled each second from /proc/PID/status."""

    def __init__(self, pid):
        self.pid, self.samples, self.done = pid, [], threading.Event()
        self.begun = time.monotonic()
        self.samples.append((0.0, rss_kib(pid)))
        threading.Thread(target=self.sample, daemon=True).start()

    def sample(self):
        while not self.done.wait(1):
            self.samples.append((time.monotonic() - self.begun, rss_kib(self.pid)))

    def now(self):
        return time.monotonic() - self.begun


def flood():
    """`flood [CALLERS [ROUNDS [tls|plain]]]`: ROUNDS (1) floods of CALLERS (500) callers with keys
    of their own, 50 at a time, each GET /ping then POST /identity/create, against a TLS 1.3
    stand-in that the system's authorities and its own vouch for (or over plain HTTP), each round
    followed by 70 s of quiet (every session expires after 60 s); the server's RSS each 5 s, at
    its start, its peak, and 70 s after each round's last caller."""
    callers = int(sys.argv[5]) if len(sys.argv) > 5 else 500
    rounds = int(sys.argv[6]) if len(sys.argv) > 6 else 1
    tls = None if len(sys.argv) > 7 and sys.argv[7] == "plain" else ssl.TLSVersion.TLSv1_3
    stand_in = StandIn("none", tls)
    server = Server(stand_in, with_system_authorities() if tls else None)
    server.ask("GET", "")  # the server's own first call: what every start pays
    time.sleep(2)
    timeline = RssTimeline(server.process.pid)
    start = timeline.samples[0][1]
    failures = []

    def one(i):
        for route in ("GET", "POST"):
            status, body = server.ask(route, "flood-caller-%d" % i)
            if status != 200:
                failures.append("%d %s" % (status, body[:80]))

    marks = []
    for r in range(rounds):
        begun = timeline.now()
        with concurrent.futures.ThreadPoolExecutor(50) as pool:
            list(pool.map(one, range(r * callers, (r + 1) * callers)))
        last = timeline.now()
        time.sleep(70)
        marks.append((begun, last, rss_kib(server.process.pid), held(server, stand_in)[0]))
    timeline.done.set()
    server.stop()
    mib = lambda kib: kib / 1024.0
    print("%s, %d callers x %d: RSS over time (s: MiB): %s" % ("TLS 1.3" if tls else "plain", callers, rounds,
          "  ".join("%d: %.0f" % (t, mib(k)) for t, k in timeline.samples[::5])))
    peak = max(k for _, k in timeline.samples)
    print("start %.1f MiB; peak %.1f MiB (+%.1f)" % (mib(start), mib(peak), mib(peak - start)))
    for r, (begun, last, after, sockets) in enumerate(marks):
        print("round %d: %d callers in %.1f s; 70 s after the last %.1f MiB (+%.1f), %d sockets to the service"
              % (r + 1, callers, last - begun, mib(after), mib(after - start), sockets))
    print("failed requests: %d%s" % (len(failures), (" (" + failures[0] + ")") if failures else ""), flush=True)


def authorities():
    """`authorities [WAIT]`: a TLS 1.3 stand-in that the system's authorities and its own vouch for;
    the file of authorities replaced by one without the stand-in's (a new file renamed over it, as
    the system's updater does), then put back the same way; after each change, WAIT (65) seconds,
    then a new caller's GET /ping."""
    wait = int(sys.argv[5]) if len(sys.argv) > 5 else 65
    stand_in = StandIn("none", ssl.TLSVersion.TLSv1_3)
    trusted = with_system_authorities()
    server = Server(stand_in, trusted)

    def replace(sources):
        fresh = trusted + ".new"
        with open(fresh, "wb") as out:
            for name in sources:
                with open(name, "rb") as f:
                    out.write(f.read())
        os.rename(fresh, trusted)

    def new_caller(what, n):
        status, body = server.ask("GET", "authorities-caller-%d" % n)
        print("%-58s %d %s" % (what, status, body.strip()[:90]), flush=True)

    new_caller("a new caller, the stand-in's authority in the file:", 0)
    replace(["/etc/ssl/certs/ca-certificates.crt"])
    time.sleep(wait)
    new_caller("a new caller %d s after the file was replaced without it:" % wait, 1)
    replace(["/etc/ssl/certs/ca-certificates.crt", os.path.join(WORK, "cert.pem")])
    time.sleep(wait)
    new_caller("a new caller %d s after it was put back:" % wait, 2)
    server.stop()


{"answers": answers, "connections": connections, "idle": idle, "flood": flood, "authorities": authorities}[WHAT]()
