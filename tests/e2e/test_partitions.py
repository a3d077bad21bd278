"""Region partitions and the foundation they stand on: the keys the first start creates and the
next start reads back, and the source-address blocks checked at start."""

import json
import os
import subprocess
import unittest
import urllib.parse

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, Server, ServerTestCase

PATH = "/_quoravin/partitions"


def history_key(server):
    path = os.path.join(server.data_dir, "observability", ACCOUNT_ID, "history-token-key.json")
    with open(path) as document:
        return json.load(document)


def master_key(server):
    with open(os.path.join(server.data_dir, "catalogs", ACCOUNT_ID, "master.key"), "rb") as key:
        return key.read()


class FoundationKeys(unittest.TestCase):
    def test_first_start_creates_the_keys_and_the_next_reads_them_back(self):
        with Server() as server:
            created = history_key(server)
            self.assertEqual(created["namespace"], ACCOUNT_ID + "/history-token-key")
            numbers = created["state"]
            self.assertEqual(len(numbers), 32)
            self.assertTrue(all(isinstance(n, int) and 0 <= n <= 255 for n in numbers))
            sealed_with = master_key(server)
            self.assertEqual(len(sealed_with), 32)
            self.assertEqual(server.stop(), 0)
            server.process.stdout.close()

            server.start()
            self.assertEqual(history_key(server), created)
            self.assertEqual(master_key(server), sealed_with)


class RootCalls:
    def call(self, method, body=None, query=None, access_key=None, secret_key=None,
             signed=True):
        """The route called as the account root (or with the keys given), signed with SigV4."""
        url = self.server.endpoint + PATH
        if query:
            url += "?" + urllib.parse.urlencode(query)
        data = json.dumps(body).encode() if body is not None else None
        request = botocore.awsrequest.AWSRequest(method=method, url=url, data=data)
        if signed:
            credentials = botocore.credentials.Credentials(
                access_key or self.server.access_key, secret_key or self.server.secret_key)
            botocore.auth.SigV4Auth(credentials, "iam", "us-east-1").add_auth(request)
        path = PATH + ("?" + urllib.parse.urlencode(query) if query else "")
        status, headers, reply = self.server.request(method, path, body=data,
                                                     headers=dict(request.headers.items()))
        return status, headers, json.loads(reply)


def one_attempt(server, service, region, working_from=None):
    """A client that tries once; with `working_from` it declares the region it works from."""
    client = server.client(service, region=region,
                           retries={"total_max_attempts": 1, "mode": "standard"})
    if working_from:
        def declare(request, **_):
            request.headers["x-quoravin-source-region"] = working_from
        client.meta.events.register(f"before-sign.{service}.*", declare)
    return client


