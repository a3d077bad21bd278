"""Acknowledged S3 PUTs survive a SIGKILL under load.

Thirty-two clients put objects into four buckets as fast as they are answered; at a random
moment of each round the server is killed with SIGKILL while puts are in flight. After the
restart every PUT answered 200 before the kill reads back with its body and the ETag it was
answered with, and every key a listing shows has its body. Five rounds on one data directory.

A round lasts up to QUORAVIN_KILL_ROUND_SECONDS (default 4; the load figure is 20).
"""

import hashlib
import os
import random
import threading
import time
import unittest

import botocore.exceptions

from harness import Server

CLIENTS = 32
ROUNDS = 5
BUCKETS = [f"kill-load-{n}" for n in range(4)]
ROUND_SECONDS = float(os.environ.get("QUORAVIN_KILL_ROUND_SECONDS", "4"))


def body_of(key):
    """The body a key is always written with: 1 to 8 KiB derived from the key."""
    seed = hashlib.sha256(key.encode()).digest()
    return seed * (32 + seed[0] % 224)


class Burst:
    """One thread per client putting new keys until the server stops answering; each
    acknowledged put is kept as (bucket, key, ETag)."""

    def __init__(self, clients, label):
        self.acknowledged = []
        self._lock = threading.Lock()
        self._threads = [threading.Thread(target=self._run, args=(s3, n, label))
                         for n, s3 in enumerate(clients)]
        for thread in self._threads:
            thread.start()

    def _run(self, s3, number, label):
        bucket = BUCKETS[number % len(BUCKETS)]
        serial = 0
        while True:
            serial += 1
            key = f"{label}/c{number}/{serial}"
            try:
                reply = s3.put_object(Bucket=bucket, Key=key, Body=body_of(key))
            except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError):
                return  # the server is gone: this client is done
            if reply["ResponseMetadata"]["HTTPStatusCode"] != 200:
                return
            with self._lock:
                self.acknowledged.append((bucket, key, reply["ETag"]))

    def count(self):
        with self._lock:
            return len(self.acknowledged)

    def join(self, timeout):
        for thread in self._threads:
            thread.join(timeout)
            if thread.is_alive():
                raise AssertionError("a client did not stop after the server was killed")
        with self._lock:
            return list(self.acknowledged)


class KillUnderLoadTest(unittest.TestCase):

    def test_acknowledged_puts_survive_sigkill(self):
        seed = int.from_bytes(os.urandom(4), "big")
        draw = random.Random(seed)
        server = Server()
        self.addCleanup(server.close)
        server.start()
        admin = server.client("s3")
        for bucket in BUCKETS:
            admin.create_bucket(Bucket=bucket)
        # A restart keeps the port, so the clients serve every round.
        clients = [server.client("s3", connect_timeout=5, read_timeout=30)
                   for _ in range(CLIENTS)]
        acknowledged_total = 0
        for round_number in range(ROUNDS):
            with self.subTest(round=round_number, seed=seed):
                burst = Burst(clients, f"r{round_number}")
                # A random moment, but after the first answers.
                deadline = time.monotonic() + draw.uniform(0.3, 1.0) * ROUND_SECONDS
                while time.monotonic() < deadline or burst.count() == 0:
                    if time.monotonic() > deadline + 60:
                        break
                    time.sleep(0.02)
                server.process.kill()
                server.process.wait(timeout=30)
                acknowledged = burst.join(timeout=60)
                self.assertGreater(len(acknowledged), 0, "no put was answered before the kill")
                acknowledged_total += len(acknowledged)

                server.start()
                s3 = server.client("s3", max_pool_connections=16)
                lost = []
                for bucket, key, etag in acknowledged:
                    try:
                        got = s3.get_object(Bucket=bucket, Key=key)
                    except botocore.exceptions.ClientError as error:
                        lost.append((bucket, key, error.response["Error"]["Code"]))
                        continue
                    if got["ETag"] != etag or got["Body"].read() != body_of(key):
                        lost.append((bucket, key, "changed"))
                self.assertEqual(lost[:10], [], f"{len(lost)} of {len(acknowledged)} "
                                 "acknowledged puts did not read back")

                bodiless = []
                for bucket in BUCKETS:
                    for page in s3.get_paginator("list_objects_v2").paginate(
                            Bucket=bucket, Prefix=f"r{round_number}/"):
                        for entry in page.get("Contents", []):
                            try:
                                got = s3.get_object(Bucket=bucket, Key=entry["Key"])
                                intact = got["Body"].read() == body_of(entry["Key"])
                            except botocore.exceptions.ClientError as error:
                                intact = False
                                entry["Key"] += " " + error.response["Error"]["Code"]
                            if not intact:
                                bodiless.append((bucket, entry["Key"]))
                self.assertEqual(bodiless[:10], [], "listed keys without their body")
        self.assertGreater(acknowledged_total, ROUNDS)


if __name__ == "__main__":
    unittest.main()
