"""S3 access points through their real clients: the AWS CLI v1 and boto3 reach S3 Control with
the server as their HTTP proxy (botocore puts the account id before the endpoint's host); the
access points are created, read, listed in pages by hand, given policies and tags, kept across a
restart, and refused bad input without storing it."""

import json
import re
import unittest
import urllib.parse
import uuid

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import ACCOUNT_ID, REGIONS, ServerTestCase
from iam_cli import CliError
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


if __name__ == "__main__":
    unittest.main()
