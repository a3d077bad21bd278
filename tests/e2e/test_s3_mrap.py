"""Multi-region access points through their real clients (AWS CLI v1 and boto3 through the server
as HTTP proxy, `--region us-west-2`): the asynchronous create, describe, get, list, policy,
routes and delete over buckets of two configured regions whose local routes are loopback
listeners of the test; a restart and a SIGKILL between acceptance and describe; bad input."""

import json
import unittest
import uuid

import botocore.config

from harness import ACCOUNT_ID, ServerTestCase, class_server, close_class_server, session
from iam_cli import CliError
from test_authorization import iam_settings
from test_s3control import proxied_cli, refusal
from test_s3outposts import RouteListener

MRAP_REGION = "us-west-2"
MEMBERS = {"m-usw2": "us-west-2", "m-euw1": "eu-west-1"}


def details(name="mr1", buckets=("m-usw2", "m-euw1")):
    return {"Name": name, "Regions": [{"Bucket": bucket} for bucket in buckets]}


class MrapControlTest(ServerTestCase):
    """m-usw2 (us-west-2) and m-euw1 (eu-west-1), each holding k with its own bytes."""

    @classmethod
    def setUpClass(cls):
        cls.west, cls.europe = RouteListener(), RouteListener()
        cls.server_config = {"s3": {"regional": {"regions": {
            "us-west-2": {"origin": cls.west.route},
            "eu-west-1": {"origin": cls.europe.route}}, "outposts": {}}}}
        super().setUpClass()
        for bucket, region in MEMBERS.items():
            s3 = cls.server.client("s3", region=region)
            s3.create_bucket(Bucket=bucket,
                             CreateBucketConfiguration={"LocationConstraint": region})
            s3.put_object(Bucket=bucket, Key="k", Body=bucket.encode())

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.west.close()
        cls.europe.close()

    def cli(self, *arguments, region=MRAP_REGION):
        return proxied_cli(self.server, "s3control", *arguments, "--account-id", ACCOUNT_ID,
                           "--region", region)

    def control(self):
        return self.server.client("s3control", region=MRAP_REGION,
                                  proxies={"http": self.server.endpoint})

    def create(self, token, body):
        return self.cli("create-multi-region-access-point", "--client-token", token,
                        "--details", json.dumps(body))["RequestTokenARN"]

    def describe(self, token):
        return self.control().describe_multi_region_access_point_operation(
            AccountId=ACCOUNT_ID, RequestTokenARN=token)["AsyncOperation"]

    def created(self, name, token):
        request = self.create(token, details(name))
        self.assertEqual(self.describe(request)["RequestStatus"], "SUCCEEDED")
        return self.control().get_multi_region_access_point(
            AccountId=ACCOUNT_ID, Name=name)["AccessPoint"]

    def delete(self, name, token):
        request = self.control().delete_multi_region_access_point(
            AccountId=ACCOUNT_ID, ClientToken=token, Details={"Name": name})["RequestTokenARN"]
        self.assertEqual(self.describe(request)["RequestStatus"], "SUCCEEDED")

    def test_lifecycle_with_the_cli_and_boto3(self):
        request = self.create("t1", details())
        self.assertRegex(request, rf"^arn:aws:s3:us-west-2:{ACCOUNT_ID}:async-request/mrap/"
                                  r"[0-9a-f-]{36}$")
        with self.assertRaises(CliError) as caught:
            self.cli("get-multi-region-access-point", "--name", "mr1")
        self.assertIn("NoSuchMultiRegionAccessPoint", caught.exception.stderr)
        self.assertEqual(self.describe(request)["RequestStatus"], "SUCCEEDED")
        point = self.cli("get-multi-region-access-point", "--name", "mr1")["AccessPoint"]
        self.assertRegex(point["Alias"], r"^[0-9a-f]{32}\.mrap$")
        self.assertEqual(point["Status"], "READY")
        self.assertEqual([r["Bucket"] for r in point["Regions"]], list(MEMBERS))
        self.assertEqual(self.create("t1", details()), request)
        with self.assertRaises(CliError) as caught:
            self.create("t1", details("mr9"))
        self.assertIn("IdempotencyConflict", caught.exception.stderr)

        other = self.created("mr2", "t2")
        self.addCleanup(lambda: self.delete("mr2", "t2-delete"))
        first = self.cli("list-multi-region-access-points", "--max-results", "1")
        second = self.cli("list-multi-region-access-points", "--max-results", "1",
                          "--next-token", first["NextToken"])
        self.assertEqual(sorted(p["Name"] for p in first["AccessPoints"] + second["AccessPoints"]),
                         ["mr1", "mr2"])
        self.assertNotIn("NextToken", second)
        self.assertEqual(other["Name"], "mr2")

        arn = f"arn:aws:s3::{ACCOUNT_ID}:accesspoint/{point['Alias']}"
        policy = json.dumps({"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:root"},
            "Action": "s3:GetObject", "Resource": f"{arn}/object/*"}]})
        put = self.cli("put-multi-region-access-point-policy", "--client-token", "p1",
                       "--details", json.dumps({"Name": "mr1", "Policy": policy}))
        self.assertEqual(self.describe(put["RequestTokenARN"])["RequestStatus"], "SUCCEEDED")
        got = self.control().get_multi_region_access_point_policy(
            AccountId=ACCOUNT_ID, Name="mr1")["Policy"]
        self.assertEqual((got["Established"]["Policy"], got["Proposed"]["Policy"]),
                         (policy, policy))
        status = self.cli("get-multi-region-access-point-policy-status", "--name", "mr1")
        self.assertFalse(status["Established"]["IsPublic"])

        self.cli("submit-multi-region-access-point-routes", "--mrap", arn, "--route-updates",
                 json.dumps([{"Region": "eu-west-1", "TrafficDialPercentage": 0}]))
        routes = self.control().get_multi_region_access_point_routes(
            AccountId=ACCOUNT_ID, Mrap=arn)
        self.assertEqual(routes["Mrap"], arn)
        self.assertEqual({r["Region"]: r["TrafficDialPercentage"] for r in routes["Routes"]},
                         {"us-west-2": 100, "eu-west-1": 0})

        self.delete(point["Alias"], "d1")
        self.assertEqual(refusal(lambda: self.control().get_multi_region_access_point(
            AccountId=ACCOUNT_ID, Name="mr1"))[:2], (404, "NoSuchMultiRegionAccessPoint"))

    def test_restart_and_kill_keep_requests_not_yet_described(self):
        kept = self.created("m-kept", "r0")
        self.addCleanup(lambda: self.delete("m-kept", "r0-delete"))
        restarted = self.create("r1", details("m-restart"))
        self.addCleanup(lambda: self.delete("m-restart", "r1-delete"))
        self.server.stop()
        self.server.start()
        self.assertEqual(self.control().get_multi_region_access_point(
            AccountId=ACCOUNT_ID, Name="m-kept")["AccessPoint"]["Alias"], kept["Alias"])
        self.assertEqual(self.describe(restarted)["RequestStatus"], "SUCCEEDED")

        killed = self.create("r2", details("m-killed"))
        self.addCleanup(lambda: self.delete("m-killed", "r2-delete"))
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        done = self.describe(killed)
        self.assertEqual(done["RequestStatus"], "SUCCEEDED")
        self.assertEqual(self.describe(killed), done, "it completes once")
        listed = self.control().list_multi_region_access_points(AccountId=ACCOUNT_ID)
        self.assertEqual(sorted(p["Name"] for p in listed["AccessPoints"]),
                         ["m-kept", "m-killed", "m-restart"])

    def test_bad_input_stores_nothing(self):
        self.created("m-bad", "b0")
        self.addCleanup(lambda: self.delete("m-bad", "b0-delete"))
        client = self.control()

        def create(body, token="bad"):
            return lambda: client.create_multi_region_access_point(
                AccountId=ACCOUNT_ID, ClientToken=token, Details=body)

        def submit(updates):
            return lambda: client.submit_multi_region_access_point_routes(
                AccountId=ACCOUNT_ID, Mrap="m-bad", RouteUpdates=updates)

        cases = [
            (create(details("mr3", ["m-usw2"] * 18)),
             (400, "InvalidRequest", "MRAP requires 1..17 member buckets")),
            (create(details("mr3", ["m-usw2", "m-usw2"])),
             (400, "InvalidRequest", "MRAP requires distinct member regions")),
            (create(details("mr3", ["m--usw2-az1--x-s3"])), (404, "NoSuchBucket")),
            (create(details("mr3"), token="t" * 65),
             (400, "InvalidRequest", "Client token exceeds 64 bytes")),
            (create(details("m" * 51)), (400, "InvalidRequest", "MRAP name exceeds 50 bytes")),
            (submit([{"Bucket": "m-usw2", "TrafficDialPercentage": 0},
                     {"Bucket": "m-euw1", "TrafficDialPercentage": 0}]),
             (400, "InvalidRequest", "At least one MRAP route must remain active")),
            (submit([{"Bucket": "m-usw2", "TrafficDialPercentage": 50}]),
             (400, "InvalidRequest", "TrafficDialPercentage must be 0 or 100")),
        ]
        for call, expected in cases:
            self.assertEqual(refusal(call)[:len(expected)], expected)
        with self.assertRaises(CliError) as caught:
            self.cli("list-multi-region-access-points", region="us-east-1")
        self.assertIn("MRAP control requests require us-west-2", caught.exception.stderr)
        self.europe.close()
        try:
            self.assertEqual(refusal(create(details("mr3"))),
                             (503, "ServiceUnavailable", "Configured local route is not reachable"))
        finally:
            self.europe.open()
        listed = client.list_multi_region_access_points(AccountId=ACCOUNT_ID)["AccessPoints"]
        self.assertEqual([p["Name"] for p in listed], ["m-bad"])
        self.assertEqual({r["TrafficDialPercentage"] for r in client.get_multi_region_access_point_routes(
            AccountId=ACCOUNT_ID, Mrap="m-bad")["Routes"]}, {100})


