"""S3 access points through their real clients: the AWS CLI v1 and boto3 reach S3 Control with
the server as their HTTP proxy (botocore puts the account id before the endpoint's host); the
access points are created, read, listed in pages by hand, given policies and tags, kept across a
restart, and refused bad input without storing it."""

import json
import os
import re
import subprocess
import tempfile
import unittest
import urllib.parse
import uuid

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

from harness import (ACCOUNT_ID, REGIONS, ServerTestCase, class_server, close_class_server,
                     kill_during_writes, session)
from iam_cli import CliError, aws_cli
from test_authorization import iam_settings
from test_s3control import NAMESPACE, control_client, delete_bucket, proxied_cli, refusal

SWITCHES = ("BlockPublicAcls", "IgnorePublicAcls", "BlockPublicPolicy", "RestrictPublicBuckets")


def point_arn(name, region=REGIONS[0]):
    return f"arn:aws:s3:{region}:{ACCOUNT_ID}:accesspoint/{name}"


def raw_access_point(server, method, name, body=b""):
    """(status, body) of a root-signed request on the access point `name` (a name or ARN that
    the SDKs would refuse before sending), its path signed as S3 signs it (encoded once)."""
    path = "/v20180820/accesspoint/" + urllib.parse.quote(name, safe="")
    request = botocore.awsrequest.AWSRequest(method=method, url=server.endpoint + path,
                                             data=body, headers={"x-amz-account-id": ACCOUNT_ID})
    credentials = botocore.credentials.Credentials(server.access_key, server.secret_key)
    botocore.auth.S3SigV4Auth(credentials, "s3", REGIONS[0]).add_auth(request)
    status, _, reply = server.request(method, path, body=body or None,
                                      headers=dict(request.prepare().headers.items()))
    return status, reply


