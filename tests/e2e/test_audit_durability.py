"""Acknowledged IAM writes and their audit events survive a SIGKILL of the server.

Sixteen clients create users as fast as they are answered; once a number of them (drawn at
random for each round) have been acknowledged, the server is killed with SIGKILL while the
others are still in flight. After the restart every acknowledged user exists and LookupEvents
finds the CreateUser event of every acknowledged call, by its request id and naming the user it
created. Five rounds on one data directory.
"""

import datetime
import json
import os
import random
import shutil
import threading
import unittest

import botocore.exceptions

from harness import REGIONS, Server, lookup_events
import warm_cli

CLIENTS = 16
ROUNDS = 5
# Lookups paced for a test, not for an account: the server may read this; it throttles past it.
LOOKUP_ENV = {"QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND": "50"}


class Burst:
    """One thread per client creating users until the server stops answering; each acknowledged
    call is kept as (request id, user name). `wait_for(count)` returns once `count` calls have
    been acknowledged (or every thread has stopped)."""

    def __init__(self, clients, label):
        self.acknowledged = []
        self._changed = threading.Condition()
        self._running = len(clients)
        self._threads = [threading.Thread(target=self._run, args=(iam, f"{label}-{n}"))
                         for n, iam in enumerate(clients)]
        for thread in self._threads:
            thread.start()

    def _run(self, iam, prefix):
        serial = 0
        try:
            while True:
                serial += 1
                name = f"{prefix}-{serial}"
                try:
                    reply = iam.create_user(UserName=name)
                except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError):
                    return  # the server is gone (or refused): this client is done
                if reply["ResponseMetadata"]["HTTPStatusCode"] != 200:
                    return
                with self._changed:
                    self.acknowledged.append((reply["ResponseMetadata"]["RequestId"], name))
                    self._changed.notify_all()
        finally:
            with self._changed:
                self._running -= 1
                self._changed.notify_all()

    def wait_for(self, count, timeout):
        with self._changed:
            self._changed.wait_for(
                lambda: len(self.acknowledged) >= count or self._running == 0, timeout)

    def join(self, timeout):
        for thread in self._threads:
            thread.join(timeout)
            if thread.is_alive():
                raise AssertionError("a client did not stop after the server was killed")
        with self._changed:
            return list(self.acknowledged)


def cli_events(server, event_name):
    """Every event named `event_name`, read through the AWS CLI (which pages and retries
    throttled calls itself)."""
    env = dict(os.environ, AWS_ACCESS_KEY_ID=server.access_key,
               AWS_SECRET_ACCESS_KEY=server.secret_key, AWS_DEFAULT_REGION=REGIONS[0],
               AWS_RETRY_MODE="standard", AWS_MAX_ATTEMPTS="20", AWS_PAGER="",
               AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull)
    done = warm_cli.run(
        ["aws", "--endpoint-url", server.endpoint, "--output", "json", "cloudtrail",
         "lookup-events", "--lookup-attributes",
         f"AttributeKey=EventName,AttributeValue={event_name}"],
        env=env, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"aws cloudtrail lookup-events failed: {done.stderr}")
    return json.loads(done.stdout)["Events"]


class SigkillDurabilityTest(unittest.TestCase):

    def test_acknowledged_writes_and_their_events_survive_sigkill(self):
        seed = int.from_bytes(os.urandom(4), "big")
        draw = random.Random(seed)
        server = Server(env=LOOKUP_ENV)
        self.addCleanup(server.close)
        server.start()
        endpoint = None
        for round_number in range(ROUNDS):
            with self.subTest(round=round_number, seed=seed):
                if server.endpoint != endpoint:  # clients are slow to make: kept while they fit
                    endpoint = server.endpoint
                    clients = [server.client("iam", connect_timeout=5, read_timeout=30)
                               for _ in range(CLIENTS)]
                began = datetime.datetime.now(datetime.timezone.utc)
                target = draw.randint(CLIENTS, 12 * CLIENTS)
                burst = Burst(clients, f"r{round_number}")
                burst.wait_for(target, timeout=120)
                server.process.kill()
                server.process.wait(timeout=30)
                acknowledged = burst.join(timeout=60)
                self.assertGreater(len(acknowledged), 0, "no call was answered before the kill")

                server.start()
                iam, cloudtrail = server.client("iam"), server.client("cloudtrail")
                listed = {user["UserName"] for page in iam.get_paginator("list_users").paginate()
                          for user in page["Users"]}
                created = {name for _, name in acknowledged}
                self.assertEqual(created - listed, set(), "acknowledged users were lost")

                # The first round is read with the AWS CLI (all of its CreateUser events), the
                # others with boto3 from the round's start (the clocks are the same machine's;
                # two seconds of slack cover the record's rounding).
                if round_number == 0 and shutil.which("aws"):
                    events = cli_events(server, "CreateUser")
                else:
                    events = lookup_events(cloudtrail, "CreateUser",
                                           began - datetime.timedelta(seconds=2))
                named = {}
                for event in events:
                    record = json.loads(event["CloudTrailEvent"])
                    named[record["requestID"]] = set(
                        (record.get("requestParameters") or {}).values())
                missing = [(request_id, name) for request_id, name in acknowledged
                           if name not in named.get(request_id, ())]
                self.assertEqual(missing, [], f"{len(missing)} of {len(acknowledged)} "
                                 "acknowledged calls have no event naming their user")
        self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main()
