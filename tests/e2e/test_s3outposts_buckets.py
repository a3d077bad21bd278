"""S3 on Outposts buckets and access points through their real clients: buckets, their policies
and access points made with the AWS CLI on an Outpost the configuration declares (its local
route a loopback listener of the test), objects put, read, listed and deleted by curl through the
access point's Outposts host name, the refusals of bad input and of requests the Outposts data
plane does not admit, the configured capacity, an Outpost whose network the client is outside,
and every acknowledged bucket kept with its backing bucket across a SIGKILL."""

import hashlib
import json
import os
import subprocess
import tempfile
import threading
import unittest

import botocore.exceptions

from harness import ACCOUNT_ID, ServerTestCase
from iam_cli import CliError, aws_cli
from test_s3control import control_client, proxied_cli, refusal, signed
from test_s3outposts import OUTPOST, RouteListener, outpost, regional

SHARED_OUTPOST = "op-5555555555555555a"
REGION = "us-east-1"


def bucket_arn(name):
    return f"arn:aws:s3-outposts:{REGION}:{ACCOUNT_ID}:outpost/{OUTPOST}/bucket/{name}"


def backing_bucket(arn):
    return "outposts-" + hashlib.sha256(arn.encode()).hexdigest()[:40]


def outposts_config(listener, cidr="127.0.0.0/8", capacity=1073741824):
    shared = outpost(listener.route, owner_account="111122223333",
                     shared_accounts=[ACCOUNT_ID])
    config = regional(listener, {SHARED_OUTPOST: shared})
    config["s3"]["regional"]["outposts"][OUTPOST].update(cidr_block=cidr,
                                                         capacity_bytes=capacity)
    return config


class OutpostsData:
    """curl through the Outposts host name of an access point, signed for "s3-outposts"."""

    def curl(self, method, path, body=None, headers=(), service="s3-outposts", access_point="ap1"):
        host = f"{access_point}-{ACCOUNT_ID}.{OUTPOST}.s3-outposts.{REGION}.amazonaws.com"
        port = self.server.port
        command = ["curl", "-s", "--noproxy", "*", "--aws-sigv4", f"aws:amz:{REGION}:{service}",
                   "--user", f"{self.server.access_key}:{self.server.secret_key}",
                   "--resolve", f"{host}:{port}:127.0.0.1", "-w", "\n%{http_code}",
                   "-X", method]
        # curl adds the payload digest only when it signs for "s3".
        digest = hashlib.sha256(body or b"").hexdigest()
        for header in (f"x-amz-content-sha256: {digest}", *headers):
            command += ["-H", header]
        if body is not None:
            upload = tempfile.NamedTemporaryFile(delete=False)
            upload.write(body)
            upload.close()
            self.addCleanup(os.unlink, upload.name)
            command += ["-T", upload.name]
        done = subprocess.run(command + [f"http://{host}:{port}{path}"], capture_output=True,
                              timeout=30, check=True)
        reply, _, status = done.stdout.rpartition(b"\n")
        return int(status), reply


