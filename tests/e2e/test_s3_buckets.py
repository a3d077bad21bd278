"""S3 buckets end to end: the AWS CLI and boto3 create, list, locate and remove buckets through
path-style and virtual-hosted addressing; bad input is refused with the S3 error documents and
creates nothing; IAM users are decided by their policies, request condition keys included, and
under "record" their refused calls are served and recorded.

Requests a client would refuse to send (a wrong body, a duplicate query name, a bucket signed
for the wrong region) are signed with botocore's S3SigV4Auth and sent raw.
"""

import json
import os
import shutil
import unittest
import urllib.parse

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import REGIONS, class_server, close_class_server, lookup_events, plant, session
from test_authorization import iam_settings
import warm_cli

EU = "eu-west-1"


class BucketServer:
    """A server under one enforcement mode, with the IAM user "ursula" planted when
    `with_user`."""

    enforcement = "all"
    with_user = False

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-s3-buckets-",
                          iam=iam_settings(cls.enforcement)) as data_dir:
            if cls.with_user:
                cls.server.start().stop()  # makes the data directory and its master key
                cls.user = plant("user", data_dir, "ursula")
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def credentials(self, caller=None):
        if caller is None:
            return self.server.access_key, self.server.secret_key
        return caller["key"], caller["secret"]

    def client(self, service, region=REGIONS[0], caller=None):
        key, secret = self.credentials(caller)
        return session().client(
            service, region_name=region, endpoint_url=self.server.endpoint,
            aws_access_key_id=key, aws_secret_access_key=secret,
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                          s3={"addressing_style": "path"}))

    def aws(self, *arguments, region=REGIONS[0], caller=None, config=os.devnull, text=True):
        """The AWS CLI against the server, with the CLI configuration file `config`; (exit
        status, standard output, standard error)."""
        key, secret = self.credentials(caller)
        env = dict(os.environ, AWS_ACCESS_KEY_ID=key, AWS_SECRET_ACCESS_KEY=secret,
                   AWS_DEFAULT_REGION=region, AWS_MAX_ATTEMPTS="1", AWS_PAGER="",
                   AWS_CONFIG_FILE=config, AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, *arguments],
                            env=env, capture_output=True, text=text, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def signed(self, method, path, body=b"", headers=None, region=REGIONS[0]):
        """A raw request signed for S3 in `region`; (status, headers, body)."""
        request = botocore.awsrequest.AWSRequest(method=method, url=self.server.endpoint + path,
                                                 data=body, headers=headers or {})
        botocore.auth.S3SigV4Auth(
            botocore.credentials.Credentials(self.server.access_key, self.server.secret_key),
            "s3", region).add_auth(request)
        prepared = request.prepare()
        return self.server.request(method, path, body=prepared.body or None,
                                   headers=dict(prepared.headers))

    def error_code(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        return caught.exception.response["Error"]["Code"]

    def bucket_names(self):
        return [bucket["Name"] for bucket in self.client("s3").list_buckets()["Buckets"]]


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class RootBucketsTest(BucketServer, unittest.TestCase):

    def test_buckets_live_from_creation_to_removal(self):
        self.assertEqual(self.aws("s3", "mb", "s3://demo")[:2], (0, "make_bucket: demo\n"))
        status, out, err = self.aws(
            "s3api", "create-bucket", "--bucket", "eu1", "--region", EU,
            "--create-bucket-configuration", f"LocationConstraint={EU}", region=EU)
        self.assertEqual(status, 0, err)

        listed = self.aws("s3", "ls")[1]
        self.assertIn(" demo\n", listed)
        self.assertIn(" eu1\n", listed)
        prefixed = self.aws("s3", "ls", "--bucket-name-prefix", "eu")[1]
        self.assertEqual([line.split()[-1] for line in prefixed.splitlines()], ["eu1"])
        in_eu = self.aws("s3", "ls", "--bucket-region", EU)[1]
        self.assertEqual([line.split()[-1] for line in in_eu.splitlines()], ["eu1"])

        location = lambda bucket: json.loads(self.aws(
            "s3api", "get-bucket-location", "--bucket", bucket)[1])["LocationConstraint"]
        self.assertIsNone(location("demo"))
        self.assertEqual(location("eu1"), EU)
        head = json.loads(self.aws("s3api", "head-bucket", "--bucket", "eu1", region=EU)[1])
        self.assertEqual(head["BucketRegion"], EU)

        # eu1 asked for in us-east-1: the client is sent to the bucket's region.
        status, headers, body = self.signed("GET", "/eu1?location")
        self.assertEqual(status, 301)
        self.assertIn(b"<Code>PermanentRedirect</Code>", body)
        self.assertEqual(headers["x-amz-bucket-region"], EU)

        # Re-creating in us-east-1 is accepted; from another region it is not.
        self.assertEqual(self.aws("s3", "mb", "s3://demo")[0], 0)
        status, _, err = self.aws("s3", "mb", "s3://demo", "--region", EU, region=EU)
        self.assertNotEqual(status, 0)
        self.assertIn("BucketAlreadyOwnedByYou", err)

        self.assertEqual(self.aws("s3", "rb", "s3://demo")[:2], (0, "remove_bucket: demo\n"))
        self.assertNotIn("demo", self.bucket_names())

    def test_virtual_hosted_requests_name_the_bucket_in_the_host(self):
        self.client("s3").create_bucket(Bucket="hosted")
        status, headers, body = self.signed("GET", "/?location",
                                            headers={"Host": "hosted.s3.localhost"})
        self.assertEqual(status, 200, body)
        self.assertIn(b"<LocationConstraint", body)
        # Unsigned, the same request is refused as anonymous.
        status, headers, body = self.server.request("GET", "/",
                                                    headers={"Host": "hosted.s3.localhost"})
        self.assertEqual(status, 403)
        self.assertIn(b"<Code>AccessDenied</Code>", body)

    def test_bad_input_is_refused_and_creates_nothing(self):
        s3 = self.client("s3")
        eu = self.client("s3", region=EU)
        before = self.bucket_names()
        cases = [
            ("name ab", lambda: s3.create_bucket(Bucket="ab"), "InvalidBucketName"),
            ("name xn--a", lambda: s3.create_bucket(Bucket="xn--a"), "InvalidBucketName"),
            ("name a..b", lambda: s3.create_bucket(Bucket="a..b"), "InvalidBucketName"),
            ("name 192.168.0.1", lambda: s3.create_bucket(Bucket="192.168.0.1"),
             "InvalidBucketName"),
            ("name Bad", lambda: s3.create_bucket(Bucket="Bad"), "InvalidBucketName"),
            ("us-east-1 constraint in eu-west-1", lambda: eu.create_bucket(
                Bucket="wrong-place",
                CreateBucketConfiguration={"LocationConstraint": "us-east-1"}),
             "IllegalLocationConstraintException"),
            ("no constraint in eu-west-1", lambda: eu.create_bucket(Bucket="wrong-place"),
             "IllegalLocationConstraintException"),
            ("an object-only canned ACL", lambda: s3.create_bucket(
                Bucket="owner-one", ACL="bucket-owner-full-control"), "InvalidArgument"),
            ("an e-mail grantee", lambda: s3.create_bucket(
                Bucket="mail-one", GrantRead="emailAddress=a@example.com"), "NotImplemented"),
            ("Object Lock on a bad name", lambda: s3.create_bucket(
                Bucket="Locked-One", ObjectLockEnabledForBucket=True), "InvalidBucketName"),
        ]
        for label, call, code in cases:
            with self.subTest(label):
                self.assertEqual(self.error_code(call), code)

        raw = [
            ("wrong body root", "/shapeless", b"<Other><LocationConstraint>us-east-1"
             b"</LocationConstraint></Other>", {}, 400, b"MalformedXML"),
            ("lock flag True", "/flagged", b"", {"x-amz-bucket-object-lock-enabled": "True"},
             400, b"Invalid Object Lock flag"),
        ]
        for label, path, body, headers, status, text in raw:
            with self.subTest(label):
                got, _, reply = self.signed("PUT", path, body=body, headers=headers)
                self.assertEqual(got, status)
                self.assertIn(text, reply)
        self.assertEqual(self.bucket_names(), before)

    def test_errors_about_buckets(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="owned")
        self.assertEqual(self.error_code(lambda: s3.head_bucket(
            Bucket="owned", ExpectedBucketOwner="111111111111")), "403")
        # A missing bucket carries no region; a HEAD error has no body.
        status, headers, body = self.signed("GET", "/missing?location")
        self.assertEqual(status, 404)
        self.assertIn(b"<Code>NoSuchBucket</Code>", body)
        self.assertNotIn("x-amz-bucket-region", headers)
        status, headers, body = self.signed("HEAD", "/missing")
        self.assertEqual((status, body), (404, b""))
        self.assertIn("x-amz-request-id", headers)
        # A name S3 does not know is signed and ignored: this lists the bucket.
        status, _, body = self.signed("GET", "/owned?foo")
        self.assertEqual(status, 200, body)
        self.assertIn(b"<ListBucketResult", body)
        # Under "all", a request no operation names has no action to allow.
        status, _, body = self.signed("PUT", "/owned?location")
        self.assertEqual(status, 403, body)
        self.assertIn(b"<Code>AccessDenied</Code>", body)
        self.assertEqual(self.error_code(lambda: s3.delete_bucket(Bucket="missing")),
                         "NoSuchBucket")

    def test_list_buckets_pages(self):
        s3 = self.client("s3")
        for name in ("pg-c", "pg-a", "pg-b", "ph-a"):
            s3.create_bucket(Bucket=name)
        first = s3.list_buckets(MaxBuckets=2, Prefix="pg-")
        self.assertEqual([(b["Name"], b["BucketRegion"]) for b in first["Buckets"]],
                         [("pg-a", REGIONS[0]), ("pg-b", REGIONS[0])])
        self.assertEqual(first["Prefix"], "pg-")
        rest = s3.list_buckets(MaxBuckets=2, Prefix="pg-",
                               ContinuationToken=first["ContinuationToken"])
        self.assertEqual([b["Name"] for b in rest["Buckets"]], ["pg-c"])
        self.assertNotIn("ContinuationToken", rest)
        # Unpaged, every bucket is on the one page, as before.
        plain = s3.list_buckets()
        self.assertTrue({"pg-a", "pg-b", "pg-c", "ph-a"} <= {b["Name"] for b in plain["Buckets"]})
        self.assertNotIn("ContinuationToken", plain)
        self.assertNotIn("Prefix", plain)

        other = urllib.parse.quote(first["ContinuationToken"], safe="")
        for query in ("max-buckets=0", "max-buckets=10001", "max-buckets=x",
                      "continuation-token=bm90LWEtdG9rZW4%3D",
                      f"prefix=ph-&continuation-token={other}"):
            with self.subTest(query):
                status, _, body = self.signed("GET", "/?" + query)
                self.assertEqual(status, 400, body)
                self.assertIn(b"<Code>InvalidArgument</Code>", body)


USER_POLICY = {"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": ["s3:CreateBucket", "s3:ListBucket"],
     "Resource": "arn:aws:s3:::u-*"},
    {"Effect": "Allow", "Action": "s3:ListAllMyBuckets", "Resource": "*"}]}
