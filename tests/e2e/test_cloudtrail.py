"""CloudTrail event lookup over the audit journal, driven by the AWS CLI and boto3.

Every API call the server answers is captured; `lookup-events` reads the management events back
newest first, in pages joined by signed tokens that survive a restart.
"""

import base64
import concurrent.futures
import json
import os
import shutil
import unittest
import urllib.request

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import REGIONS, Server, ServerTestCase
import warm_cli

TARGET = "com.amazonaws.cloudtrail.v20131101.CloudTrail_20131101.LookupEvents"
INVALID = "Invalid CloudTrail history request"
THROTTLED = "LookupEvents permits two requests per second per account and region"


def aws_cli_available():
    return shutil.which("aws") is not None


class CloudTrailTestCase(ServerTestCase):
    """Lookups on the harness's server, whose throttle admits far more than any test asks."""

    def cli(self, *args, server=None):
        """Runs the AWS CLI against the server; returns the parsed JSON output."""
        server = server or self.server
        env = dict(os.environ, AWS_ACCESS_KEY_ID=server.access_key,
                   AWS_SECRET_ACCESS_KEY=server.secret_key, AWS_DEFAULT_REGION=REGIONS[0],
                   AWS_RETRY_MODE="standard", AWS_MAX_ATTEMPTS="6", AWS_PAGER="",
                   AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        done = warm_cli.run(["aws", "--endpoint-url", server.endpoint, "--output", "json",
                             *args], env=env, capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError(f"aws {' '.join(args)} failed: {done.stderr}")
        return json.loads(done.stdout)

    def raw(self, body, method="POST", path="/", target=TARGET, region=REGIONS[0]):
        """One signed CloudTrail request with the exact body given; (status, parsed reply)."""
        headers = {"Content-Type": "application/x-amz-json-1.1"}
        if target:
            headers["X-Amz-Target"] = target
        data = body.encode() if isinstance(body, str) else body
        request = botocore.awsrequest.AWSRequest(
            method=method, url=self.server.endpoint + path, data=data, headers=headers)
        credentials = botocore.credentials.Credentials(self.server.access_key,
                                                       self.server.secret_key)
        botocore.auth.SigV4Auth(credentials, "cloudtrail", region).add_auth(request)
        prepared = request.prepare()
        status, headers, reply = self.server.request(
            method, path, body=prepared.body, headers=dict(prepared.headers))
        return status, headers, json.loads(reply)


class LookupEventsTest(CloudTrailTestCase):

    @unittest.skipUnless(aws_cli_available(), "the AWS CLI is not installed")
    def test_calls_come_back_newest_first_with_their_fields(self):
        cloudtrail = self.server.client("cloudtrail")
        first = cloudtrail.lookup_events(MaxResults=1)["ResponseMetadata"]["RequestId"]
        second = cloudtrail.lookup_events(MaxResults=1)["ResponseMetadata"]["RequestId"]

        events = self.cli("cloudtrail", "lookup-events", "--no-paginate")["Events"]
        request_ids = [json.loads(event["CloudTrailEvent"])["requestID"] for event in events]
        self.assertLess(request_ids.index(second), request_ids.index(first))
        times = [event["EventTime"] for event in events]
        self.assertEqual(times, sorted(times, reverse=True))

        event = events[request_ids.index(second)]
        self.assertEqual(event["EventName"], "LookupEvents")
        self.assertEqual(event["EventSource"], "cloudtrail.amazonaws.com")
        self.assertEqual(event["ReadOnly"], "true")
        self.assertEqual(event["Resources"], [])
        self.assertEqual(event["AccessKeyId"], self.server.access_key)
        self.assertNotIn("Username", event)
        record = json.loads(event["CloudTrailEvent"])
        self.assertEqual(record["userIdentity"], {
            "type": "Root", "arn": "arn:aws:iam::000000000000:root",
            "accountId": "000000000000", "accessKeyId": self.server.access_key, "userName": ""})
        self.assertEqual(record["eventID"], event["EventId"])
        self.assertEqual(record["eventVersion"], "1.09")
        self.assertEqual(record["awsRegion"], REGIONS[0])
        self.assertEqual(record["recipientAccountId"], "000000000000")
        self.assertEqual(record["eventType"], "AwsApiCall")
        self.assertEqual(record["eventCategory"], "Management")
        self.assertEqual(record["sourceIPAddress"], "127.0.0.1")
        extension = record["quoravin"]
        self.assertEqual(extension["httpStatus"], 200)
        self.assertEqual(extension["outcome"], "success")
        self.assertEqual(extension["signingRegion"], REGIONS[0])
        self.assertIn("Botocore", extension["userAgent"])

        # A failed call is kept with its error code.
        status, _, _ = self.raw('{"MaxResults": 0}')
        self.assertEqual(status, 400)
        failed = self.cli("cloudtrail", "lookup-events", "--no-paginate", "--max-results", "1")
        record = json.loads(failed["Events"][0]["CloudTrailEvent"])
        self.assertEqual(record["errorCode"], "InvalidMaxResultsException")
        self.assertEqual(record["quoravin"]["outcome"], "failure")

        # Another region has its own history.
        west = self.server.client("cloudtrail", region=REGIONS[1]).lookup_events()["Events"]
        self.assertTrue(all(json.loads(e["CloudTrailEvent"])["awsRegion"] == REGIONS[1]
                            for e in west))

    @unittest.skipUnless(aws_cli_available(), "the AWS CLI is not installed")
    def test_pages_of_one_lose_and_repeat_nothing(self):
        # In a region of its own, so that the walk covers this test's calls only.
        region = ["--region", REGIONS[2]]
        cloudtrail = self.server.client("cloudtrail", region=REGIONS[2])
        for _ in range(3):
            cloudtrail.lookup_events(MaxResults=1)
        whole = self.cli("cloudtrail", "lookup-events", "--no-paginate", *region)
        self.assertNotIn("NextToken", whole)
        expected = [event["EventId"] for event in whole["Events"]]
        self.assertGreaterEqual(len(expected), 3)

        seen, token = [], None
        while True:
            args = ["cloudtrail", "lookup-events", "--no-paginate", "--max-results", "1", *region]
            page = self.cli(*args, *(["--next-token", token] if token else []))
            self.assertLessEqual(len(page["Events"]), 1)
            seen += [event["EventId"] for event in page["Events"]]
            token = page.get("NextToken")
            if not token:
                break
        # The walk sees the listing call above, then exactly what that call listed; its own
        # calls came after its first page and stay out.
        self.assertEqual(seen[1:], expected)

    @unittest.skipUnless(aws_cli_available(), "the AWS CLI is not installed")
    def test_lookup_attributes_filter(self):
        self.server.client("cloudtrail").lookup_events(MaxResults=1)
        named = self.cli("cloudtrail", "lookup-events", "--no-paginate", "--lookup-attributes",
                         "AttributeKey=EventName,AttributeValue=LookupEvents")["Events"]
        self.assertTrue(named)
        self.assertTrue(all(event["EventName"] == "LookupEvents" for event in named))
        none = self.cli("cloudtrail", "lookup-events", "--no-paginate", "--lookup-attributes",
                        "AttributeKey=EventName,AttributeValue=CreateBucket")["Events"]
        self.assertEqual(none, [])

    def test_tampered_token_is_refused(self):
        cloudtrail = self.server.client("cloudtrail")
        for _ in range(2):
            cloudtrail.lookup_events(MaxResults=1)
        token = cloudtrail.lookup_events(MaxResults=1)["NextToken"]
        fields = json.loads(base64.urlsafe_b64decode(token + "=" * (-len(token) % 4)))

        def spelt(value):
            text = json.dumps(value, separators=(",", ":"), sort_keys=True)
            return base64.urlsafe_b64encode(text.encode()).decode().rstrip("=")

        moved = dict(fields, at=dict(fields["at"], cursorTime=fields["at"]["cursorTime"] + 1))
        resealed = dict(fields, check="0" * 64)
        # The earlier format: the payload and its seal, joined by ".".
        earlier = spelt(fields["at"]) + "." + "A" * 43
        for bad in (spelt(moved), spelt(resealed), earlier, token + "." + "a" * 4096):
            with self.subTest(token=bad[:40]):
                with self.assertRaises(botocore.exceptions.ClientError) as caught:
                    cloudtrail.lookup_events(MaxResults=1, NextToken=bad)
                self.assertEqual(caught.exception.response["Error"]["Code"],
                                 "InvalidNextTokenException")
                self.assertEqual(caught.exception.response["Error"]["Message"], INVALID)

    def test_bad_input(self):
        cases = [
            (dict(method="GET", body=""), "UnsupportedOperationException",
             "Only CloudTrail LookupEvents is implemented"),
            (dict(path="/lookup", body="{}"), "UnsupportedOperationException",
             "Only CloudTrail LookupEvents is implemented"),
            (dict(target=TARGET.replace("LookupEvents", "CreateTrail"), body="{}"),
             "UnsupportedOperationException", "Only CloudTrail LookupEvents is implemented"),
            (dict(body="not json"), "InvalidLookupAttributesException", "Invalid JSON request"),
            (dict(body=""), "InvalidLookupAttributesException", "Invalid JSON request"),
            (dict(body='{"MaxResults": 0}'), "InvalidMaxResultsException", INVALID),
            (dict(body='{"MaxResults": 51}'), "InvalidMaxResultsException", INVALID),
            (dict(body='{"MaxResults": 10.0}'), "InvalidMaxResultsException", INVALID),
            (dict(body='{"StartTime": "2026-01-01T00:00:00Z"}'), "InvalidTimeRangeException",
             INVALID),
            (dict(body=json.dumps({"LookupAttributes": [
                {"AttributeKey": "EventName", "AttributeValue": "a"},
                {"AttributeKey": "EventName", "AttributeValue": "b"}]})),
             "InvalidLookupAttributesException", INVALID),
            (dict(body=json.dumps({"LookupAttributes": [
                {"AttributeKey": "ReadOnly", "AttributeValue": "TRUE"}]})),
             "InvalidLookupAttributesException", INVALID),
            (dict(body=json.dumps({"NextToken": "x" * 4097})), "InvalidNextTokenException",
             INVALID),
            (dict(body=json.dumps({"NextToken": "eyJ9"})), "InvalidNextTokenException", INVALID),
            (dict(body='{"EventCategory": "insight"}'), "UnsupportedOperationException",
             "CloudTrail Insights is not implemented"),
        ]
        for arguments, code, message in cases:
            with self.subTest(arguments=arguments):
                status, headers, reply = self.raw(**arguments)
                self.assertEqual(status, 400)
                self.assertEqual(reply, {"__type": code, "message": message})
                self.assertEqual(headers["content-type"], "application/x-amz-json-1.1")
                self.assertTrue(headers["x-amzn-requestid"])


class ThrottleTest(unittest.TestCase):
    """The one server that keeps CloudTrail's own throttle: two lookups per second and region."""

    def test_lookups_past_two_in_one_second_are_throttled(self):
        server = Server()
        server.env.pop("QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND")
        self.addCleanup(server.close)
        server.start()
        # Six clients with retries off call at once, until some second holds three of them;
        # however a loaded machine spreads the calls, one of the rounds does. The exact count
        # per second is pinned by the unit tests with a fake clock; this shows a real client
        # the throttling error.
        clients = [server.client("cloudtrail") for _ in range(6)]

        def call(client):
            try:
                client.lookup_events(MaxResults=1)
                return "ok", None
            except botocore.exceptions.ClientError as error:
                return error.response["Error"]["Code"], error.response["Error"]["Message"]

        outcomes = []
        for _ in range(100):
            with concurrent.futures.ThreadPoolExecutor(len(clients)) as pool:
                outcomes += pool.map(call, clients)
            if ("ThrottlingException", THROTTLED) in outcomes:
                break
        self.assertIn(("ThrottlingException", THROTTLED), outcomes)
        self.assertEqual({code for code, _ in outcomes}, {"ok", "ThrottlingException"})
        # Another region is counted apart.
        server.client("cloudtrail", region=REGIONS[2]).lookup_events(MaxResults=1)


class TokensAcrossRestartTest(unittest.TestCase):

    def test_a_page_token_survives_a_restart(self):
        with Server() as server:
            cloudtrail = server.client("cloudtrail")
            for _ in range(2):
                cloudtrail.lookup_events(MaxResults=1)
            first = cloudtrail.lookup_events(MaxResults=1)
            token = first["NextToken"]
            self.assertEqual(server.stop(), 0)
            server.start()
            after = server.client("cloudtrail").lookup_events(MaxResults=1, NextToken=token)
            self.assertEqual(len(after["Events"]), 1)
            self.assertNotEqual(after["Events"][0]["EventId"], first["Events"][0]["EventId"])


if __name__ == "__main__":
    unittest.main()