class AccessPointOperationsTest(ServerTestCase):
    """The access point operations of S3 Control under the shipped enforcement."""

    def setUp(self):
        self.control = control_client(self.server)
        self.s3 = self.server.client("s3")
        self.bucket = "media-" + uuid.uuid4().hex[:10]
        proxied_cli(self.server, "s3api", "create-bucket", "--bucket", self.bucket)
        self.addCleanup(lambda: delete_bucket(self.s3, self.bucket))

    def create(self, name, bucket=None, **extra):
        reply = self.control.create_access_point(AccountId=ACCOUNT_ID, Name=name,
                                                 Bucket=bucket or self.bucket, **extra)
        self.addCleanup(self.forget, name)
        return reply

    def forget(self, name):
        try:
            self.control.delete_access_point(AccountId=ACCOUNT_ID, Name=name)
        except self.control.exceptions.ClientError as error:
            if error.response["Error"]["Code"] != "NoSuchAccessPoint":
                raise

    def test_create_get_by_name_and_arn_with_the_cli_and_restart(self):
        name = "pics-" + uuid.uuid4().hex[:6]
        created = proxied_cli(self.server, "s3control", "create-access-point", "--account-id",
                              ACCOUNT_ID, "--name", name, "--bucket", self.bucket)
        self.addCleanup(self.forget, name)
        self.assertEqual(created["AccessPointArn"], point_arn(name))
        self.assertRegex(created["Alias"], "^" + re.escape(name) + "-[0-9a-f]{32}-s3alias$")
        got = proxied_cli(self.server, "s3control", "get-access-point", "--account-id",
                          ACCOUNT_ID, "--name", name)
        self.assertEqual(got["NetworkOrigin"], "Internet")
        self.assertEqual(got["Bucket"], self.bucket)
        self.assertEqual(got["PublicAccessBlockConfiguration"], {s: True for s in SWITCHES})
        self.assertEqual(got["Endpoints"], {"ipv4": created["Alias"] + ".s3.localhost"})
        status, by_arn = raw_access_point(self.server, "GET", point_arn(name))
        self.assertEqual(status, 200, by_arn)
        self.assertIn(f"<Alias>{created['Alias']}</Alias>".encode(), by_arn)

        self.control.tag_resource(AccountId=ACCOUNT_ID, ResourceArn=point_arn(name),
                                  Tags=[{"Key": "team", "Value": "a"},
                                        {"Key": "env", "Value": "b"}])
        self.control.untag_resource(AccountId=ACCOUNT_ID, ResourceArn=point_arn(name),
                                    TagKeys=["env"])
        before = self.control.get_access_point(AccountId=ACCOUNT_ID, Name=name)
        self.server.stop()
        self.server.start()
        self.control = control_client(self.server)
        self.s3 = self.server.client("s3")
        again = self.control.get_access_point(AccountId=ACCOUNT_ID, Name=name)
        self.assertEqual(again["Alias"], created["Alias"])
        self.assertEqual(again["CreationDate"], before["CreationDate"])
        tags = proxied_cli(self.server, "s3control", "list-tags-for-resource", "--account-id",
                           ACCOUNT_ID, "--resource-arn", point_arn(name))
        self.assertEqual(tags["Tags"], [{"Key": "team", "Value": "a"}])

        proxied_cli(self.server, "s3control", "delete-access-point", "--account-id",
                    ACCOUNT_ID, "--name", name)
        self.assertEqual(refusal(lambda: self.control.get_access_point(
            AccountId=ACCOUNT_ID, Name=name)),
            (404, "NoSuchAccessPoint", "The access point does not exist"))

    def test_listing_in_pages_by_hand_and_by_bucket(self):
        other = "other-" + uuid.uuid4().hex[:10]
        self.s3.create_bucket(Bucket=other)
        self.addCleanup(lambda: delete_bucket(self.s3, other))
        prefix = "l" + uuid.uuid4().hex[:6]
        mine = [f"{prefix}-{n}" for n in ("a", "b", "c")]
        for name in mine:
            self.create(name)
        self.create(f"{prefix}-d", bucket=other)

        seen, token = [], None
        for _ in range(5):
            arguments = ["s3control", "list-access-points", "--account-id", ACCOUNT_ID,
                         "--bucket", self.bucket, "--max-results", "1"]
            if token:
                arguments += ["--next-token", token]
            page = proxied_cli(self.server, *arguments)
            self.assertEqual(len(page["AccessPointList"]), 1)
            seen.append(page["AccessPointList"][0]["Name"])
            token = page.get("NextToken")
            if token is None:
                break
        self.assertEqual(seen, mine)

        everything = self.control.list_access_points(AccountId=ACCOUNT_ID)["AccessPointList"]
        self.assertEqual(len([p for p in everything if p["Name"].startswith(prefix)]), 4)
        first = self.control.list_access_points(AccountId=ACCOUNT_ID, Bucket=self.bucket,
                                                MaxResults=1)
        cases = [
            ("MaxResults 0", {"MaxResults": 0}, "MaxResults must be 1 to 1000"),
            ("MaxResults 1001", {"MaxResults": 1001}, "MaxResults must be 1 to 1000"),
            ("a token of another bucket filter",
             {"Bucket": other, "NextToken": first["NextToken"]},
             "Continuation token belongs to another listing"),
        ]
        for label, arguments, message in cases:
            with self.subTest(label):
                self.assertEqual(refusal(lambda: self.control.list_access_points(
                    AccountId=ACCOUNT_ID, **arguments)), (400, "InvalidRequest", message))

    def test_policy_and_its_status(self):
        name = "pol-" + uuid.uuid4().hex[:6]
        self.create(name)
        deny = json.dumps({"Version": "2012-10-17", "Statement": [
            {"Effect": "Deny", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:user/alice"},
             "Action": "s3:GetObject", "Resource": point_arn(name) + "/object/*"}]})
        proxied_cli(self.server, "s3control", "put-access-point-policy", "--account-id",
                    ACCOUNT_ID, "--name", name, "--policy", deny)
        self.assertEqual(self.control.get_access_point_policy(
            AccountId=ACCOUNT_ID, Name=name)["Policy"], deny)
        status = proxied_cli(self.server, "s3control", "get-access-point-policy-status",
                             "--account-id", ACCOUNT_ID, "--name", name)
        self.assertEqual(status["PolicyStatus"], {"IsPublic": False})
        public = json.dumps({"Statement": [
            {"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
             "Resource": point_arn(name) + "/object/*"}]})
        self.assertEqual(refusal(lambda: self.control.put_access_point_policy(
            AccountId=ACCOUNT_ID, Name=name, Policy=public)),
            (403, "AccessDenied", "Access denied"))
        foreign = deny.replace(f"accesspoint/{name}", "accesspoint/elsewhere")
        self.assertEqual(refusal(lambda: self.control.put_access_point_policy(
            AccountId=ACCOUNT_ID, Name=name, Policy=foreign)),
            (400, "InvalidRequest", "Policy resource must belong to the access point"))
        self.assertEqual(self.control.get_access_point_policy(
            AccountId=ACCOUNT_ID, Name=name)["Policy"], deny)
        self.control.delete_access_point_policy(AccountId=ACCOUNT_ID, Name=name)
        self.assertEqual(refusal(lambda: self.control.get_access_point_policy(
            AccountId=ACCOUNT_ID, Name=name))[:2], (404, "NoSuchAccessPointPolicy"))

    def test_bad_creations_store_nothing(self):
        west = "west-" + uuid.uuid4().hex[:10]
        self.server.client("s3", region="eu-west-1").create_bucket(
            Bucket=west, CreateBucketConfiguration={"LocationConstraint": "eu-west-1"})
        self.addCleanup(lambda: delete_bucket(self.server.client("s3", region="eu-west-1"),
                                              west))
        taken = "taken-" + uuid.uuid4().hex[:6]
        self.create(taken)
        before = self.control.list_access_points(AccountId=ACCOUNT_ID)["AccessPointList"]
        bucket_xml = (f'<CreateAccessPointRequest xmlns="{NAMESPACE}"><Bucket>{self.bucket}'
                      "</Bucket></CreateAccessPointRequest>").encode()
        status, reply = raw_access_point(self.server, "PUT", "ab", bucket_xml)
        self.assertEqual(status, 400, reply)
        self.assertIn(b"Invalid access point name", reply)
        cases = [
            ("my_ap", {"Name": "my_ap"}, (400, "InvalidRequest", "Invalid access point name")),
            ("a--b", {"Name": "a--b"}, (400, "InvalidRequest", "Invalid access point name")),
            ("x-s3alias", {"Name": "x-s3alias"},
             (400, "InvalidRequest", "Invalid access point name")),
            ("a bucket of eu-west-1", {"Name": "westap", "Bucket": west},
             (400, "InvalidRequest", "Access point region must match bucket")),
            ("a VPC", {"Name": "vpcap", "VpcConfiguration": {"VpcId": "vpc-1"}},
             (501, "NotImplemented", "VPC access points require a trusted network adapter")),
            ("a duplicate", {"Name": taken},
             (409, "AccessPointAlreadyExists", "Access point already exists")),
            ("a scope on a general purpose bucket",
             {"Name": "scoped", "Scope": {"Prefixes": ["logs/"]}},
             (400, "InvalidRequest", "Scope requires a directory bucket")),
        ]
        for label, arguments, expected in cases:
            with self.subTest(label):
                arguments = {"Bucket": self.bucket, **arguments}
                self.assertEqual(refusal(lambda: self.control.create_access_point(
                    AccountId=ACCOUNT_ID, **arguments)), expected)
        with self.assertRaises(CliError) as caught:
            proxied_cli(self.server, "s3control", "create-access-point", "--account-id",
                        ACCOUNT_ID, "--name", "my_ap", "--bucket", self.bucket)
        self.assertIn("Invalid access point name", caught.exception.stderr)
        self.assertEqual(self.control.list_access_points(AccountId=ACCOUNT_ID)
                         ["AccessPointList"], before)