class OutpostsBucketsTest(OutpostsData, ServerTestCase):
    """One Outpost of the account in us-east-1 with its endpoint, and one shared with it."""

    @classmethod
    def setUpClass(cls):
        cls.listener = RouteListener()
        cls.server_config = outposts_config(cls.listener)
        super().setUpClass()
        cls.endpoint_id = cls.server.client("s3outposts").create_endpoint(
            OutpostId=OUTPOST, SubnetId="subnet-1", SecurityGroupId="sg-1"
        )["EndpointArn"].rsplit("/", 1)[1]

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.listener.close()

    def control(self, *arguments):
        return proxied_cli(self.server, "s3control", *arguments)

    def create_bucket(self, name):
        created = self.control("create-bucket", "--bucket", name, "--outpost-id", OUTPOST)
        self.addCleanup(self._delete_bucket_quietly, created["BucketArn"])
        return created

    def _delete_bucket_quietly(self, arn):
        try:
            control_client(self.server).delete_bucket(AccountId=ACCOUNT_ID, Bucket=arn)
        except botocore.exceptions.ClientError:
            pass

    def test_buckets_access_points_and_objects(self):
        created = self.create_bucket("my-bucket")
        arn = bucket_arn("my-bucket")
        self.assertEqual(created["BucketArn"], arn)
        self.assertEqual(created["Location"], "/my-bucket")
        got = self.control("get-bucket", "--account-id", ACCOUNT_ID, "--bucket", arn)
        self.assertEqual((got["Bucket"], got["PublicAccessBlockEnabled"]), ("my-bucket", True))
        policy = json.dumps({"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:root"},
            "Action": "s3-outposts:GetObject", "Resource": arn + "/object/*"}]})
        self.control("put-bucket-policy", "--account-id", ACCOUNT_ID, "--bucket", arn,
                     "--policy", policy)
        self.assertEqual(json.loads(self.control("get-bucket-policy", "--account-id", ACCOUNT_ID,
                                                 "--bucket", arn)["Policy"]), json.loads(policy))
        self.control("delete-bucket-policy", "--account-id", ACCOUNT_ID, "--bucket", arn)
        listed = self.control("list-regional-buckets", "--account-id", ACCOUNT_ID,
                              "--outpost-id", OUTPOST)["RegionalBucketList"]
        self.assertEqual([b["BucketArn"] for b in listed], [arn])
        listing = aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                          "s3", "ls", text=True)
        self.assertNotIn("outposts-", listing)

        point = self.control("create-access-point", "--account-id", ACCOUNT_ID, "--name", "ap1",
                             "--bucket", arn, "--vpc-configuration", "VpcId=vpc-1")
        point_arn = f"arn:aws:s3-outposts:{REGION}:{ACCOUNT_ID}:outpost/{OUTPOST}/accesspoint/ap1"
        self.assertEqual(point["AccessPointArn"], point_arn)
        self.assertRegex(point["Alias"], r"^ap1-[0-9a-f]{32}-s3alias$")
        self.addCleanup(self._delete_access_point_quietly, point_arn)
        described = self.control("get-access-point", "--account-id", ACCOUNT_ID,
                                 "--name", point_arn)
        self.assertEqual(described["Bucket"], arn)
        points = self.control("list-access-points", "--account-id", ACCOUNT_ID,
                              "--bucket", arn)["AccessPointList"]
        self.assertEqual([p["AccessPointArn"] for p in points], [point_arn])

        put = self.curl("PUT", "/k1", body=b"outposts bytes")
        self.assertEqual(put[0], 200, put[1].decode())
        self.assertEqual(self.curl("GET", "/k1"), (200, b"outposts bytes"))
        status, body = self.curl("GET", "/?list-type=2")
        self.assertEqual(status, 200, body)
        self.assertIn(b"<Key>k1</Key>", body)
        self.assertIn(b"<StorageClass>OUTPOSTS</StorageClass>", body)

        # Requests the Outposts data plane does not admit.
        backing = backing_bucket(arn)
        cases = [
            (("GET", "/k1", None, (), "s3"), 403, b"Outposts requires its signed data endpoint"),
            (("PUT", "/k2", b"x", ("x-amz-acl: private",)), 501, b"Object Lock are unavailable"),
            (("PUT", "/k2", b"x", ("If-None-Match: *",)), 501, b"Object Lock are unavailable"),
            (("PUT", "/k1?acl=", b"<AccessControlPolicy/>"), 501, b"model-specific bucket"),
        ]
        for arguments, status, message in cases:
            with self.subTest(request=arguments[:2]):
                got_status, got_body = self.curl(*arguments)
                self.assertEqual(got_status, status, got_body)
                self.assertIn(message, got_body)
        status, body = signed(self.server, "GET", f"/{backing}/k1", service="s3-outposts")
        self.assertEqual(status, 403, body)
        self.assertEqual(self.curl("DELETE", "/k1")[0], 204)

        self.assertEqual(refusal(lambda: control_client(self.server).delete_bucket(
            AccountId=ACCOUNT_ID, Bucket=arn)),
            (409, "BucketNotEmpty", "Delete Outposts access points before deleting the bucket"))
        self.assertEqual(refusal(lambda: self.server.client("s3outposts").delete_endpoint(
            OutpostId=OUTPOST, EndpointId=self.endpoint_id))[:3:2],
            (409, "Endpoint is used by access points"))
        self.control("delete-access-point", "--account-id", ACCOUNT_ID, "--name", point_arn)
        self.control("delete-bucket", "--account-id", ACCOUNT_ID, "--bucket", arn)
        self.assertEqual(self.control("list-regional-buckets", "--account-id", ACCOUNT_ID)
                         .get("RegionalBucketList", []), [])

    def _delete_access_point_quietly(self, arn):
        try:
            control_client(self.server).delete_access_point(AccountId=ACCOUNT_ID, Name=arn)
        except botocore.exceptions.ClientError:
            pass

    def test_bad_input_stores_nothing(self):
        bad_name = "Invalid regional resource name"
        no_lock = "Outposts buckets support private ownership only; no Object Lock"
        cases = [
            (["--bucket=-bucket"], bad_name),
            (["--bucket", "Bucket"], bad_name),
            (["--bucket", "bb1", "--grant-read", "id=1"], no_lock),
            (["--bucket", "bb1", "--no-object-lock-enabled-for-bucket"], no_lock),
            (["--bucket", "bb1", "--outpost-id", SHARED_OUTPOST], "Access denied"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                if "--outpost-id" not in arguments:
                    arguments = arguments + ["--outpost-id", OUTPOST]
                with self.assertRaises(CliError) as raised:
                    self.control("create-bucket", *arguments)
                self.assertIn(message, str(raised.exception))
        self.assertEqual(self.control("list-regional-buckets", "--account-id", ACCOUNT_ID)
                         .get("RegionalBucketList", []), [])

        arn = self.create_bucket("bad-input")["BucketArn"]
        client = control_client(self.server)
        self.assertEqual(refusal(lambda: client.get_bucket(AccountId=ACCOUNT_ID,
                                                           Bucket="bad-input"))[2],
                         "This S3 Control operation requires an Outposts bucket ARN")
        public = json.dumps({"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Principal": "*", "Action": "s3-outposts:GetObject",
            "Resource": arn + "/object/*"}]})
        self.assertEqual(refusal(lambda: client.put_bucket_policy(
            AccountId=ACCOUNT_ID, Bucket=arn, Policy=public))[0], 403)
        with self.assertRaises(CliError) as raised:
            self.control("create-access-point", "--account-id", ACCOUNT_ID, "--name", "ap9",
                         "--bucket", arn, "--vpc-configuration", "VpcId=vpc-2")
        self.assertIn("Outposts AP requires configured VPC", str(raised.exception))
        with self.assertRaises(CliError) as raised:
            self.control("create-access-point", "--account-id", ACCOUNT_ID, "--name", "ap9",
                         "--bucket", arn, "--vpc-configuration", "VpcId=vpc-1",
                         "--public-access-block-configuration",
                         "BlockPublicAcls=false,IgnorePublicAcls=true,BlockPublicPolicy=true,"
                         "RestrictPublicBuckets=true")
        self.assertIn("Local Outposts access points require public access blocked",
                      str(raised.exception))
        self.assertEqual(client.list_access_points(AccountId=ACCOUNT_ID, Bucket=arn)
                         .get("AccessPointList", []), [])


