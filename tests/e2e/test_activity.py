"""Recorded use of credentials under enforcement "all": a user's key shows where and for which
service it last signed a successful call at once, with no wait for a save; a refused call leaves
nothing; the notes survive a graceful stop, and a kill during a burst of signed calls keeps the
IAM state whole. Only operations the server knows become service-access records, whatever
"Action" a caller adds to a request.
"""

import datetime
import json
import os
import secrets
import shutil
import subprocess
import threading
import time
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, BUILD_DIR, REGIONS, Server, session
from iam_cli import aws_cli

ENFORCED = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}
CATALOG_TOOL = os.path.join(BUILD_DIR, "drivers", "catalog_tool")
LOOKUP_TARGET = "com.amazonaws.cloudtrail.v20131101.CloudTrail_20131101.LookupEvents"


def allow(*actions):
    return json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Action": list(actions), "Resource": "*"}]})


def key_client(server, service, key, region=REGIONS[0]):
    return session().client(
        service, region_name=region, endpoint_url=server.endpoint,
        aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
        config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                      connect_timeout=2, read_timeout=30))


def stored_state(server):
    """The IAM state of a stopped server's data directory."""
    done = subprocess.run([CATALOG_TOOL, "load", server.data_dir, ACCOUNT_ID, "iam"],
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"catalog_tool load failed: {done.stderr}")
    return json.loads(done.stdout)["state"]


def usage_keys(state):
    return sorted(k for k in state.get("account_settings", {}) if k.startswith("usage:"))


