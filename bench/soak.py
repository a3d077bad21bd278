"""A soak of the whole server: CLIENTS boto3 clients mix signed reads and IAM writes for
DURATION seconds while IDLE connections sit idle and SLOW clients send their request heads one
byte every few seconds. Then it reports:

- answers of 5xx, and calls that got no answer at all (refused, reset, timed out);
- lost acknowledged writes: every user whose CreateUser was answered 200 must exist;
- calls missing from LookupEvents: every answered call's request id must be in the history
  of its region (the reads go to three regions, the IAM calls to the IAM history region);
- RSS every 10 s, and its growth over the second half;
- how the idle and slow connections fared (closed by the server, reopened), and how long a
  new client waits for the health route with them open.

    bench/soak.sh [duration seconds, default 120]

Environment: SOAK_CLIENTS (64), SOAK_IDLE (500), SOAK_SLOW (50), SOAK_SLOW_EVERY (seconds
between bytes, 5), SOAK_RATE (calls per second per client, 4; 0 for as fast as answered),
SOAK_VERIFY_SECONDS (at most this long for the LookupEvents walk, 600).
The server runs on loopback on a fresh data directory and is stopped at the end.
"""

import argparse
import collections
import datetime
import json
import os
import random
import resource
import socket
import sys
import threading
import time

import botocore.exceptions

import loadkit

READ_REGIONS = loadkit.harness.REGIONS
IAM_REGION = READ_REGIONS[0]
SLOW_HEAD = (b"GET /_quoravin/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "
             + b"s" * 200 + b"\r\n\r\n")


def setting(name, default):
    return type(default)(os.environ.get(name, default))


class Ledger:
    """What the clients saw, shared between their threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.answered = collections.defaultdict(list)  # region -> [(request id, operation)]
        self.statuses = collections.Counter()
        self.refusals = collections.Counter()  # (operation, error code) of answers >= 400
        self.unanswered = collections.Counter()  # exception type -> count
        self.created = []  # users whose CreateUser was answered 200

    def answer(self, region, operation, metadata):
        with self.lock:
            self.statuses[metadata.get("HTTPStatusCode", 0)] += 1
            if metadata.get("RequestId"):
                self.answered[region].append((metadata["RequestId"], operation))


def client_loop(server, number, stop, ledger, rate):
    draw = random.Random(number)
    clients = {}

    def get(service, region):
        if (service, region) not in clients:
            clients[(service, region)] = loadkit.client(server, service, region=region,
                                                        connect_timeout=10, read_timeout=30)
        return clients[(service, region)]

    mine = []  # users this client made
    serial = 0
    next_call = time.monotonic()
    while not stop.is_set():
        if rate:
            next_call += 1.0 / rate
            if stop.wait(max(0.0, next_call - time.monotonic())):
                return
        pick = draw.random()
        if pick < 0.45:
            region = READ_REGIONS[draw.randrange(len(READ_REGIONS))]
            operation, call = "GetCallerIdentity", get("sts", region).get_caller_identity
        elif pick < 0.6 and mine:
            region, name = IAM_REGION, draw.choice(mine)
            operation = "GetUser"
            call = lambda: get("iam", IAM_REGION).get_user(UserName=name)  # noqa: E731
        elif pick < 0.7:
            region, operation = IAM_REGION, "ListUsers"
            call = lambda: get("iam", IAM_REGION).list_users(MaxItems=20)  # noqa: E731
        elif pick < 0.8 and mine:
            region, operation, name = IAM_REGION, "TagUser", draw.choice(mine)
            call = lambda: get("iam", IAM_REGION).tag_user(  # noqa: E731
                UserName=name, Tags=[{"Key": "soak", "Value": str(serial)}])
        else:
            serial += 1
            region, operation, name = IAM_REGION, "CreateUser", f"soak-{number}-{serial}"
            call = lambda: get("iam", IAM_REGION).create_user(UserName=name)  # noqa: E731
        try:
            reply = call()
        except botocore.exceptions.ClientError as error:
            ledger.answer(region, operation, error.response.get("ResponseMetadata", {}))
            with ledger.lock:
                ledger.refusals[(operation, error.response.get("Error", {}).get("Code"))] += 1
            continue
        except Exception as error:  # no answer: refused, reset or timed out
            with ledger.lock:
                ledger.unanswered[type(error).__name__] += 1
            continue
        ledger.answer(region, operation, reply["ResponseMetadata"])
        if operation == "CreateUser":
            mine.append(name)
            with ledger.lock:
                ledger.created.append(name)


class HeldConnections:
    """`count` connections to the server that send nothing (idle) or one byte of a request head
    every `every` seconds (slow). A connection the server closes is counted and opened again."""

    def __init__(self, server, count, slow, every, stop):
        self.server, self.count, self.slow, self.every, self.stop = server, count, slow, every, stop
        self.opened = 0
        self.refused = 0
        self.closed_by_server = 0
        self.answered = collections.Counter()  # first line of what the server sent
        self.sockets = {}  # socket -> bytes of the head sent
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        for _ in range(self.count):
            self._open()
        self._thread.start()
        return self

    def _open(self):
        try:
            sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
        except OSError:
            self.refused += 1
            return
        sock.setblocking(False)
        self.sockets[sock] = 0
        self.opened += 1

    def _closed(self, sock):
        try:
            data = sock.recv(4096)
        except BlockingIOError:
            return False
        except OSError:
            data = b""
        if data:
            self.answered[data.split(b"\r\n", 1)[0].decode("latin-1")] += 1
        self.closed_by_server += 1
        sock.close()
        del self.sockets[sock]
        return True

    def _run(self):
        period = self.every if self.slow else 1.0
        while not self.stop.wait(period):
            for sock in list(self.sockets):
                if self._closed(sock):
                    continue
                if self.slow:
                    sent = self.sockets[sock] % len(SLOW_HEAD)
                    try:
                        sock.send(SLOW_HEAD[sent:sent + 1])
                        self.sockets[sock] += 1
                    except OSError:
                        self._closed(sock)
            while len(self.sockets) < self.count and not self.stop.is_set():
                before = self.opened
                self._open()
                if self.opened == before:
                    break

    def close(self):
        self._thread.join(timeout=self.every + 5)
        for sock in self.sockets:
            sock.close()


def fresh_health(server):
    """Seconds a new connection waits for the health route's answer (None: no answer)."""
    began = time.monotonic()
    try:
        status, _, _ = server.request("GET", "/_quoravin/health", timeout=30)
    except OSError:
        return None
    return time.monotonic() - began if status == 200 else None