class OutpostsCapacityTest(OutpostsData, ServerTestCase):
    """After a restart with a capacity of 1 KiB, a 2 KiB upload does not fit."""

    @classmethod
    def setUpClass(cls):
        cls.listener = RouteListener()
        cls.server_config = outposts_config(cls.listener)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.listener.close()

    def test_the_configured_capacity_refuses_a_larger_upload(self):
        self.server.client("s3outposts").create_endpoint(OutpostId=OUTPOST, SubnetId="subnet-1",
                                                         SecurityGroupId="sg-1")
        arn = proxied_cli(self.server, "s3control", "create-bucket", "--bucket", "small",
                          "--outpost-id", OUTPOST)["BucketArn"]
        proxied_cli(self.server, "s3control", "create-access-point", "--account-id", ACCOUNT_ID,
                    "--name", "ap1", "--bucket", arn, "--vpc-configuration", "VpcId=vpc-1")
        self.server.stop()
        with open(self.server.config_path) as stored:
            settings = json.load(stored)
        settings["s3"]["regional"]["outposts"][OUTPOST]["capacity_bytes"] = 1024
        with open(self.server.config_path, "w") as out:
            json.dump(settings, out)
        self.server.start()
        status, body = self.curl("PUT", "/big", body=b"x" * 2048)
        self.assertEqual(status, 507, body)
        self.assertIn(b"Configured Outposts capacity is exhausted", body)