LOOPBACK_DENY = {"Version": "2012-10-17", "Statement": [
    {"Effect": "Deny", "Action": "s3:ListBucket", "Resource": "*",
     "Condition": {"IpAddress": {"aws:SourceIp": "127.0.0.0/8"}}}]}


class UserBucketsTest(BucketServer, unittest.TestCase):
    with_user = True

    def test_a_user_is_decided_by_its_policies_and_request_keys(self):
        iam = self.client("iam")
        iam.put_user_policy(UserName="ursula", PolicyName="buckets",
                            PolicyDocument=json.dumps(USER_POLICY))
        s3 = self.client("s3", caller=self.user)
        s3.create_bucket(Bucket="u-1")
        s3.head_bucket(Bucket="u-1")
        self.assertIn("u-1", [b["Name"] for b in s3.list_buckets()["Buckets"]])
        self.assertEqual(self.error_code(lambda: s3.create_bucket(Bucket="x-1")),
                         "AccessDenied")
        iam.put_user_policy(UserName="ursula", PolicyName="loopback",
                            PolicyDocument=json.dumps(LOOPBACK_DENY))
        self.assertEqual(self.error_code(lambda: s3.head_bucket(Bucket="u-1")), "403")
        self.assertNotIn("x-1", self.bucket_names())


