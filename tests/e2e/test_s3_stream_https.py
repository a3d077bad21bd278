"""boto3 over HTTPS sends object bodies as aws-chunked with a trailing CRC-32 and no payload
signature (STREAMING-UNSIGNED-PAYLOAD-TRAILER); the server decodes and checks them as they
arrive. A bucket policy that denies insecure transport refuses plain HTTP and serves the TLS
listener. Served by serve_with_certificates with a certificate of a test CA for "localhost"."""

import json
import os
import subprocess
import tempfile
import unittest

import botocore.config
import botocore.exceptions

from harness import BUILD_DIR, REGIONS, Server, session, start_on_free_port

SERVE_WITH_CERTIFICATES = os.path.join(BUILD_DIR, "drivers", "serve_with_certificates")
MIB = 1 << 20


def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, check=True, capture_output=True, timeout=60)


class HttpsChunkedUploadsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.certificates = tempfile.TemporaryDirectory(prefix="quoravin-tls-")
        directory = cls.certificates.name
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=quoravin test CA",
                cwd=directory)
        with open(os.path.join(directory, "san.cnf"), "w") as out:
            out.write("subjectAltName=DNS:localhost\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=localhost", cwd=directory)
        openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "leaf.pem", "-days", "2", "-extfile", "san.cnf",
                cwd=directory)
        path = lambda name: os.path.join(directory, name)
        make = lambda port: Server(env={"QUORAVIN_TLS_LISTEN": f"127.0.0.1:{port}"},
                                   executable=SERVE_WITH_CERTIFICATES,
                                   arguments=["localhost", path("leaf.pem"), path("leaf.key")])
        try:
            cls.server = start_on_free_port(make)
        except BaseException:
            cls.certificates.cleanup()
            raise
        cls.tls_port = cls.server.announced_port("HTTPS")
        cls.ca = path("ca.pem")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.certificates.cleanup()

    def test_boto3_puts_and_gets_20_mib_with_a_trailing_checksum(self):
        s3 = session().client(
            "s3", region_name=REGIONS[0], endpoint_url=f"https://localhost:{self.tls_port}",
            aws_access_key_id=self.server.access_key,
            aws_secret_access_key=self.server.secret_key, verify=self.ca,
            config=botocore.config.Config(s3={"addressing_style": "path"},
                                          retries={"max_attempts": 1}))
        sent = []
        s3.meta.events.register("before-send.s3.PutObject",
                                lambda request, **_: sent.append(dict(request.headers)))
        s3.create_bucket(Bucket="secure")
        body = os.urandom(MIB) * 20
        s3.put_object(Bucket="secure", Key="twenty", Body=body)
        headers = {name.lower(): value.decode() if isinstance(value, bytes) else value
                   for name, value in sent[-1].items()}
        self.assertEqual(headers["x-amz-content-sha256"], "STREAMING-UNSIGNED-PAYLOAD-TRAILER")
        self.assertEqual(headers["x-amz-trailer"], "x-amz-checksum-crc32")
        got = s3.get_object(Bucket="secure", Key="twenty")
        self.assertEqual(got["Body"].read(), body)

    def test_a_policy_denying_insecure_transport_serves_the_tls_listener_only(self):
        make = lambda endpoint, **extra: session().client(
            "s3", region_name=REGIONS[0], endpoint_url=endpoint,
            aws_access_key_id=self.server.access_key,
            aws_secret_access_key=self.server.secret_key,
            config=botocore.config.Config(s3={"addressing_style": "path"},
                                          retries={"max_attempts": 1}), **extra)
        secure = make(f"https://localhost:{self.tls_port}", verify=self.ca)
        plain = make(self.server.endpoint)
        secure.create_bucket(Bucket="tls-only")
        secure.put_object(Bucket="tls-only", Key="k", Body=b"x")
        secure.put_bucket_policy(Bucket="tls-only", Policy=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Deny", "Principal": "*", "Action": "s3:*",
                "Resource": ["arn:aws:s3:::tls-only", "arn:aws:s3:::tls-only/*"],
                "Condition": {"Bool": {"aws:SecureTransport": "false"}}}]}))
        self.assertEqual(secure.get_object(Bucket="tls-only", Key="k")["Body"].read(), b"x")
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            plain.get_object(Bucket="tls-only", Key="k")
        self.assertEqual(caught.exception.response["Error"]["Code"], "AccessDenied")


if __name__ == "__main__":
    unittest.main()
