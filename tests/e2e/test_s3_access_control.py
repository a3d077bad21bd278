"""S3 access control end to end, root and an IAM user under "all": explicit Denies of a bucket
policy refuse requests by key, listing prefix and object tag whatever the caller's own policies
allow, also per key of a multi-object delete; unsigned requests are served only where the
bucket policy or an ACL allows them, and never with response header overrides; aws:SecureTransport
tells the TLS listener from plain HTTP.
"""

import json
import shutil
import unittest
import urllib.request

import botocore.exceptions

from test_s3_buckets import BucketServer

ALLOW_S3 = {"Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": "s3:*", "Resource": "*"}]}


def policy_of(*statements):
    return json.dumps({"Version": "2012-10-17", "Statement": list(statements)})


def deny(action, resource, condition=None):
    statement = {"Effect": "Deny", "Principal": "*", "Action": action, "Resource": resource}
    if condition:
        statement["Condition"] = condition
    return statement


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class AccessControlTest(BucketServer, unittest.TestCase):
    with_user = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.client("iam").put_user_policy(UserName="ursula", PolicyName="s3",
                                                 PolicyDocument=json.dumps(ALLOW_S3))

    def anonymous(self, path, method="GET"):
        """An unsigned request: (status, body)."""
        status, _, body = self.server.request(method, path)
        return status, body

    def test_policy_denies_decide_by_key_prefix_and_tag(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="deny")
        for key, tags in [("secret/x", ""), ("public/x", ""), ("t/closed", "class=restricted"),
                          ("t/open", "class=open")]:
            s3.put_object(Bucket="deny", Key=key, Body=b"data", Tagging=tags)
        s3.put_bucket_policy(Bucket="deny", Policy=policy_of(
            deny("s3:GetObject", "arn:aws:s3:::deny/secret/*"),
            deny("s3:GetObject", "arn:aws:s3:::deny/*",
                 {"StringEquals": {"s3:ExistingObjectTag/class": "restricted"}}),
            deny("s3:ListBucket", "arn:aws:s3:::deny",
                 {"StringEquals": {"s3:prefix": "secret/"}})))
        for label, caller in [("root", None), ("user", self.user)]:
            with self.subTest(label):
                client = self.client("s3", caller=caller)
                for key, allowed in [("secret/x", False), ("public/x", True),
                                     ("t/closed", False), ("t/open", True)]:
                    if allowed:
                        self.assertEqual(client.get_object(Bucket="deny", Key=key)["Body"].read(),
                                         b"data")
                    else:
                        self.assertEqual(self.error_code(
                            lambda: client.get_object(Bucket="deny", Key=key)), "AccessDenied")
                self.assertEqual(self.error_code(
                    lambda: client.list_objects_v2(Bucket="deny", Prefix="secret/")),
                    "AccessDenied")
                listed = client.list_objects_v2(Bucket="deny", Prefix="public/")
                self.assertEqual([item["Key"] for item in listed["Contents"]], ["public/x"])
                status, out, err = self.aws("s3api", "get-object", "--bucket", "deny", "--key",
                                            "secret/x", "/dev/null", caller=caller)
                self.assertNotEqual(status, 0)
                self.assertIn("AccessDenied", err)
                status, _, err = self.aws("s3api", "get-object", "--bucket", "deny", "--key",
                                          "public/x", "/dev/null", caller=caller)
                self.assertEqual(status, 0, err)
        # A copy reads its source under the source's policy.
        self.assertEqual(self.error_code(lambda: s3.copy_object(
            Bucket="deny", Key="copied", CopySource={"Bucket": "deny", "Key": "secret/x"})),
            "AccessDenied")
        s3.copy_object(Bucket="deny", Key="copied", CopySource={"Bucket": "deny",
                                                                "Key": "public/x"})

    def test_multi_object_delete_is_denied_per_key(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="keep")
        for key in ["keep/a", "tmp/b"]:
            s3.put_object(Bucket="keep", Key=key, Body=b"x")
        s3.put_bucket_policy(Bucket="keep", Policy=policy_of(
            deny("s3:DeleteObject", "arn:aws:s3:::keep/keep/*")))
        for label, caller in [("user", self.user), ("root", None)]:
            with self.subTest(label):
                s3.put_object(Bucket="keep", Key="tmp/b", Body=b"x")
                status, out, err = self.aws(
                    "s3api", "delete-objects", "--bucket", "keep", "--delete",
                    json.dumps({"Objects": [{"Key": "keep/a"}, {"Key": "tmp/b"}]}), caller=caller)
                self.assertEqual(status, 0, err)
                reply = json.loads(out)
                self.assertEqual([item["Key"] for item in reply["Deleted"]], ["tmp/b"])
                self.assertEqual([(item["Key"], item["Code"]) for item in reply["Errors"]],
                                 [("keep/a", "AccessDenied")])
                keys = [item["Key"] for item in s3.list_objects_v2(Bucket="keep")["Contents"]]
                self.assertEqual(keys, ["keep/a"])

    def test_anonymous_reads_follow_the_bucket_policy(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="open")
        s3.put_object(Bucket="open", Key="k", Body=b"hello", ContentType="text/plain")
        self.assertEqual(self.anonymous("/open/k")[0], 403)
        s3.put_bucket_policy(Bucket="open", Policy=policy_of(
            {"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
             "Resource": "arn:aws:s3:::open/*"}))
        self.assertEqual(self.anonymous("/open/k"), (200, b"hello"))
        self.assertEqual(self.anonymous("/open/k", "HEAD")[0], 200)
        status, out, err = self.aws("s3api", "get-bucket-policy-status", "--bucket", "open")
        self.assertEqual(json.loads(out), {"PolicyStatus": {"IsPublic": True}}, err)
        status, body = self.anonymous("/open/k?response-content-type=text%2Fhtml")
        self.assertEqual(status, 400)
        self.assertIn(b"Request specific response headers cannot be used for anonymous GET "
                      b"requests.", body)
        # Nothing else is public: a missing key does not show as missing without ListBucket,
        # writes and listings are refused.
        self.assertEqual(self.anonymous("/open/missing")[0], 403)
        self.assertEqual(self.anonymous("/open")[0], 403)
        self.assertEqual(self.anonymous("/open/k", "DELETE")[0], 403)
        self.assertEqual(s3.get_object(Bucket="open", Key="k")["Body"].read(), b"hello")
        # A client cannot claim the internal facts the decisions read.
        status, _, _ = self.server.request("GET", "/deny-none/k", headers={
            "x-quoravin-secure-transport": "true", "x-quoravin-peer-ip": "10.0.0.1"})
        self.assertIn(status, (403, 404))

    def test_secure_transport_is_false_on_plain_http(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="tls-only")
        s3.put_object(Bucket="tls-only", Key="k", Body=b"x")
        s3.put_bucket_policy(Bucket="tls-only", Policy=policy_of(deny(
            "s3:*", ["arn:aws:s3:::tls-only", "arn:aws:s3:::tls-only/*"],
            {"Bool": {"aws:SecureTransport": "false"}})))
        self.assertEqual(self.error_code(lambda: s3.get_object(Bucket="tls-only", Key="k")),
                         "AccessDenied")
        # Claiming TLS in a header changes nothing.
        status, _, _ = self.signed("GET", "/tls-only/k",
                                   headers={"x-quoravin-secure-transport": "true"})
        self.assertEqual(status, 403)


if __name__ == "__main__":
    unittest.main()