class RecordedBucketsTest(BucketServer, unittest.TestCase):
    enforcement = "record"
    with_user = True

    def test_refused_calls_are_served_and_recorded(self):
        s3 = self.client("s3", caller=self.user)
        s3.create_bucket(Bucket="recorded-1")
        self.assertIn("recorded-1", self.bucket_names())
        events = lookup_events(self.client("cloudtrail"), event_name="CreateBucket")
        records = [json.loads(event["CloudTrailEvent"]) for event in events]
        self.assertTrue(any(r["userIdentity"].get("arn") == self.user["arn"] for r in records),
                        records)

    def test_unclassifiable_requests(self):
        self.client("s3").create_bucket(Bucket="queried")
        status, _, body = self.signed("GET", "/queried?acl&acl")
        self.assertEqual(status, 400)
        self.assertIn(b"Duplicate query parameter", body)
        status, _, body = self.signed("PUT", "/queried?location")
        self.assertEqual(status, 501)
        self.assertIn(b"<Code>NotImplemented</Code>", body)
        # A name S3 does not know selects nothing.
        status, _, body = self.signed("GET", "/queried?foo")
        self.assertEqual(status, 200, body)
        self.assertIn(b"<ListBucketResult", body)


if __name__ == "__main__":
    unittest.main()