class PartitionRoute(RootCalls, ServerTestCase):
    def test_root_partitions_block_clients_and_heal(self):
        pair = {"a": "us-east-1", "b": "us-west-2"}
        status, headers, reply = self.call("POST", dict(pair, mode="drop"))
        self.assertEqual(status, 201, reply)
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(len(reply["partitions"]), 1)
        partition = reply["partitions"][0]
        self.assertEqual(list(partition), ["a", "b", "blocked_requests", "created_at", "dropped",
                                           "held", "mode"])
        self.assertEqual((partition["a"], partition["b"], partition["mode"]),
                         ("us-east-1", "us-west-2", "drop"))
        self.assertRegex(partition["created_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$")
        self.assertEqual(self.call("POST", dict(pair, mode="drop"))[0], 200)
        status, _, reply = self.call("POST", dict(pair, mode="hold"))
        self.assertEqual((status, reply["__type"]), (409, "PartitionModeConflict"))

        # A client working from us-east-1 that addresses us-west-2 is cut off unanswered; one
        # attempt only, so that exactly one request is counted.
        sqs = one_attempt(self.server, "sqs", "us-west-2", working_from="us-east-1")
        with self.assertRaises(botocore.exceptions.BotoCoreError) as raised:
            sqs.list_queues()
        self.assertNotIsInstance(raised.exception, botocore.exceptions.ClientError)

        status, _, reply = self.call("GET")
        self.assertEqual(status, 200)
        self.assertEqual(reply["partitions"][0]["blocked_requests"], 1)

        status, _, reply = self.call("DELETE", query=pair)
        self.assertEqual((status, reply), (200, {"dropped": 0, "released": 0}))
        status, _, reply = self.call("DELETE", query=pair)
        self.assertEqual((status, reply["__type"]), (404, "PartitionNotFound"))

    def test_only_the_verified_root_gets_in(self):
        denied = {"__type": "AccessDenied", "message": "Root administrator required"}
        cases = {
            "unsigned": dict(signed=False),
            "unknown key": dict(access_key="AKIAUNKNOWNKEY000001"),
            "wrong secret": dict(secret_key="not-the-secret"),
        }
        for name, options in cases.items():
            with self.subTest(name):
                status, headers, reply = self.call("GET", **options)
                self.assertEqual((status, reply), (403, denied))
                self.assertEqual(headers["x-amzn-errortype"], "AccessDenied")
        self.assertEqual(self.call("PUT", {})[:3:2], (403, denied))

    def test_bad_requests_get_their_own_errors(self):
        cases = [
            ({"isolate": "us-east-1", "a": "us-west-2", "mode": "drop"}, 400, "AmbiguousTarget"),
            ({"a": "us-east-1", "mode": "drop"}, 400, "MissingTarget"),
            ({"a": "us-east-1", "b": "us-west-2"}, 400, "MissingMode"),
            ({"a": "us-east-1", "b": "us-west-2", "mode": "HOLD"}, 400, "InvalidMode"),
            ({"a": "us-east-1", "b": "mars-1", "mode": "hold"}, 400, "InvalidRegion"),
            ({"a": "us-east-1", "b": "us-east-1", "mode": "hold"}, 400, "SameRegion"),
        ]
        for body, status, code in cases:
            with self.subTest(code):
                answer = self.call("POST", body)
                self.assertEqual((answer[0], answer[2]["__type"]), (status, code))
        status, _, reply = self.call("DELETE", query={"isolate": "eu-west-1"})
        self.assertEqual((status, reply["__type"]), (404, "PartitionNotFound"))

    def test_an_unknown_source_region_is_refused(self):
        sqs = one_attempt(self.server, "sqs", "us-west-2", working_from="mars-1")
        with self.assertRaises(botocore.exceptions.ClientError) as raised:
            sqs.list_queues()
        error = raised.exception.response["Error"]
        self.assertEqual(raised.exception.response["ResponseMetadata"]["HTTPStatusCode"], 400)
        self.assertEqual(error["Message"], "Unknown source region 'mars-1'")


class SourceAddresses(RootCalls, ServerTestCase):
    server_config = {"partitions": {"sources": {"127.0.0.0/8": "us-east-1"}}}

    def test_the_source_address_places_the_caller(self):
        status, _, _ = self.call("POST", {"isolate": "us-east-1", "mode": "hold"})
        self.assertEqual(status, 201)
        with self.assertRaises(botocore.exceptions.ConnectionClosedError):
            one_attempt(self.server, "sqs", "eu-west-1").list_queues()
        # Its own region and the global services stay reachable: they answer, whatever the
        # answer is.
        for service, region in (("sqs", "us-east-1"), ("sts", "eu-west-1")):
            with self.subTest(service=service, region=region):
                client = one_attempt(self.server, service, region)
                call = client.list_queues if service == "sqs" else client.get_caller_identity
                try:
                    call()
                except botocore.exceptions.ClientError:
                    pass
        status, _, reply = self.call("GET")
        self.assertEqual([p["blocked_requests"] for p in reply["partitions"]], [1, 0])


class SourceBlocks(unittest.TestCase):
    def refusal(self, sources):
        server = Server(config={"partitions": {"sources": sources}})
        try:
            done = subprocess.run([server.executable], env=server.env, cwd=server.root,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=60)
        finally:
            server.close()
        self.assertNotEqual(done.returncode, 0)
        return done.stderr.strip()

    def test_bad_blocks_stop_the_start(self):
        cases = [
            ({"300.0.0.0/8": "us-east-1"},
             "quoravin: partitions.sources: InvalidSourceCidr: Invalid source CIDR '300.0.0.0/8'"),
            ({"10.0.0.0/8": "us-east-1", "10.1.0.0/16": "us-west-2"},
             "quoravin: partitions.sources: OverlappingSourceCidrs: Source CIDRs '10.0.0.0/8' "
             "and '10.1.0.0/16' overlap"),
            ({"10.0.0.0/8": "mars-1"},
             "quoravin: partitions.sources: InvalidRegion: The region 'mars-1' is not enabled "
             "on this installation"),
        ]
        for sources, message in cases:
            with self.subTest(message=message):
                self.assertEqual(self.refusal(sources), message)


if __name__ == "__main__":
    unittest.main()