class ThroughAccessPointsTest(ServerTestCase):
    """Objects read and written through an access point's alias and AWS host name, with the
    access point's policy and the bucket's policy both applied."""

    def setUp(self):
        self.control = control_client(self.server)
        self.s3 = self.server.client("s3")
        self.bucket = "media-" + uuid.uuid4().hex[:10]
        self.s3.create_bucket(Bucket=self.bucket)
        self.addCleanup(lambda: delete_bucket(self.s3, self.bucket))
        self.name = "pics-" + uuid.uuid4().hex[:6]
        self.alias = self.control.create_access_point(
            AccountId=ACCOUNT_ID, Name=self.name, Bucket=self.bucket)["Alias"]
        self.addCleanup(self.forget)

    def forget(self):
        try:
            self.control.delete_access_point(AccountId=ACCOUNT_ID, Name=self.name)
        except self.control.exceptions.ClientError:
            pass

    def cli(self, *arguments, key=None, text=False):
        access = key["AccessKeyId"] if key else self.server.access_key
        secret = key["SecretAccessKey"] if key else self.server.secret_key
        return aws_cli(self.server.endpoint, access, secret, *arguments, text=text)

    def test_copy_list_and_read_through_the_alias_and_the_host(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "f")
            with open(path, "wb") as handle:
                handle.write(b"through the access point")
            self.cli("s3", "cp", path, f"s3://{self.alias}/up.txt", text=True)
        listing = self.cli("s3", "ls", f"s3://{self.alias}/", text=True)
        self.assertIn("up.txt", listing)
        done = subprocess.run(
            ["aws", "--endpoint-url", self.server.endpoint, "s3", "cp",
             f"s3://{self.alias}/up.txt", "-"],
            env=dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                     AWS_SECRET_ACCESS_KEY=self.server.secret_key,
                     AWS_DEFAULT_REGION=REGIONS[0], AWS_CONFIG_FILE=os.devnull,
                     AWS_SHARED_CREDENTIALS_FILE=os.devnull),
            capture_output=True, timeout=120, check=True)
        self.assertEqual(done.stdout, b"through the access point")
        self.assertEqual(self.s3.get_object(Bucket=self.alias, Key="up.txt")["Body"].read(),
                         b"through the access point")
        self.assertEqual(self.s3.get_object(Bucket=self.bucket, Key="up.txt")["Body"].read(),
                         b"through the access point")

        host = f"{self.name}-{ACCOUNT_ID}.s3-accesspoint.{REGIONS[0]}.amazonaws.com"
        port = self.server.port
        done = subprocess.run(
            ["curl", "-s", "--noproxy", "*", "--aws-sigv4", f"aws:amz:{REGIONS[0]}:s3",
             "--user", f"{self.server.access_key}:{self.server.secret_key}",
             "--resolve", f"{host}:{port}:127.0.0.1", "-w", "\n%{http_code}",
             f"http://{host}:{port}/up.txt"],
            capture_output=True, timeout=30, check=True)
        body, _, status = done.stdout.rpartition(b"\n")
        self.assertEqual((int(status), body), (200, b"through the access point"))

        # Anonymous requests are refused; a deleted access point is gone at once.
        anonymous = subprocess.run(
            ["curl", "-s", "--noproxy", "*", "-o", "/dev/null", "-w", "%{http_code}",
             f"{self.server.endpoint}/{self.alias}/up.txt"],
            capture_output=True, timeout=30, check=True)
        self.assertEqual(anonymous.stdout, b"403")
        self.control.delete_access_point(AccountId=ACCOUNT_ID, Name=self.name)
        self.assertEqual(refusal(lambda: self.s3.get_object(Bucket=self.alias, Key="up.txt"))[:2],
                         (404, "NoSuchAccessPoint"))
        self.assertEqual(refusal(lambda: self.s3.get_object(
            Bucket=f"nothing-{uuid.uuid4().hex}-s3alias", Key="k"))[:2],
            (404, "NoSuchAccessPoint"))

    def test_the_access_points_policy_and_the_buckets_both_decide(self):
        self.s3.put_object(Bucket=self.bucket, Key="k", Body=b"kept")
        iam = self.server.client("iam")
        user = "alice-" + uuid.uuid4().hex[:6]
        iam.create_user(UserName=user)
        iam.put_user_policy(UserName=user, PolicyName="all", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": "s3:*", "Resource": "*"}]}))
        key = iam.create_access_key(UserName=user)["AccessKey"]
        alice = session().client(
            "s3", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        self.assertEqual(alice.get_object(Bucket=self.alias, Key="k")["Body"].read(), b"kept")

        self.control.put_access_point_policy(
            AccountId=ACCOUNT_ID, Name=self.name, Policy=json.dumps({
                "Version": "2012-10-17", "Statement": [{
                    "Effect": "Deny",
                    "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:user/{user}"},
                    "Action": "s3:GetObject",
                    "Resource": point_arn(self.name) + "/object/*"}]}))
        self.assertEqual(refusal(lambda: alice.get_object(Bucket=self.alias, Key="k"))[:2],
                         (403, "AccessDenied"))
        self.assertEqual(alice.get_object(Bucket=self.bucket, Key="k")["Body"].read(), b"kept")
        self.assertEqual(self.s3.get_object(Bucket=self.alias, Key="k")["Body"].read(), b"kept")
        self.assertFalse(self.control.get_access_point_policy_status(
            AccountId=ACCOUNT_ID, Name=self.name)["PolicyStatus"]["IsPublic"])

        self.s3.put_bucket_policy(Bucket=self.bucket, Policy=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Deny", "Principal": "*", "Action": "s3:GetObject",
                "Resource": f"arn:aws:s3:::{self.bucket}/*",
                "Condition": {"StringEquals": {"s3:DataAccessPointArn": point_arn(self.name)}}}]}))
        self.addCleanup(lambda: self.s3.delete_bucket_policy(Bucket=self.bucket))
        self.assertEqual(refusal(lambda: self.s3.get_object(Bucket=self.alias, Key="k"))[:2],
                         (403, "AccessDenied"))
        self.assertEqual(self.s3.get_object(Bucket=self.bucket, Key="k")["Body"].read(), b"kept")