class EnforcedMrapTest(unittest.TestCase):
    """Under "all" an MRAP operation is decided on the MRAP's ARN: a user allowed to read one
    reads it and may not create another."""

    @classmethod
    def setUpClass(cls):
        cls.west, cls.europe = RouteListener(), RouteListener()
        regional = {"regions": {"us-west-2": {"origin": cls.west.route},
                                "eu-west-1": {"origin": cls.europe.route}}, "outposts": {}}
        with class_server(cls, "quoravin-mrap-", iam=iam_settings("all"),
                          s3={"regional": regional}):
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)
        cls.west.close()
        cls.europe.close()

    def client(self, key=None):
        if key is None:
            return self.server.client("s3control", region=MRAP_REGION,
                                      proxies={"http": self.server.endpoint})
        return session().client(
            "s3control", region_name=MRAP_REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                          proxies={"http": self.server.endpoint}))

    def test_a_reader_of_the_mrap_reads_it_and_may_not_create_one(self):
        for bucket, region in MEMBERS.items():
            self.server.client("s3", region=region).create_bucket(
                Bucket=bucket, CreateBucketConfiguration={"LocationConstraint": region})
        root = self.client()
        token = root.create_multi_region_access_point(
            AccountId=ACCOUNT_ID, ClientToken="enforced", Details=details("mr-all"))[
            "RequestTokenARN"]
        self.assertEqual(root.describe_multi_region_access_point_operation(
            AccountId=ACCOUNT_ID, RequestTokenARN=token)["AsyncOperation"]["RequestStatus"],
            "SUCCEEDED")
        alias = root.get_multi_region_access_point(
            AccountId=ACCOUNT_ID, Name="mr-all")["AccessPoint"]["Alias"]

        iam = self.server.client("iam")
        user = "reader-" + uuid.uuid4().hex[:6]
        iam.create_user(UserName=user)
        iam.put_user_policy(UserName=user, PolicyName="read", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Action": "s3:GetMultiRegionAccessPoint",
                "Resource": f"arn:aws:s3::{ACCOUNT_ID}:accesspoint/{alias}"}]}))
        reader = self.client(iam.create_access_key(UserName=user)["AccessKey"])
        self.assertEqual(reader.get_multi_region_access_point(
            AccountId=ACCOUNT_ID, Name="mr-all")["AccessPoint"]["Name"], "mr-all")
        self.assertEqual(refusal(lambda: reader.create_multi_region_access_point(
            AccountId=ACCOUNT_ID, ClientToken="denied", Details=details("mr-denied")))[:1],
            (403,))
        self.assertEqual([p["Name"] for p in root.list_multi_region_access_points(
            AccountId=ACCOUNT_ID)["AccessPoints"]], ["mr-all"])
