"""S3 object requests carrying query parameters that select no operation, end to end through
boto3 under enforcement "all": such a parameter is signed like any other and otherwise ignored,
for the root and for an IAM user allowed only s3:GetObject and s3:PutObject; a parameter added
after signing breaks the signature; a query that names no operation is still refused.

Requests with parameters that botocore does not model are signed with its S3SigV4Auth and
S3SigV4QueryAuth and sent raw.
"""

import json
import unittest
import urllib.parse

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import REGIONS
from test_s3_buckets import BucketServer

BUCKET = "params"
BODY = b"held body"

ALLOW_OBJECTS = {
    "Version": "2012-10-17",
    "Statement": [{"Effect": "Allow", "Action": ["s3:GetObject", "s3:PutObject"],
                   "Resource": f"arn:aws:s3:::{BUCKET}/*"}],
}


class UnknownQueryParametersTest(BucketServer, unittest.TestCase):
    with_user = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.client("iam").put_user_policy(UserName="ursula", PolicyName="objects",
                                                 PolicyDocument=json.dumps(ALLOW_OBJECTS))
        root = cls.server.client("s3", s3={"addressing_style": "path"})
        root.create_bucket(Bucket=BUCKET)
        root.put_object(Bucket=BUCKET, Key="k", Body=BODY)

    def callers(self):
        return [("root", None), ("IAM user", self.user)]

    def header_signed(self, caller, method, path, body=None):
        """`path` (with its query) signed in the authorization header by `caller`."""
        key, secret = self.credentials(caller)
        request = botocore.awsrequest.AWSRequest(method=method, url=self.server.endpoint + path,
                                                 data=body)
        botocore.auth.S3SigV4Auth(botocore.credentials.Credentials(key, secret), "s3",
                                  REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        return self.server.request(method, path, body=prepared.body or None,
                                   headers=dict(prepared.headers))

    def query_signed(self, caller, path, method="GET"):
        """`path` (with its query) presigned for `method` by `caller`: the path and query to
        send."""
        key, secret = self.credentials(caller)
        request = botocore.awsrequest.AWSRequest(method=method, url=self.server.endpoint + path)
        botocore.auth.S3SigV4QueryAuth(botocore.credentials.Credentials(key, secret), "s3",
                                       REGIONS[0], expires=300).add_auth(request)
        return relative(request.url)

    def presigned_with_checksum_mode(self, caller):
        """A presigned GetObject URL asking for checksums as the JavaScript SDK's presigner
        makes it: the mode and "x-id" in the signed query."""
        url = self.query_signed(caller, f"/{BUCKET}/k?x-amz-checksum-mode=ENABLED&x-id=GetObject")
        self.assertIn("x-amz-checksum-mode=ENABLED", url)
        return url

    def test_unknown_parameters_are_signed_and_ignored(self):
        for label, caller in self.callers():
            cases = [
                ("presigned GetObject with checksum mode",
                 lambda: self.server.request("GET", self.presigned_with_checksum_mode(caller))),
                ("presigned GetObject with an unknown parameter",
                 lambda: self.server.request("GET", self.query_signed(
                     caller, f"/{BUCKET}/k?x-foo=bar"))),
                ("header-signed GetObject with an unknown parameter",
                 lambda: self.header_signed(caller, "GET", f"/{BUCKET}/k?x-foo=bar")),
                ("header-signed GetObject with checksum mode and x-id",
                 lambda: self.header_signed(
                     caller, "GET", f"/{BUCKET}/k?x-amz-checksum-mode=ENABLED&x-id=GetObject")),
            ]
            for case, call in cases:
                with self.subTest(caller=label, case=case):
                    status, _, body = call()
                    self.assertEqual((status, body), (200, BODY))

            with self.subTest(caller=label, case="header-signed PutObject"):
                key = "put-" + label.replace(" ", "-")
                status, _, body = self.header_signed(
                    caller, "PUT", f"/{BUCKET}/{key}?x-foo=bar&Content-Type=text%2Fplain",
                    body=b"written")
                self.assertEqual(status, 200, body)
                status, _, body = self.header_signed(caller, "GET", f"/{BUCKET}/{key}")
                self.assertEqual((status, body), (200, b"written"))

    def test_parameters_added_after_signing_break_the_signature(self):
        for label, caller in self.callers():
            with self.subTest(caller=label):
                status, _, body = self.server.request(
                    "GET", self.presigned_with_checksum_mode(caller) + "&x-foo=bar")
                self.assertEqual(status, 403, body)
                self.assertIn(b"<Code>SignatureDoesNotMatch</Code>", body)

    def test_queries_s3_refuses_are_still_refused(self):
        # Refused before any route runs; under enforcement every caller reads the gateway's
        # refusal.
        cases = [
            ("two subresources", "GET", f"/{BUCKET}/k?acl&tagging&x-foo=bar"),
            ("upload id without a part number", "PUT", f"/{BUCKET}/k?uploadId=u&x-foo=bar"),
        ]
        for label, caller in self.callers():
            for case, method, path in cases:
                with self.subTest(caller=label, case=case):
                    status, _, body = self.server.request(
                        method, self.query_signed(caller, path, method))
                    self.assertEqual(status, 403, body)
                    self.assertIn(b"<Code>AccessDenied</Code>", body)

    def test_a_known_subresource_decides_beside_unknown_parameters(self):
        # Tagging, not GetObject: the root reads the tags, the user (allowed GetObject only) is
        # refused.
        status, _, body = self.header_signed(None, "GET", f"/{BUCKET}/k?tagging&x-foo=bar")
        self.assertEqual(status, 200, body)
        self.assertIn(b"<TagSet", body)
        status, _, body = self.header_signed(self.user, "GET", f"/{BUCKET}/k?tagging&x-foo=bar")
        self.assertEqual(status, 403, body)
        self.assertIn(b"<Code>AccessDenied</Code>", body)


def relative(url):
    """The path and query of `url`."""
    parts = urllib.parse.urlsplit(url)
    return parts.path + "?" + parts.query


if __name__ == "__main__":
    unittest.main()