class ArnThroughTheEndpointTest(ServerTestCase):
    """Access point ARNs as the bucket: boto3 and the AWS CLI send them to the endpoint URL as
    "<name>-<account>.<endpoint host>" signed for the ARN's region (the server is their HTTP
    proxy, since that host does not resolve). The host names the access point where the
    account has one of that name in that region; otherwise it is what it was before, a
    bucket's virtual host under ".s3.localhost"."""

    def setUp(self):
        self.control = control_client(self.server)
        self.s3 = self.server.client("s3")
        suffix = uuid.uuid4().hex[:8]
        self.bucket = "behind-" + suffix
        self.s3.create_bucket(Bucket=self.bucket)
        self.addCleanup(lambda: delete_bucket(self.s3, self.bucket))
        self.name = "arn-" + suffix
        self.control.create_access_point(AccountId=ACCOUNT_ID, Name=self.name, Bucket=self.bucket)
        self.addCleanup(lambda: self.control.delete_access_point(AccountId=ACCOUNT_ID,
                                                                 Name=self.name))
        self.s3.put_object(Bucket=self.bucket, Key="k", Body=b"behind the access point")

    def client(self, endpoint=None, region=REGIONS[0], **s3):
        """boto3's S3 client on `endpoint` (the server's own by default), the server its proxy."""
        return session().client(
            "s3", region_name=region, endpoint_url=endpoint or self.server.endpoint,
            aws_access_key_id=self.server.access_key,
            aws_secret_access_key=self.server.secret_key,
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                          proxies={"http": self.server.endpoint}, s3=s3))

    def test_boto3_works_through_the_arn_on_either_endpoint_host(self):
        arn = point_arn(self.name)
        for endpoint in (self.server.endpoint, f"http://s3.localhost:{self.server.port}"):
            with self.subTest(endpoint):
                s3 = self.client(endpoint)
                self.assertEqual(s3.get_object(Bucket=arn, Key="k")["Body"].read(),
                                 b"behind the access point")
                s3.put_object(Bucket=arn, Key="up/one", Body=b"one")
                self.assertEqual(s3.head_object(Bucket=arn, Key="up/one")["ContentLength"], 3)
                upload = s3.create_multipart_upload(Bucket=arn, Key="up/two")["UploadId"]
                etag = s3.upload_part(Bucket=arn, Key="up/two", UploadId=upload, PartNumber=1,
                                      Body=b"two")["ETag"]
                s3.complete_multipart_upload(
                    Bucket=arn, Key="up/two", UploadId=upload,
                    MultipartUpload={"Parts": [{"ETag": etag, "PartNumber": 1}]})
                listed = s3.list_objects_v2(Bucket=arn, Prefix="up/")["Contents"]
                self.assertEqual([item["Key"] for item in listed], ["up/one", "up/two"])
                self.assertEqual(self.s3.get_object(Bucket=self.bucket, Key="up/two")["Body"]
                                 .read(), b"two")
                s3.delete_object(Bucket=arn, Key="up/one")
                s3.delete_object(Bucket=arn, Key="up/two")
                self.assertNotIn("Contents", self.s3.list_objects_v2(Bucket=self.bucket,
                                                                     Prefix="up/"))

    def test_the_cli_gets_and_puts_through_the_arn(self):
        arn = point_arn(self.name)
        with tempfile.TemporaryDirectory() as directory:
            got = os.path.join(directory, "got")
            reply = proxied_cli(self.server, "s3api", "get-object", "--bucket", arn, "--key", "k",
                                got)
            self.assertEqual(reply["ContentLength"], 23)
            with open(got, "rb") as handle:
                self.assertEqual(handle.read(), b"behind the access point")
            sent = os.path.join(directory, "sent")
            with open(sent, "wb") as handle:
                handle.write(b"from the cli")
            proxied_cli(self.server, "s3api", "put-object", "--bucket", arn, "--key", "cli",
                        "--body", sent)
        self.assertEqual(self.s3.get_object(Bucket=self.bucket, Key="cli")["Body"].read(),
                         b"from the cli")

    def test_the_host_names_an_access_point_only_where_the_account_has_it(self):
        # A bucket whose name ends in the account id, with no access point of the name before.
        other = "plain-" + uuid.uuid4().hex[:8]
        plain = f"{other}-{ACCOUNT_ID}"
        self.s3.create_bucket(Bucket=plain)
        self.addCleanup(lambda: delete_bucket(self.s3, plain))
        self.s3.put_object(Bucket=plain, Key="k", Body=b"the plain bucket")
        # A bucket named like the access point's host, while that access point exists.
        shadowed = f"{self.name}-{ACCOUNT_ID}"
        self.s3.create_bucket(Bucket=shadowed)
        self.addCleanup(lambda: delete_bucket(self.s3, shadowed))
        self.s3.put_object(Bucket=shadowed, Key="k", Body=b"the shadowed bucket")
        local = f"http://s3.localhost:{self.server.port}"
        cases = [
            ("a bucket on its virtual host", local, REGIONS[0], plain,
             b"the plain bucket"),
            ("the same bucket path-style", None, REGIONS[0], plain, b"the plain bucket"),
            ("the access point's host wins over a bucket of its name", local, REGIONS[0],
             shadowed, b"behind the access point"),
            ("that bucket path-style", None, REGIONS[0], shadowed, b"the shadowed bucket"),
            ("an access point of another account", None, REGIONS[0],
             f"arn:aws:s3:{REGIONS[0]}:111111111111:accesspoint/{self.name}", 404),
            ("an access point of another region", None, REGIONS[1],
             point_arn(self.name, REGIONS[1]), 404),
            ("an access point that does not exist", None, REGIONS[0], point_arn(other), 404),
        ]
        for label, endpoint, region, bucket, expected in cases:
            with self.subTest(label):
                s3 = self.client(endpoint, region,
                                 addressing_style="virtual" if endpoint else "path")
                if isinstance(expected, int):
                    self.assertEqual(refusal(lambda: s3.get_object(Bucket=bucket, Key="k"))[0],
                                     expected)
                else:
                    self.assertEqual(s3.get_object(Bucket=bucket, Key="k")["Body"].read(),
                                     expected)


