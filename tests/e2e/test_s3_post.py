"""S3 browser POST uploads end to end: boto3's generate_presigned_post sent with curl -F stores
the file; success_action_status 201 answers a PostResponse naming the stored ETag; an IAM user
posts where its policy allows PutObject and is refused elsewhere; an expired
policy, a field the policy does not cover, a malformed boundary and a form over 16 MiB are
refused and store nothing. (Forms held open do not hold the upload permits: test_shared_pools.)

Forms a client would not send (a 71-character boundary, a body over the limit) are written on
raw sockets.
"""

import json
import os
import subprocess
import unittest
import xml.etree.ElementTree as ET

import botocore.config

from harness import REGIONS, session
from test_s3_buckets import BucketServer

BUCKET = "posts"


def error_code(body):
    root = ET.fromstring(body)
    return root.findtext("Code"), root.findtext("Message")


class PostUploadTest(BucketServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s3 = cls.client_of(cls.server.access_key, cls.server.secret_key)
        cls.s3.create_bucket(Bucket=BUCKET)

    @classmethod
    def client_of(cls, key, secret):
        return session().client(
            "s3", region_name=REGIONS[0], endpoint_url=cls.server.endpoint,
            aws_access_key_id=key, aws_secret_access_key=secret,
            # Browser forms are verified with SigV4 only; botocore would otherwise sign the
            # form with the older signature.
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                          s3={"addressing_style": "path"},
                                          signature_version="s3v4"))

    def curl(self, post, path, extra=()):
        """curl -F of the presigned fields and the file at `path`; (status, body)."""
        arguments = ["curl", "-sS", "-o", "-", "-w", "\n%{http_code}"]
        for name, value in post["fields"].items():
            arguments += ["--form-string", f"{name}={value}"]
        for name, value in extra:
            arguments += ["--form-string", f"{name}={value}"]
        arguments += ["-F", f"file=@{path}", post["url"]]
        done = subprocess.run(arguments, capture_output=True, timeout=60, check=True)
        body, _, status = done.stdout.rpartition(b"\n")
        return int(status), body

    def file_of(self, content):
        path = os.path.join(self.temp, "upload.txt")
        with open(path, "wb") as out:
            out.write(content)
        return path

    def stored(self, key):
        try:
            return self.s3.get_object(Bucket=BUCKET, Key=key)["Body"].read()
        except self.s3.exceptions.NoSuchKey:
            return None

    def test_presigned_post_stores_the_file(self):
        post = self.s3.generate_presigned_post(BUCKET, "dir/${filename}", ExpiresIn=600)
        status, body = self.curl(post, self.file_of(b"hello post"))
        self.assertEqual((status, body), (204, b""))
        self.assertEqual(self.stored("dir/upload.txt"), b"hello post")

    def test_status_201_answers_the_stored_etag(self):
        post = self.s3.generate_presigned_post(
            BUCKET, "created.txt", Fields={"success_action_status": "201",
                                           "Content-Type": "text/plain"},
            Conditions=[{"success_action_status": "201"}, {"Content-Type": "text/plain"}],
            ExpiresIn=600)
        status, body = self.curl(post, self.file_of(b"created"))
        self.assertEqual(status, 201, body)
        root = ET.fromstring(body)
        self.assertEqual(root.tag, "PostResponse")
        head = self.s3.head_object(Bucket=BUCKET, Key="created.txt")
        self.assertEqual(root.findtext("ETag"), head["ETag"])
        self.assertEqual(root.findtext("Key"), "created.txt")
        self.assertEqual(root.findtext("Location"), f"/{BUCKET}/created.txt")
        self.assertEqual(head["ContentType"], "text/plain")

    def test_user_posts_where_its_policy_allows(self):
        iam = self.server.client("iam")
        iam.create_user(UserName="poster")
        iam.put_user_policy(UserName="poster", PolicyName="uploads", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": "s3:PutObject",
                           "Resource": f"arn:aws:s3:::{BUCKET}/allowed/*"}]}))
        key = iam.create_access_key(UserName="poster")["AccessKey"]
        poster = self.client_of(key["AccessKeyId"], key["SecretAccessKey"])
        path = self.file_of(b"from a user")
        allowed = poster.generate_presigned_post(BUCKET, "allowed/a.txt", ExpiresIn=600)
        self.assertEqual(self.curl(allowed, path), (204, b""))
        self.assertEqual(self.stored("allowed/a.txt"), b"from a user")
        denied = poster.generate_presigned_post(BUCKET, "other/a.txt", ExpiresIn=600)
        status, body = self.curl(denied, path)
        self.assertEqual((status, error_code(body)[0]), (403, "AccessDenied"))
        self.assertIsNone(self.stored("other/a.txt"))

    def test_refused_forms_store_nothing(self):
        expired = self.s3.generate_presigned_post(BUCKET, "expired.txt", ExpiresIn=-60)
        status, body = self.curl(expired, self.file_of(b"x"))
        self.assertEqual((status, error_code(body)),
                         (403, ("AccessDenied", "POST policy has expired")))
        self.assertIsNone(self.stored("expired.txt"))

        fresh = self.s3.generate_presigned_post(BUCKET, "uncovered.txt", ExpiresIn=600)
        status, body = self.curl(fresh, self.file_of(b"x"), [("x-amz-meta-extra", "1")])
        self.assertEqual((status, error_code(body)),
                         (403, ("AccessDenied", "POST form field is not covered by policy")))
        self.assertIsNone(self.stored("uncovered.txt"))

    def raw_post(self, boundary, body, bucket=BUCKET):
        """A POST of `body` as a form with `boundary`; the body is sent only once the server
        asks for it ("100 Continue"), so a form refused on its head is answered before it is
        sent. Returns (status, payload)."""
        with self.server.connect() as sock:
            sock.sendall(b"POST /" + bucket.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Content-Type: multipart/form-data; boundary=" + boundary + b"\r\n"
                         b"Content-Length: " + str(len(body)).encode() + b"\r\n"
                         b"Expect: 100-continue\r\nConnection: close\r\n\r\n")
            reply = sock.recv(65536)
            if reply.startswith(b"HTTP/1.1 100"):
                sock.sendall(body)
                reply = reply.partition(b"\r\n\r\n")[2]
            while chunk := sock.recv(65536):
                reply += chunk
        head, _, payload = reply.partition(b"\r\n\r\n")
        return int(head.split(b" ")[1]), payload

    def test_a_key_that_comes_out_empty_is_refused_and_creates_nothing(self):
        # The key "${filename}" with an empty file name, to this bucket and to one that does not
        # exist: neither may become a request for the bucket itself.
        def keys():
            return [o["Key"] for o in self.s3.list_objects_v2(Bucket=BUCKET).get("Contents", [])]

        before = keys()
        for bucket in (BUCKET, "not-made-by-post"):
            with self.subTest(bucket=bucket):
                post = self.s3.generate_presigned_post(bucket, "${filename}", ExpiresIn=600)
                boundary = b"formboundary"
                body = b""
                for name, value in post["fields"].items():
                    body += (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\""
                             + name.encode() + b"\"\r\n\r\n" + value.encode() + b"\r\n")
                body += (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"file\"; "
                         b"filename=\"\"\r\n\r\nx\r\n--" + boundary + b"--\r\n")
                status, payload = self.raw_post(boundary, body, bucket)
                self.assertEqual((status, error_code(payload)),
                                 (400, ("InvalidArgument", "User key must have a length greater than 0.")))
        self.assertNotIn("not-made-by-post", [b["Name"] for b in self.s3.list_buckets()["Buckets"]])
        self.assertEqual(keys(), before)

    def test_malformed_and_oversized_forms(self):
        boundary = b"b" * 71
        body = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"file\"; "
                b"filename=\"a\"\r\n\r\nx\r\n--" + boundary + b"--\r\n")
        status, payload = self.raw_post(boundary, body)
        self.assertEqual((status, error_code(payload)),
                         (400, ("InvalidRequest", "Invalid multipart upload form")))

        status, _ = self.raw_post(b"x", b"z" * (16 * 1024 * 1024 + 1))
        self.assertEqual(status, 413)



if __name__ == "__main__":
    unittest.main()