def verify_history(server, ledger, began, patience):
    """(missing request ids per region and operation, events walked, seconds taken)."""
    started = time.monotonic()
    missing, walked = collections.Counter(), 0
    results = {}

    def walk(region):
        cloudtrail = loadkit.client(server, "cloudtrail", region=region)
        try:
            results[region] = loadkit.harness.lookup_events(
                cloudtrail, start_time=began - datetime.timedelta(seconds=2), patience=patience)
        except Exception as error:
            results[region] = error

    threads = [threading.Thread(target=walk, args=(region,)) for region in ledger.answered]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(patience + 60)
    for region, calls in ledger.answered.items():
        events = results.get(region)
        if not isinstance(events, list):
            missing[(region, f"(walk failed: {events})")] += len(calls)
            continue
        walked += len(events)
        found = {json.loads(event["CloudTrailEvent"]).get("requestID") for event in events}
        for request_id, operation in calls:
            if request_id not in found:
                missing[(region, operation)] += 1
    return missing, walked, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("duration", nargs="?", type=int, default=120)
    duration = parser.parse_args().duration
    clients = setting("SOAK_CLIENTS", 64)
    idle = setting("SOAK_IDLE", 500)
    slow = setting("SOAK_SLOW", 50)
    every = setting("SOAK_SLOW_EVERY", 5.0)
    rate = setting("SOAK_RATE", 4.0)
    patience = setting("SOAK_VERIFY_SECONDS", 600)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    # The history walk at the end reads every call back; a server that takes this setting
    # admits more lookups per second, one that does not throttles and the walk waits.
    server = loadkit.start_server(env={"QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND": "100"})
    stop = threading.Event()
    try:
        pid = server.process.pid
        began = datetime.datetime.now(datetime.timezone.utc)
        rss = [(0, loadkit.rss_mb(pid))]
        held_idle = HeldConnections(server, idle, False, every, stop).start()
        held_slow = HeldConnections(server, slow, True, every, stop).start()
        health_with_held = fresh_health(server)
        ledger = Ledger()
        workers = [threading.Thread(target=client_loop, args=(server, n, stop, ledger, rate),
                                    daemon=True) for n in range(clients)]
        for worker in workers:
            worker.start()
        start = time.monotonic()
        for offset in range(10, duration + 1, 10):
            time.sleep(max(0.0, start + offset - time.monotonic()))
            rss.append((offset, loadkit.rss_mb(pid)))
            print(f"  {offset:4d} s: RSS {rss[-1][1]:.0f} MB, {sum(ledger.statuses.values())} "
                  f"answers", file=sys.stderr, flush=True)
        time.sleep(max(0.0, start + duration - time.monotonic()))
        health_at_end = fresh_health(server)
        stop.set()
        for worker in workers:
            worker.join(timeout=60)
        stuck = sum(worker.is_alive() for worker in workers)
        held_idle.close()
        held_slow.close()
        elapsed = time.monotonic() - start

        iam = loadkit.client(server, "iam")
        listed = {user["UserName"] for page in iam.get_paginator("list_users").paginate()
                  for user in page["Users"]}
        lost = [name for name in ledger.created if name not in listed]
        missing, walked, verify_seconds = verify_history(server, ledger, began, patience)
        status = loadkit.journal_status(server)
    finally:
        stop.set()
        server.close()

    answers = sum(ledger.statuses.values())
    server_errors = sum(count for code, count in ledger.statuses.items() if code >= 500)
    calls = sum(len(c) for c in ledger.answered.values())
    half = duration // 2 // 10 * 10
    rss_half = dict(rss).get(half, float("nan"))
    show = lambda seconds: "none" if seconds is None else f"{seconds * 1000:.0f} ms"  # noqa: E731
    print(f"quoravin soak, {began:%Y-%m-%d %H:%M:%S} UTC: {os.cpu_count()} cores, "
          f"{clients} clients at {rate or 'full'} calls/s each for {elapsed:.0f} s, "
          f"{idle} idle and {slow} slow-head connections (a byte every {every:g} s)")
    print(f"answers:                     {answers} ({answers / elapsed:.0f}/s); by status "
          + ", ".join(f"{code}: {count}" for code, count in sorted(ledger.statuses.items())))
    print(f"5xx answers:                 {server_errors}")
    print("refusals by operation/code:  " + (", ".join(
        f"{operation} {code}: {count}" for (operation, code), count in
        sorted(ledger.refusals.items(), key=str)) or "none"))
    print(f"calls with no answer:        {sum(ledger.unanswered.values())} "
          + (str(dict(ledger.unanswered)) if ledger.unanswered else "")
          + (f"; {stuck} clients still waiting at the end" if stuck else ""))
    print(f"acknowledged CreateUser:     {len(ledger.created)}; lost: {len(lost)}"
          + (f" (e.g. {lost[:3]})" if lost else ""))
    print(f"calls missing from history:  {sum(missing.values())} of {calls} answered "
          f"({walked} events walked in {verify_seconds:.0f} s)"
          + "".join(f"\n    {region} {operation}: {count}"
                    for (region, operation), count in sorted(missing.items())))
    print("RSS (MB) every 10 s:         " + ", ".join(f"{t}s {m:.0f}" for t, m in rss))
    print(f"RSS growth {half}s -> {rss[-1][0]}s:".ljust(29) + f"{rss[-1][1] - rss_half:+.1f} MB")
    print(f"journal at the end:          {status['bytes'] >> 20} MiB, rejected admissions "
          f"{status['rejectedAdmissions']}, disk failures {status['diskFailures']}")
    for label, held in (("idle", held_idle), ("slow-head", held_slow)):
        print(f"{label} connections:".ljust(29)
              + f"{held.opened} opened, {held.refused} refused, {held.closed_by_server} closed "
              f"by the server" + (f" (answers: {dict(held.answered)})" if held.answered else ""))
    print(f"new client's health route:   {show(health_with_held)} with them open at the start, "
          f"{show(health_at_end)} at the end")


if __name__ == "__main__":
    main()