class OutpostsElsewhereTest(OutpostsData, ServerTestCase):
    """An Outpost whose network the loopback client is outside of."""

    @classmethod
    def setUpClass(cls):
        cls.listener = RouteListener()
        cls.server_config = outposts_config(cls.listener, cidr="11.0.0.0/8")
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.listener.close()

    def test_a_client_outside_the_outposts_network_is_refused(self):
        self.server.client("s3outposts").create_endpoint(OutpostId=OUTPOST, SubnetId="subnet-1",
                                                         SecurityGroupId="sg-1")
        arn = proxied_cli(self.server, "s3control", "create-bucket", "--bucket", "far",
                          "--outpost-id", OUTPOST)["BucketArn"]
        proxied_cli(self.server, "s3control", "create-access-point", "--account-id", ACCOUNT_ID,
                    "--name", "ap1", "--bucket", arn, "--vpc-configuration", "VpcId=vpc-1")
        status, body = self.curl("PUT", "/k", body=b"x")
        self.assertEqual(status, 403, body)


class KilledOutpostsBucketsTest(ServerTestCase):
    """Three threads create and delete Outposts buckets until SIGKILL."""

    WRITERS, PER_WRITER = 3, 8

    @classmethod
    def setUpClass(cls):
        cls.listener = RouteListener()
        cls.server_config = outposts_config(cls.listener)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.listener.close()

    def test_every_acknowledged_bucket_keeps_its_backing_bucket(self):
        outcomes, lock = {}, threading.Condition()
        acknowledged = [0]

        def writer(number):
            client = control_client(self.server)
            for index in range(self.PER_WRITER):
                name = f"killed-{number}-{index}"
                for step in ("create", "delete"):
                    if step == "delete" and index % 2:
                        break
                    with lock:
                        outcomes[name] = "unknown"
                    try:
                        if step == "create":
                            client.create_bucket(Bucket=name, OutpostId=OUTPOST)
                        else:
                            client.delete_bucket(AccountId=ACCOUNT_ID, Bucket=bucket_arn(name))
                    except (botocore.exceptions.BotoCoreError,
                            botocore.exceptions.ClientError):
                        return
                    with lock:
                        outcomes[name] = "present" if step == "create" else "absent"
                        acknowledged[0] += 1
                        lock.notify_all()

        threads = [threading.Thread(target=writer, args=(n,)) for n in range(self.WRITERS)]
        for thread in threads:
            thread.start()
        with lock:
            self.assertTrue(lock.wait_for(lambda: acknowledged[0] >= 8, timeout=120))
        self.server.process.kill()
        self.server.process.wait()
        for thread in threads:
            thread.join(timeout=120)
        self.server.start()
        client = control_client(self.server)
        listed = {b["Bucket"] for b in client.list_regional_buckets(
            AccountId=ACCOUNT_ID, OutpostId=OUTPOST, MaxResults=1000).get("RegionalBucketList", [])}
        with lock:
            for name, outcome in outcomes.items():
                if outcome == "unknown":
                    continue
                self.assertEqual(name in listed, outcome == "present", name)
                if outcome == "present":
                    # The backing bucket exists: addressed by name it is refused, not missing.
                    status, body = signed(self.server, "HEAD",
                                          f"/{backing_bucket(bucket_arn(name))}",
                                          service="s3-outposts")
                    self.assertEqual(status, 403, (name, body))


if __name__ == "__main__":
    unittest.main()
