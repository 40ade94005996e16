#!/usr/bin/env python3
"""Ordinary documents beside a document bomb every few seconds, for bench/bomb_soak.sh.

  bomb_soak.py PORT SECONDS BOMB_PDF ORDINARY_PDF [CLIENTS] [EVERY] [RETRY]

First, three rounds of the bomb to POST /prepare and, as soon as its answer is in, the ordinary
document: the status of each. Then, for SECONDS, CLIENTS callers (default 4) loop on POST /prepare
of the ordinary document while the bomb is sent every EVERY seconds (default 5, on a fixed
schedule, each bomb on a thread of its own). A caller told 503 comes back once: after its
Retry-After, as a caller does (RETRY "after", the default), or at once ("at-once"); told 503
again, its request counts as refused twice. Each 503 an ordinary request got is judged by whether
a bomb was under way when it came (sent and not yet answered) or none was: the requests really
under way then were ordinary ones only, and a refused bomb was at most still giving its memory
back.
"""
import http.client
import sys
import threading
import time


def post(port, path, body):
    """(status, Retry-After seconds, sent, answered) of one POST on a connection of its own."""
    sent = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    try:
        connection.request("POST", path, body=body, headers={"Content-Type": "application/pdf"})
        answer = connection.getresponse()
        answer.read()
        retry_after = answer.getheader("Retry-After")
        status = answer.status
    except (OSError, http.client.HTTPException):
        status, retry_after = 0, None
    finally:
        connection.close()
    return status, int(retry_after) if retry_after and retry_after.isdigit() else 0, sent, time.monotonic()


def main():
    port, seconds = int(sys.argv[1]), float(sys.argv[2])
    bomb = open(sys.argv[3], "rb").read()
    ordinary = open(sys.argv[4], "rb").read()
    clients = int(sys.argv[5]) if len(sys.argv) > 5 else 4
    every = float(sys.argv[6]) if len(sys.argv) > 6 else 5.0
    at_once = len(sys.argv) > 7 and sys.argv[7] == "at-once"

    print("the bomb, then at once an ordinary document:")
    for round_ in range(1, 4):
        first = post(port, "/prepare", bomb)
        second = post(port, "/prepare", ordinary)
        print(f"  round {round_}: bomb {first[0]} ({first[3] - first[2]:.2f} s), "
              f"ordinary {second[0]} ({second[3] - second[2]:.2f} s)")
        time.sleep(1)

    lock = threading.Lock()
    bombs = []  # (sent, answered, status)
    attempts = []  # (first status, retried status or None, refusals: [(answered, ...)])
    refusals = []  # when each 503 of an ordinary request came
    end = time.monotonic() + seconds

    def bomber():
        start = time.monotonic()
        n = 0
        threads = []
        while True:
            at = start + n * every
            if at >= end:
                break
            time.sleep(max(0.0, at - time.monotonic()))

            def one():
                status, _, sent, answered = post(port, "/prepare", bomb)
                with lock:
                    bombs.append((sent, answered, status))

            thread = threading.Thread(target=one)
            thread.start()
            threads.append(thread)
            n += 1
        for thread in threads:
            thread.join()

    def caller():
        while time.monotonic() < end:
            status, retry_after, _, answered = post(port, "/prepare", ordinary)
            second = None
            if status == 503:
                with lock:
                    refusals.append(answered)
                if not at_once:
                    time.sleep(retry_after)
                second, _, _, answered = post(port, "/prepare", ordinary)
                if second == 503:
                    with lock:
                        refusals.append(answered)
            with lock:
                attempts.append((status, second, answered))

    threads = [threading.Thread(target=bomber)] + [threading.Thread(target=caller) for _ in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    def bomb_under_way(at):
        return any(sent <= at <= answered for sent, answered, _ in bombs)

    statuses = {}
    for _, _, status in bombs:
        statuses[status] = statuses.get(status, 0) + 1
    retry = "at once" if at_once else "after its Retry-After"
    print(f"soak of {seconds:.0f} s, {clients} callers coming back {retry}, a bomb every {every:g} s:")
    print(f"  bombs: {len(bombs)}, answered " + ", ".join(f"{s}: {n}" for s, n in sorted(statuses.items())))
    served = sum(1 for first, second, _ in attempts if first == 200 or second == 200)
    once = sum(1 for first, second, _ in attempts if first == 503 and second == 200)
    twice = [at for first, second, at in attempts if first == 503 and second == 503]
    twice_alone = sum(1 for at in twice if not bomb_under_way(at))
    other = [a for a in attempts if a[0] not in (200, 503) or a[1] not in (None, 200, 503)]
    print(f"  ordinary requests: {len(attempts)}, served {served}, refused once and then served {once}, "
          f"refused twice {len(twice)} (the second time with no bomb under way: {twice_alone}), "
          f"other answers {len(other)}")
    alone = sorted(at for at in refusals if not bomb_under_way(at))
    # How long after the last bomb's answer each of those came.
    after = sorted(at - max((answered for _, answered, _ in bombs if answered <= at), default=at) for at in alone)
    since = f" (after the last bomb's answer by {after[0]:.3f} to {after[-1]:.3f} s)" if after else ""
    print(f"  503s to ordinary requests: {len(refusals)}, with a bomb under way {len(refusals) - len(alone)}, "
          f"with none under way {len(alone)}{since}")


if __name__ == "__main__":
    main()
