"""Directory-bucket data with CreateSession credentials, end to end with boto3's own session
handling: a default client fetches a session before it creates the bucket and then reads and
writes objects with it; a user allowed only read-only sessions receives one and cannot write;
ordinary credentials, stale sessions and sessions on other buckets are refused.
"""

import json
import unittest

import botocore.config
import botocore.exceptions

from harness import ACCOUNT_ID, ServerTestCase, session
from s3_directory import CONFIGURATION, REGION, SERVER_CONFIG, express, name

PART = 5 * 1024 * 1024


class DirectorySessionTest(ServerTestCase):
    server_config = SERVER_CONFIG

    def setUp(self):
        self.s3 = self.server.client("s3", region=REGION)
        # Signed with the caller's own keys, never with a session.
        self.plain = self.server.client("s3", region=REGION,
                                        s3={"disable_s3_express_session_auth": True})

    def refusal(self, call, **kwargs):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call(**kwargs)
        error = caught.exception.response["Error"]
        return (caught.exception.response["ResponseMetadata"]["HTTPStatusCode"],
                error["Code"], error.get("Message", ""))

    def user_client(self, user, policy, **config):
        iam = self.server.client("iam", region=REGION)
        iam.create_user(UserName=user)
        iam.put_user_policy(UserName=user, PolicyName="p", PolicyDocument=json.dumps(policy))
        key = iam.create_access_key(UserName=user)["AccessKey"]
        return session().client(
            "s3", region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                          **config))

    def express(self, method, bucket, key, credentials, body=b""):
        return express(self.server.endpoint, method, bucket, key, credentials, body)

    def test_data_path_with_session_credentials(self):
        bucket = name("data")
        self.assertEqual(self.s3.create_bucket(Bucket=bucket,
                                               CreateBucketConfiguration=CONFIGURATION)
                         ["Location"], "/" + bucket)
        self.assertIn(bucket, [b["Name"] for b in self.s3.list_directory_buckets()["Buckets"]])

        self.s3.put_object(Bucket=bucket, Key="dir/a.txt", Body=b"alpha")
        self.s3.put_object(Bucket=bucket, Key="top.txt", Body=b"top")
        self.assertEqual(self.s3.get_object(Bucket=bucket, Key="dir/a.txt")["Body"].read(),
                         b"alpha")
        self.assertEqual(self.s3.head_object(Bucket=bucket, Key="top.txt")["ContentLength"], 3)
        listed = self.s3.list_objects_v2(Bucket=bucket, Delimiter="/")
        self.assertEqual([c["Prefix"] for c in listed["CommonPrefixes"]], ["dir/"])
        self.assertEqual([o["Key"] for o in listed["Contents"]], ["top.txt"])
        self.s3.head_bucket(Bucket=bucket)

        upload = self.s3.create_multipart_upload(Bucket=bucket, Key="big")["UploadId"]
        bodies = [b"a" * PART, b"b" * PART, b"tail"]
        parts = [{"PartNumber": n, "ETag": self.s3.upload_part(
                     Bucket=bucket, Key="big", UploadId=upload, PartNumber=n, Body=body)["ETag"]}
                 for n, body in enumerate(bodies, start=1)]
        self.s3.complete_multipart_upload(Bucket=bucket, Key="big", UploadId=upload,
                                          MultipartUpload={"Parts": parts})
        self.assertEqual(self.s3.head_object(Bucket=bucket, Key="big")["ContentLength"],
                         2 * PART + 4)

        self.s3.delete_object(Bucket=bucket, Key="dir/a.txt")
        self.assertEqual(self.refusal(self.s3.head_object, Bucket=bucket, Key="dir/a.txt")[0],
                         404)

    def test_head_bucket_needs_create_session(self):
        bucket = name("probe")
        self.s3.create_bucket(Bucket=bucket, CreateBucketConfiguration=CONFIGURATION)
        everything_but = {"Version": "2012-10-17", "Statement": [
            {"Effect": "Allow", "Action": ["s3:*"], "Resource": "*"}]}
        without = self.user_client("no-express", everything_but,
                                   s3={"disable_s3_express_session_auth": True})
        self.assertEqual(self.refusal(without.head_bucket, Bucket=bucket)[0], 403)
        allowed = {"Version": "2012-10-17", "Statement": [
            {"Effect": "Allow", "Action": ["s3express:CreateSession"], "Resource": "*"}]}
        with_it = self.user_client("express-probe", allowed,
                                   s3={"disable_s3_express_session_auth": True})
        with_it.head_bucket(Bucket=bucket)

    def test_read_only_user_receives_read_only_session(self):
        bucket = name("shared")
        self.s3.create_bucket(Bucket=bucket, CreateBucketConfiguration=CONFIGURATION)
        self.s3.put_object(Bucket=bucket, Key="report", Body=b"numbers")
        policy = {"Version": "2012-10-17", "Statement": [
            {"Effect": "Allow", "Action": "s3express:CreateSession", "Resource": "*",
             "Condition": {"StringEquals": {"s3express:SessionMode": "ReadOnly"}}}]}
        reader = self.user_client("reader", policy)
        self.assertEqual(reader.get_object(Bucket=bucket, Key="report")["Body"].read(),
                         b"numbers")
        self.assertEqual(self.refusal(reader.put_object, Bucket=bucket, Key="x", Body=b"1"),
                         (403, "AccessDenied", "ReadOnly directory session"))
        self.assertEqual(self.refusal(reader.create_session, Bucket=bucket,
                                      SessionMode="ReadWrite")[:2], (403, "AccessDenied"))
        self.assertEqual(self.refusal(self.s3.head_object, Bucket=bucket, Key="x")[0], 404)

    def test_sessions_reach_only_their_own_bucket(self):
        first, second = name("first"), name("second")
        for bucket in (first, second):
            self.s3.create_bucket(Bucket=bucket, CreateBucketConfiguration=CONFIGURATION)
        self.plain.create_bucket(Bucket="general-purpose-target")
        credentials = self.plain.create_session(Bucket=first)["Credentials"]
        self.assertEqual(self.express("PUT", first, "k", credentials, b"v")[0], 200)
        status, body = self.express("PUT", second, "k", credentials, b"v")
        self.assertEqual(status, 403)
        self.assertIn("Directory session scope mismatch", body)
        status, body = self.express("PUT", "general-purpose-target", "k", credentials, b"v")
        self.assertEqual(status, 403)
        self.assertIn("Directory credentials cannot access a general-purpose bucket", body)

        # Deleting and re-creating the bucket ends every session made before.
        self.s3.delete_object(Bucket=first, Key="k")
        self.plain.delete_bucket(Bucket=first)
        self.plain.create_bucket(Bucket=first, CreateBucketConfiguration=CONFIGURATION)
        status, body = self.express("PUT", first, "k", credentials, b"v")
        self.assertEqual(status, 403)
        self.assertIn("Directory session no longer valid", body)
        # So does the session boto3 fetched to create the first bucket, which it still holds.
        self.assertEqual(self.refusal(self.s3.put_object, Bucket=first, Key="k", Body=b"v")[:2],
                         (403, "InvalidClientTokenId"))

    def test_ordinary_credentials_and_unsupported_requests_are_refused(self):
        bucket = name("rules")
        self.plain.create_bucket(Bucket=bucket, CreateBucketConfiguration=CONFIGURATION)
        self.assertEqual(self.refusal(self.plain.put_object, Bucket=bucket, Key="k", Body=b"v"),
                         (403, "AccessDenied",
                          "Directory data operations require CreateSession credentials"))
        self.s3.put_object(Bucket=bucket, Key="k", Body=b"v")
        # An upload naming no class is stored in the directory class, like one naming it.
        self.s3.put_object(Bucket=bucket, Key="x", Body=b"v", StorageClass="EXPRESS_ONEZONE")
        for key in ("k", "x"):
            self.assertEqual(self.s3.head_object(Bucket=bucket, Key=key)["StorageClass"],
                             "EXPRESS_ONEZONE")
        # Archive state is never the client's to set, here in the directory bucket's words.

        def restore_header(request, **_):
            request.headers["x-amz-restore"] = 'ongoing-request="false"'

        self.s3.meta.events.register("before-sign.s3.PutObject", restore_header,
                                     unique_id="restore-header")
        try:
            self.assertEqual(self.refusal(self.s3.put_object, Bucket=bucket, Key="r",
                                          Body=b"v")[:3],
                             (400, "InvalidArgument", "Invalid directory storage state"))
        finally:
            self.s3.meta.events.unregister("before-sign.s3.PutObject",
                                           unique_id="restore-header")
        self.assertEqual(self.refusal(self.s3.head_object, Bucket=bucket, Key="r")[0], 404)
        cases = [
            (self.s3.put_object_tagging,
             dict(Bucket=bucket, Key="k", Tagging={"TagSet": [{"Key": "a", "Value": "b"}]}),
             (501, "NotImplemented")),
            (self.s3.put_object, dict(Bucket=bucket, Key="s", Body=b"v", StorageClass="STANDARD"),
             (400, "InvalidRequest", "Directory bucket requires EXPRESS_ONEZONE")),
            (self.s3.list_objects_v2, dict(Bucket=bucket, StartAfter="a"), (400, "InvalidRequest")),
            (self.plain.create_session, dict(Bucket=bucket, SessionMode="Foo"),
             (400, "InvalidArgument", "Invalid SessionMode")),
            (self.plain.create_session, dict(Bucket=bucket, ServerSideEncryption="aws:kms"),
             (501, "NotImplemented",
              "Local directory sessions support AES256 without KMS overrides")),
            (self.plain.create_session, dict(Bucket=name("missing.dots")), (404, "NoSuchBucket")),
        ]
        for call, arguments, expected in cases:
            with self.subTest(operation=call.__name__, arguments=sorted(arguments)):
                self.assertEqual(self.refusal(call, **arguments)[:len(expected)], expected)
        self.assertEqual(self.refusal(self.s3.head_object, Bucket=bucket, Key="s")[0], 404)
        self.assertNotIn("TagSet", self.s3.get_object(Bucket=bucket, Key="k"))

    def test_control_operations_with_session_credentials(self):
        # boto3 signs the bucket's control operations with the session it fetched to create it.
        bucket = name("control")
        self.s3.create_bucket(Bucket=bucket, CreateBucketConfiguration=CONFIGURATION)
        arn = f"arn:aws:s3express:{REGION}:{ACCOUNT_ID}:bucket/{bucket}"
        policy = json.dumps({"Version": "2012-10-17", "Statement": [
            {"Effect": "Allow", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:root"},
             "Action": "s3express:CreateSession", "Resource": arn},
            {"Effect": "Deny", "Principal": "*", "Action": "s3express:DeleteBucket",
             "Resource": arn}]})
        self.s3.put_bucket_policy(Bucket=bucket, Policy=policy)
        self.assertEqual(json.loads(self.s3.get_bucket_policy(Bucket=bucket)["Policy"]),
                         json.loads(policy))
        # The bucket policy holds for session-signed control requests as for plain-signed ones.
        self.assertEqual(self.refusal(self.s3.delete_bucket, Bucket=bucket)[:2],
                         (403, "AccessDenied"))
        self.assertEqual(self.refusal(self.plain.delete_bucket, Bucket=bucket)[:2],
                         (403, "AccessDenied"))
        self.s3.put_bucket_encryption(Bucket=bucket, ServerSideEncryptionConfiguration={
            "Rules": [{"ApplyServerSideEncryptionByDefault": {"SSEAlgorithm": "AES256"}}]})
        rules = self.s3.get_bucket_encryption(Bucket=bucket)[
            "ServerSideEncryptionConfiguration"]["Rules"]
        self.assertEqual(rules[0]["ApplyServerSideEncryptionByDefault"]["SSEAlgorithm"], "AES256")
        # An expiration rule is a lifecycle feature directory buckets keep.
        self.s3.put_bucket_lifecycle_configuration(Bucket=bucket, LifecycleConfiguration={
            "Rules": [{"ID": "old", "Status": "Enabled", "Filter": {"Prefix": "logs/"},
                       "Expiration": {"Days": 7}}]})
        self.assertEqual([rule["ID"] for rule in self.s3.get_bucket_lifecycle_configuration(
            Bucket=bucket)["Rules"]], ["old"])
        self.s3.delete_bucket_policy(Bucket=bucket)
        self.assertEqual(self.refusal(self.s3.get_bucket_policy, Bucket=bucket)[:2],
                         (404, "NoSuchBucketPolicy"))
        self.s3.delete_bucket(Bucket=bucket)
        self.assertNotIn(bucket, [b["Name"] for b in
                                  self.plain.list_directory_buckets()["Buckets"]])

        # A user allowed to create the bucket but not to delete it keeps it, session or not.
        kept = name("kept")
        creator = self.user_client("creator", {"Version": "2012-10-17", "Statement": [
            {"Effect": "Allow", "Action": ["s3express:CreateBucket", "s3express:CreateSession"],
             "Resource": "*"}]})
        creator.create_bucket(Bucket=kept, CreateBucketConfiguration=CONFIGURATION)
        self.assertEqual(self.refusal(creator.delete_bucket, Bucket=kept)[:2],
                         (403, "AccessDenied"))
        # A session of another bucket does not reach this one's control operations.
        other = self.plain.create_session(Bucket=kept)["Credentials"]
        self.s3.create_bucket(Bucket=name("other"), CreateBucketConfiguration=CONFIGURATION)
        self.assertEqual(self.express("DELETE", name("other"), "", other)[0], 403)
        self.assertIn(name("other"), [b["Name"] for b in
                                      self.plain.list_directory_buckets()["Buckets"]])
        self.assertIn(kept, [b["Name"] for b in self.plain.list_directory_buckets()["Buckets"]])


if __name__ == "__main__":
    unittest.main()