class EnforcedThroughAccessPointsTest(unittest.TestCase):
    """Under "all" a read through an access point needs the bucket's and the access point's
    object ARNs both."""

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-access-points-", iam=iam_settings("all")):
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def test_both_resources_are_needed(self):
        s3, control = self.server.client("s3"), control_client(self.server)
        bucket = "media-" + uuid.uuid4().hex[:10]
        s3.create_bucket(Bucket=bucket)
        self.addCleanup(lambda: delete_bucket(s3, bucket))
        s3.put_object(Bucket=bucket, Key="k", Body=b"kept")
        name = "all-" + uuid.uuid4().hex[:6]
        alias = control.create_access_point(AccountId=ACCOUNT_ID, Name=name,
                                            Bucket=bucket)["Alias"]
        self.addCleanup(lambda: control.delete_access_point(AccountId=ACCOUNT_ID, Name=name))
        self.assertEqual(s3.get_object(Bucket=alias, Key="k")["Body"].read(), b"kept")

        iam = self.server.client("iam")
        user = "alice-" + uuid.uuid4().hex[:6]
        iam.create_user(UserName=user)
        key = iam.create_access_key(UserName=user)["AccessKey"]
        alice = session().client(
            "s3", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

        def allow(*resources):
            iam.put_user_policy(UserName=user, PolicyName="read", PolicyDocument=json.dumps({
                "Version": "2012-10-17", "Statement": [
                    {"Effect": "Allow", "Action": "s3:GetObject", "Resource": list(resources)}]}))

        allow(f"arn:aws:s3:::{bucket}/*")
        self.assertEqual(alice.get_object(Bucket=bucket, Key="k")["Body"].read(), b"kept")
        self.assertEqual(refusal(lambda: alice.get_object(Bucket=alias, Key="k"))[:2],
                         (403, "AccessDenied"))
        allow(point_arn(name) + "/object/*")
        self.assertEqual(refusal(lambda: alice.get_object(Bucket=alias, Key="k"))[:2],
                         (403, "AccessDenied"))
        allow(f"arn:aws:s3:::{bucket}/*", point_arn(name) + "/object/*")
        self.assertEqual(alice.get_object(Bucket=alias, Key="k")["Body"].read(), b"kept")


class KilledWhileCreatingTest(ServerTestCase):
    """SIGKILL amid concurrent creations: every acknowledged access point resolves after."""

    def test_every_acknowledged_access_point_resolves(self):
        bucket = "killed-" + uuid.uuid4().hex[:10]
        self.server.client("s3").create_bucket(Bucket=bucket)
        proxies = {"http": self.server.endpoint}
        self.server.client = _with_proxies(self.server.client, proxies)

        def write(control, name):
            return control.create_access_point(AccountId=ACCOUNT_ID, Name="ap-" + name,
                                               Bucket=bucket)["Alias"]

        acknowledged = kill_during_writes(self.server, "s3control", write, writers=6,
                                          per_writer=400, kill_after=120)
        s3 = self.server.client("s3")
        s3.put_object(Bucket=bucket, Key="k", Body=b"after")
        for name, alias in acknowledged.items():
            with self.subTest(name):
                self.assertEqual(s3.get_object(Bucket=alias, Key="k")["Body"].read(), b"after")


def _with_proxies(client, proxies):
    """`client` whose S3 Control clients reach the server as their HTTP proxy."""

    def made(service, **config):
        if service == "s3control":
            config.setdefault("proxies", proxies)
        return client(service, **config)

    return made


if __name__ == "__main__":
    unittest.main()