class ActivityTest(unittest.TestCase):
    def server(self):
        server = Server(config=ENFORCED)
        self.addCleanup(server.close)
        return server.start()

    def cli(self, server, key, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(server.endpoint, key["AccessKeyId"], key["SecretAccessKey"], *arguments)

    @staticmethod
    def root_key(server):
        return {"AccessKeyId": server.access_key, "SecretAccessKey": server.secret_key}

    def user_with_key(self, server, name, *actions):
        iam = server.client("iam")
        iam.create_user(UserName=name)
        if actions:
            iam.put_user_policy(UserName=name, PolicyName="own", PolicyDocument=allow(*actions))
        return iam.create_access_key(UserName=name)["AccessKey"]

    def last_used(self, server, key_id):
        return self.cli(server, self.root_key(server), "iam", "get-access-key-last-used",
                        "--access-key-id", key_id)

    def test_last_use_shows_at_once_and_survives_a_restart(self):
        server = self.server()
        key = self.user_with_key(server, "alice", "iam:ListUsers")
        untouched = self.last_used(server, key["AccessKeyId"])
        self.assertEqual(untouched["AccessKeyLastUsed"], {"ServiceName": "N/A", "Region": "N/A"})

        before = datetime.datetime.now(datetime.timezone.utc)
        self.cli(server, key, "sts", "get-caller-identity", "--region", "us-west-2")
        after = datetime.datetime.now(datetime.timezone.utc)
        # No sleep: the note is visible before any flush.
        shown = self.last_used(server, key["AccessKeyId"])
        self.assertEqual(shown["UserName"], "alice")
        used = shown["AccessKeyLastUsed"]
        self.assertEqual((used["ServiceName"], used["Region"]), ("sts", "us-west-2"))
        self.assertTrue(used["LastUsedDate"].endswith("+00:00"), used)
        when = datetime.datetime.fromisoformat(used["LastUsedDate"])
        slack = datetime.timedelta(seconds=1)
        self.assertTrue(before - slack <= when <= after + slack, (before, when, after))

        self.cli(server, key, "iam", "list-users")
        listed = self.last_used(server, key["AccessKeyId"])["AccessKeyLastUsed"]
        self.assertEqual((listed["ServiceName"], listed["Region"]), ("iam", "N/A"))

        # A refused call changes nothing.
        with self.assertRaises(AssertionError):
            self.cli(server, key, "iam", "create-user", "--user-name", "mallory")
        self.assertEqual(self.last_used(server, key["AccessKeyId"])["AccessKeyLastUsed"], listed)

        self.assertEqual(server.stop(), 0)
        state = stored_state(server)
        user_id = state["users"]["alice"]["id"]
        self.assertEqual(usage_keys(state), [f"usage:{user_id}:iam:ListUsers",
                                             f"usage:{user_id}:sts:GetCallerIdentity"])
        record = state["account_settings"][f"usage:{user_id}:sts:GetCallerIdentity"]
        self.assertEqual(
            {k: record[k] for k in ("action", "arn", "region", "service")},
            {"action": "GetCallerIdentity", "arn": f"arn:aws:iam::{ACCOUNT_ID}:user/alice",
             "region": "us-west-2", "service": "sts"})
        # The root's own calls are noted as its last use.
        self.assertEqual(state["account_settings"]["root_last_used"]["ServiceName"], "iam")

        server.start()
        self.assertEqual(self.last_used(server, key["AccessKeyId"])["AccessKeyLastUsed"], listed)

    def test_an_added_action_parameter_names_no_record(self):
        server = self.server()
        key = self.user_with_key(server, "alice", "cloudtrail:LookupEvents")
        credentials = botocore.credentials.Credentials(key["AccessKeyId"],
                                                       key["SecretAccessKey"])
        actions = ["Bogus"] + [secrets.token_hex(6) for _ in range(10)]
        for action in actions:
            path = f"/?Action={action}"
            request = botocore.awsrequest.AWSRequest(
                method="POST", url=server.endpoint + path, data=b'{"MaxResults":1}',
                headers={"Content-Type": "application/x-amz-json-1.1",
                         "X-Amz-Target": LOOKUP_TARGET})
            botocore.auth.SigV4Auth(credentials, "cloudtrail", REGIONS[0]).add_auth(request)
            prepared = request.prepare()
            status, _, reply = server.request("POST", path, body=prepared.body,
                                              headers=dict(prepared.headers))
            self.assertEqual(status, 200, reply)
            time.sleep(0.6)  # under CloudTrail's two lookups per second

        self.assertEqual(server.stop(), 0)
        state = stored_state(server)
        user_id = state["users"]["alice"]["id"]
        self.assertEqual(usage_keys(state), [f"usage:{user_id}:cloudtrail:LookupEvents"])
        self.assertEqual(
            state["credentials"][key["AccessKeyId"]]["last_used"]["ServiceName"], "cloudtrail")

    def test_a_kill_during_signed_calls_keeps_the_iam_state_whole(self):
        server = self.server()
        keys = {f"user{n}": self.user_with_key(server, f"user{n}") for n in range(8)}
        created = {name: key["AccessKeyId"] for name, key in keys.items()}
        stop = threading.Event()
        calls = [0] * len(keys)

        def caller(number, key):
            sts = key_client(server, "sts", key)
            while not stop.is_set():
                try:
                    sts.get_caller_identity()
                    calls[number] += 1
                except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError):
                    return

        threads = [threading.Thread(target=caller, args=(n, key))
                   for n, key in enumerate(keys.values())]
        for thread in threads:
            thread.start()
        # Two flush periods: every key's first note is written before the kill.
        time.sleep(11)
        server.process.kill()
        server.process.wait()
        stop.set()
        for thread in threads:
            thread.join(timeout=60)
        self.assertTrue(all(calls), calls)

        server.start()
        iam = server.client("iam")
        names = {user["UserName"] for user in iam.list_users()["Users"]}
        self.assertLessEqual(set(created), names)
        for name, key_id in created.items():
            listed = iam.list_access_keys(UserName=name)["AccessKeyMetadata"]
            self.assertEqual([k["AccessKeyId"] for k in listed], [key_id])
            used = iam.get_access_key_last_used(AccessKeyId=key_id)["AccessKeyLastUsed"]
            # Every key was in use for more than a flush period: its note was written.
            self.assertEqual((used["ServiceName"], used["Region"]), ("sts", REGIONS[0]), name)
            self.assertIn("LastUsedDate", used, name)


if __name__ == "__main__":
    unittest.main()
