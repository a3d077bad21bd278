"""S3 access control end to end, root and an IAM user under "all": explicit Denies of a bucket
policy refuse requests by key, listing prefix and object tag whatever the caller's own policies
allow, also per key of a multi-object delete; unsigned requests are served only where the
bucket policy or an ACL allows them, and never with response header overrides; aws:SecureTransport
is false on plain HTTP. ACLs are set by canned header, grant headers and AccessControlPolicy
documents, read back, and decide anonymous and authenticated access; public access blocks and
enforced ownership refuse what they must, and bad ACLs store nothing. A policy denying
everyone still lets the root read, replace and delete it.
"""

import json
import shutil
import unittest
import urllib.request

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import session
from test_s3_buckets import BucketServer

XSI = "http://www.w3.org/2001/XMLSchema-instance"
ALL_USERS = "http://acs.amazonaws.com/groups/global/AllUsers"
AUTHENTICATED = "http://acs.amazonaws.com/groups/global/AuthenticatedUsers"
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
        # A caller who may list the bucket learns that a key is missing.
        s3.put_bucket_policy(Bucket="open", Policy=policy_of(
            {"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
             "Resource": "arn:aws:s3:::open/*"},
            {"Effect": "Allow", "Principal": "*", "Action": "s3:ListBucket",
             "Resource": "arn:aws:s3:::open"}))
        self.assertEqual(self.anonymous("/open/missing")[0], 404)
        self.assertEqual(self.anonymous("/open")[0], 200)

    def test_a_client_cannot_claim_the_gateways_facts(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="inside")
        s3.put_object(Bucket="inside", Key="k", Body=b"x")
        s3.put_bucket_policy(Bucket="inside", Policy=policy_of(deny(
            "s3:GetObject", "arn:aws:s3:::inside/*",
            {"NotIpAddress": {"aws:SourceIp": "192.0.2.0/24"}})))
        forged = {"x-quoravin-peer-ip": "192.0.2.1", "x-quoravin-secure-transport": "true"}
        for label, call in [
            ("signed", lambda: self.unsigned_extra("GET", "/inside/k", forged)),
            ("anonymous", lambda: self.server.request("GET", "/inside/k", headers=forged)),
        ]:
            with self.subTest(label):
                self.assertEqual(call()[0], 403)

    def unsigned_extra(self, method, path, extra, body=None):
        """A request signed as the root, with `extra` headers added after signing."""
        request = botocore.awsrequest.AWSRequest(method=method, url=self.server.endpoint + path,
                                                 data=body)
        botocore.auth.S3SigV4Auth(botocore.credentials.Credentials(
            self.server.access_key, self.server.secret_key), "s3", "us-east-1").add_auth(request)
        headers = dict(request.prepare().headers)
        headers.update(extra)
        return self.server.request(method, path, body=body, headers=headers)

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

    def test_the_root_gets_back_into_a_bucket_whose_policy_denies_everyone(self):
        """CDK's enforceSSL over plain HTTP denies every call to everyone, the root included;
        the root may still read, replace and delete the policy (and nothing else), no IAM user
        may, and once it is gone the bucket serves again."""
        s3 = self.client("s3")
        user = self.client("s3", caller=self.user)
        s3.create_bucket(Bucket="enforce-ssl")
        s3.put_object(Bucket="enforce-ssl", Key="k", Body=b"x")
        locked = policy_of(deny("s3:*", ["arn:aws:s3:::enforce-ssl", "arn:aws:s3:::enforce-ssl/*"],
                                {"Bool": {"aws:SecureTransport": "false"}}))
        s3.put_bucket_policy(Bucket="enforce-ssl", Policy=locked)
        for label, call in [
            ("root reads an object", lambda: s3.get_object(Bucket="enforce-ssl", Key="k")),
            ("root lists", lambda: s3.list_objects_v2(Bucket="enforce-ssl")),
            ("root reads the policy status",
             lambda: s3.get_bucket_policy_status(Bucket="enforce-ssl")),
            ("user reads the policy", lambda: user.get_bucket_policy(Bucket="enforce-ssl")),
            ("user replaces the policy",
             lambda: user.put_bucket_policy(Bucket="enforce-ssl", Policy=locked)),
            ("user deletes the policy", lambda: user.delete_bucket_policy(Bucket="enforce-ssl")),
        ]:
            with self.subTest(label):
                self.assertEqual(self.error_code(call), "AccessDenied")
        self.assertEqual(json.loads(s3.get_bucket_policy(Bucket="enforce-ssl")["Policy"]),
                         json.loads(locked))
        s3.put_bucket_policy(Bucket="enforce-ssl", Policy=locked)
        self.assertEqual(self.error_code(lambda: s3.get_object(Bucket="enforce-ssl", Key="k")),
                         "AccessDenied")
        status, _, err = self.aws("s3api", "delete-bucket-policy", "--bucket", "enforce-ssl")
        self.assertEqual(status, 0, err)
        self.assertEqual(s3.get_object(Bucket="enforce-ssl", Key="k")["Body"].read(), b"x")
        self.assertEqual(user.get_object(Bucket="enforce-ssl", Key="k")["Body"].read(), b"x")

    def stranger(self):
        """An S3 client of an IAM user without any policy."""
        iam = self.client("iam")
        iam.create_user(UserName="stranger")
        key = iam.create_access_key(UserName="stranger")["AccessKey"]
        return session().client(
            "s3", region_name="us-east-1", endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                          s3={"addressing_style": "path"}))

    def test_acls_from_headers_decide_anonymous_and_authenticated_access(self):
        status, _, err = self.aws("s3api", "create-bucket", "--bucket", "acl-pub", "--acl",
                                  "public-read")
        self.assertEqual(status, 0, err)
        status, out, err = self.aws("s3api", "get-bucket-acl", "--bucket", "acl-pub")
        grants = json.loads(out)["Grants"]
        self.assertEqual([(grant["Grantee"]["Type"], grant["Permission"]) for grant in grants],
                         [("CanonicalUser", "FULL_CONTROL"), ("Group", "READ")], err)
        self.assertEqual(grants[1]["Grantee"]["URI"], ALL_USERS)
        status, _, body = self.signed("GET", "/acl-pub?acl")
        self.assertIn(f'xmlns:xsi="{XSI}" xsi:type="Group"'.encode(), body)
        # AllUsers READ on the bucket lists it for anyone, but reads none of its objects.
        self.assertEqual(self.anonymous("/acl-pub")[0], 200)

        s3 = self.client("s3")
        status, _, err = self.aws("s3api", "put-object", "--bucket", "acl-pub", "--key", "open",
                                  "--acl", "public-read", "--body", __file__)
        self.assertEqual(status, 0, err)
        s3.put_object(Bucket="acl-pub", Key="closed", Body=b"x")
        s3.put_object(Bucket="acl-pub", Key="members", Body=b"m",
                      GrantRead=f'uri="{AUTHENTICATED}"')
        self.assertEqual(self.anonymous("/acl-pub/open")[0], 200)
        self.assertEqual(self.anonymous("/acl-pub/closed")[0], 403)
        self.assertEqual(self.anonymous("/acl-pub/members")[0], 403)
        # Listing does not read objects: a missing key is as refused as a private one.
        self.assertEqual(self.anonymous("/acl-pub/missing")[0], 403)
        stranger = self.stranger()
        self.assertEqual(stranger.get_object(Bucket="acl-pub", Key="members")["Body"].read(),
                         b"m")
        self.assertEqual(self.error_code(lambda: stranger.get_object(Bucket="acl-pub",
                                                                     Key="closed")),
                         "AccessDenied")
        # A bucket ACL put by the CLI: authenticated callers may list, anonymous ones not.
        s3.create_bucket(Bucket="acl-members")
        self.assertEqual(self.error_code(lambda: stranger.list_objects_v2(Bucket="acl-members")),
                         "AccessDenied")
        status, _, err = self.aws("s3api", "put-bucket-acl", "--bucket", "acl-members", "--acl",
                                  "authenticated-read")
        self.assertEqual(status, 0, err)
        self.assertEqual(stranger.list_objects_v2(Bucket="acl-members")["KeyCount"], 0)
        self.assertEqual(self.anonymous("/acl-members")[0], 403)

        acl = s3.get_object_acl(Bucket="acl-pub", Key="members")
        self.assertEqual([(grant["Grantee"].get("URI"), grant["Permission"])
                          for grant in acl["Grants"]], [(AUTHENTICATED, "READ")])
        self.assertEqual(s3.get_object_acl(Bucket="acl-pub", Key="closed")["Grants"][0]
                         ["Permission"], "FULL_CONTROL")

        # A multipart upload's ACL is its object's.
        upload = s3.create_multipart_upload(Bucket="acl-pub", Key="parts", ACL="public-read")
        part = s3.upload_part(Bucket="acl-pub", Key="parts", UploadId=upload["UploadId"],
                              PartNumber=1, Body=b"p")
        s3.complete_multipart_upload(Bucket="acl-pub", Key="parts", UploadId=upload["UploadId"],
                                     MultipartUpload={"Parts": [{"ETag": part["ETag"],
                                                                 "PartNumber": 1}]})
        self.assertEqual(self.anonymous("/acl-pub/parts"), (200, b"p"))

        # An AccessControlPolicy document replaces the object's ACL.
        owner = acl["Owner"]["ID"]
        s3.put_object_acl(Bucket="acl-pub", Key="closed", AccessControlPolicy={
            "Owner": {"ID": owner}, "Grants": [
                {"Grantee": {"Type": "CanonicalUser", "ID": owner}, "Permission": "FULL_CONTROL"},
                {"Grantee": {"Type": "Group", "URI": ALL_USERS}, "Permission": "READ"}]})
        self.assertEqual(self.anonymous("/acl-pub/closed"), (200, b"x"))
        status, _, err = self.aws("s3api", "put-object-acl", "--bucket", "acl-pub", "--key",
                                  "closed", "--acl", "private")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.anonymous("/acl-pub/closed")[0], 403)

    def test_public_access_blocks_and_enforced_ownership(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="blocked")
        s3.put_public_access_block(Bucket="blocked", PublicAccessBlockConfiguration={
            "BlockPublicAcls": True, "RestrictPublicBuckets": True, "BlockPublicPolicy": False})
        status, _, err = self.aws("s3api", "put-object", "--bucket", "blocked", "--key", "k",
                                  "--acl", "public-read", "--body", __file__)
        self.assertNotEqual(status, 0)
        self.assertIn("AccessDenied", err)
        s3.put_object(Bucket="blocked", Key="k", Body=b"x")
        s3.put_bucket_policy(Bucket="blocked", Policy=policy_of(
            {"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
             "Resource": "arn:aws:s3:::blocked/*"}))
        self.assertEqual(self.anonymous("/blocked/k")[0], 403)
        s3.put_public_access_block(Bucket="blocked", PublicAccessBlockConfiguration={
            "BlockPublicPolicy": True})
        self.assertEqual(self.anonymous("/blocked/k")[0], 200)
        self.assertEqual(self.error_code(lambda: s3.put_bucket_policy(
            Bucket="blocked", Policy=policy_of({"Effect": "Allow", "Principal": "*",
                                                "Action": "s3:PutObject",
                                                "Resource": "arn:aws:s3:::blocked/*"}))),
            "AccessDenied")

        enforced = {"Rules": [{"ObjectOwnership": "BucketOwnerEnforced"}]}
        s3.create_bucket(Bucket="owned-pub", ACL="public-read")
        self.assertEqual(self.error_code(lambda: s3.put_bucket_ownership_controls(
            Bucket="owned-pub", OwnershipControls=enforced)),
            "InvalidBucketAclWithObjectOwnership")
        s3.create_bucket(Bucket="owned")
        s3.put_bucket_ownership_controls(Bucket="owned", OwnershipControls=enforced)
        s3.put_object(Bucket="owned", Key="k", Body=b"x")
        s3.put_object(Bucket="owned", Key="k2", Body=b"x", ACL="bucket-owner-full-control")
        status, _, err = self.aws("s3api", "put-object-acl", "--bucket", "owned", "--key", "k",
                                  "--acl", "public-read")
        self.assertNotEqual(status, 0)
        self.assertIn("AccessControlListNotSupported", err)
        self.assertEqual(self.error_code(lambda: s3.put_object(
            Bucket="owned", Key="k3", Body=b"x", ACL="public-read")),
            "AccessControlListNotSupported")

    def test_bad_acls_store_nothing(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="acl-bad")
        s3.put_object(Bucket="acl-bad", Key="k", Body=b"x")
        before = s3.get_object_acl(Bucket="acl-bad", Key="k")["Grants"]
        cases = [
            ("an e-mail grantee", {"x-amz-grant-read": 'emailAddress="a@example.com"'}, b"",
             501, b"NotImplemented"),
            ("public-read-write on an object", {"x-amz-acl": "public-read-write"}, b"", 400,
             b"InvalidArgument"),
            ("a canned ACL beside a grant", {"x-amz-acl": "private",
                                             "x-amz-grant-read": f'uri="{ALL_USERS}"'}, b"",
             400, b"InvalidArgument"),
            ("a trailing comma", {"x-amz-grant-read": f'uri="{ALL_USERS}",'}, b"", 400,
             b"InvalidArgument"),
            ("a body that is not XML", {}, b"not xml", 400, b"Malformed ACL XML"),
            ("neither headers nor body", {}, b"", 400, b"InvalidArgument"),
        ]
        for label, headers, body, expected, text in cases:
            with self.subTest(label):
                status, _, reply = self.signed("PUT", "/acl-bad/k?acl", body=body,
                                               headers=headers)
                self.assertEqual(status, expected, reply)
                self.assertIn(text, reply)
        self.assertEqual(s3.get_object_acl(Bucket="acl-bad", Key="k")["Grants"], before)
        # A client's own stored-ACL header, sent beside the signed ones, is not stored.
        status, _, reply = self.unsigned_extra("PUT", "/acl-bad/forged", {
            "x-quoravin-object-acl": json.dumps({"owner": "x", "grants": [
                {"grantee": {"Group": ALL_USERS}, "permission": "READ"}]})}, body=b"x")
        self.assertEqual(status, 200, reply)
        self.assertEqual(self.anonymous("/acl-bad/forged")[0], 403)
        self.assertEqual(s3.get_object_acl(Bucket="acl-bad", Key="forged")["Grants"], before)


if __name__ == "__main__":
    unittest.main()
