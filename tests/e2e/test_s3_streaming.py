"""Object transfers on the streaming road, driven by the AWS CLI, boto3, curl and raw sockets:
large bodies in one request with bounded server memory, HTTP/2, ranged downloads, copies,
aws-chunked bodies (signed, unsigned with trailers), the transfer permits and the refusals
answered before a body is read."""

import base64
import filecmp
import hashlib
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import zlib

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import ADDRESS_SANITIZED, BUILD_DIR, REGIONS, SOURCE_DIR, ServerTestCase, session
from stream_support import (MIB, make_file, peak_memory_kib, presigned_target, raw_head,
                            read_status)
import warm_cli

CHUNK_SIGNER = os.path.join(BUILD_DIR, "drivers", "chunk_signer")


def enforced_iam():
    with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
        settings = json.load(shipped)["iam"]
    settings["enforcement"] = "all"
    return settings


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def signed_length(size, chunk_size, trailers, trailer_signed):
    """The wire length of a chunk-signed aws-chunked body."""
    signature = len(";chunk-signature=") + 64 + 2
    length = 0
    for at in range(0, size, chunk_size):
        piece = min(chunk_size, size - at)
        length += len("%x" % piece) + signature + piece + 2
    length += 1 + signature
    length += sum(len(name) + 1 + len(value) + 2 for name, value in trailers)
    if trailer_signed:
        length += len("x-amz-trailer-signature:") + 64 + 2
    return length + 2


class StreamingSigner(botocore.auth.S3SigV4Auth):
    """SigV4 over the head only, the payload declared as `payload` (an aws-chunked form)."""

    def __init__(self, credentials, payload):
        super().__init__(credentials, "s3", REGIONS[0])
        self.declared = payload

    def payload(self, request):
        return self.declared


class StreamedTransfersTest(ServerTestCase):
    server_config = {"iam": enforced_iam()}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.work = tempfile.mkdtemp(prefix="quoravin-stream-")
        cls.s3 = cls.server.client("s3", s3={"addressing_style": "path"},
                                   signature_version="s3v4", read_timeout=300)
        cls.s3.create_bucket(Bucket="streams")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        super().tearDownClass()

    def cli(self, *arguments):
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGIONS[0],
                   AWS_CONFIG_FILE=os.devnull, AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, *arguments],
                            env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def refusal(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        error = caught.exception.response
        return error["ResponseMetadata"]["HTTPStatusCode"], error["Error"]["Code"]

    def absent(self, key):
        self.assertEqual(self.refusal(lambda: self.s3.head_object(Bucket="streams", Key=key))[0],
                         404)

    # -- large bodies -------------------------------------------------------------------------

    def test_a_300_mib_object_moves_in_one_request_with_bounded_memory(self):
        big = make_file(os.path.join(self.work, "big"), 300 * MIB)
        before = peak_memory_kib(self.server.process.pid)
        put = json.loads(self.cli("s3api", "put-object", "--bucket", "streams", "--key", "big",
                                  "--body", big))
        self.assertEqual(put["ETag"], '"' + md5_of(big) + '"')
        fetched = os.path.join(self.work, "fetched")
        self.cli("s3api", "get-object", "--bucket", "streams", "--key", "big", fetched)
        self.assertEqual(md5_of(fetched), md5_of(big))
        # The CLI's own download: concurrent ranged GETs.
        copied = os.path.join(self.work, "copied")
        self.cli("s3", "cp", "s3://streams/big", copied)
        self.assertTrue(filecmp.cmp(big, copied, shallow=False))
        # A server-side copy of the same size streams too.
        result = self.s3.copy_object(Bucket="streams", Key="big-copy", CopySource="streams/big")
        self.assertEqual(result["CopyObjectResult"]["ETag"], put["ETag"])
        self.assertEqual(result["VersionId"], "null")
        self.assertEqual(self.s3.head_object(Bucket="streams", Key="big-copy")["ContentLength"],
                         300 * MIB)
        grown = peak_memory_kib(self.server.process.pid) - before
        if not ADDRESS_SANITIZED:
            self.assertLess(grown, 64 * 1024, f"peak memory grew by {grown} KiB")
        for name in ("big", "fetched", "copied"):
            os.remove(os.path.join(self.work, name))

    def test_http2_prior_knowledge_puts_and_gets_100_mib(self):
        body = make_file(os.path.join(self.work, "h2"), 100 * MIB, seed=b"h2")
        out = os.path.join(self.work, "h2.out")
        put = self.s3.generate_presigned_url("put_object",
                                             Params={"Bucket": "streams", "Key": "h2"})
        get = self.s3.generate_presigned_url("get_object",
                                             Params={"Bucket": "streams", "Key": "h2"})
        for arguments in (["-T", body, "-o", os.devnull, put], ["-o", out, get]):
            done = subprocess.run(["curl", "-sS", "--http2-prior-knowledge", "-w",
                                   "%{http_code} %{http_version}", *arguments],
                                  capture_output=True, text=True, timeout=300)
            self.assertEqual(done.stdout, "200 2", done.stderr)
        self.assertTrue(filecmp.cmp(body, out, shallow=False))
        os.remove(body)
        os.remove(out)

    # -- copies -------------------------------------------------------------------------------

    def test_copies_of_small_objects(self):
        data = os.urandom(1024)
        self.s3.put_object(Bucket="streams", Key="one-kib", Body=data, Metadata={"a": "1"})
        result = self.s3.copy_object(Bucket="streams", Key="one-kib-copy",
                                     CopySource="/streams/one-kib")
        self.assertEqual(result["VersionId"], "null")
        copy = self.s3.get_object(Bucket="streams", Key="one-kib-copy")
        self.assertEqual(copy["Body"].read(), data)
        self.assertEqual(copy["Metadata"], {"a": "1"})
        self.assertEqual(self.refusal(lambda: self.s3.copy_object(
            Bucket="streams", Key="one-kib", CopySource="streams/one-kib")),
            (400, "InvalidRequest"))
        self.s3.copy_object(Bucket="streams", Key="one-kib", CopySource="streams/one-kib",
                            MetadataDirective="REPLACE", Metadata={"b": "2"},
                            ContentType="text/plain")
        replaced = self.s3.head_object(Bucket="streams", Key="one-kib")
        self.assertEqual(replaced["Metadata"], {"b": "2"})
        self.assertEqual(replaced["ContentType"], "text/plain")
        self.assertEqual(self.refusal(lambda: self.s3.copy_object(
            Bucket="streams", Key="x", CopySource="streams/one-kib",
            CopySourceIfMatch='"nothing"')), (412, "PreconditionFailed"))

    def test_a_copy_needs_read_access_to_its_source(self):
        iam = self.server.client("iam")
        iam.create_user(UserName="copier")
        iam.put_user_policy(UserName="copier", PolicyName="write-only", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": "s3:PutObject",
                           "Resource": "arn:aws:s3:::streams/*"}]}))
        key = iam.create_access_key(UserName="copier")["AccessKey"]
        self.s3.put_object(Bucket="streams", Key="secret", Body=b"not for copying")
        copier = session().client(
            "s3", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(s3={"addressing_style": "path"},
                                          retries={"max_attempts": 1}))
        copier.put_object(Bucket="streams", Key="allowed", Body=b"writes pass")
        self.assertEqual(self.refusal(lambda: copier.copy_object(
            Bucket="streams", Key="stolen", CopySource="streams/secret")), (403, "AccessDenied"))
        self.absent("stolen")

    # -- aws-chunked --------------------------------------------------------------------------

    def signed_chunked(self, key, payload, query="", declared="STREAMING-AWS4-HMAC-SHA256-PAYLOAD",
                       trailers=(), alter_chunk=-1, chunk_size=65536, unsigned_body=None):
        """Sends `payload` as an aws-chunked PUT whose head botocore signs for `declared`; the
        chunk signatures come from the server's own signing chain (the chunk_signer driver),
        or `unsigned_body` is sent as it is. Returns (status, reply body)."""
        trailer_signed = declared == "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER"
        headers = {"content-encoding": "aws-chunked",
                   "x-amz-decoded-content-length": str(len(payload))}
        if trailers:
            headers["x-amz-trailer"] = ",".join(name for name, _ in trailers)
        headers["content-length"] = str(
            len(unsigned_body) if unsigned_body is not None
            else signed_length(len(payload), chunk_size, trailers, trailer_signed))
        path = f"/streams/{key}" + (f"?{query}" if query else "")
        request = botocore.awsrequest.AWSRequest(method="PUT", url=self.server.endpoint + path,
                                                 headers=headers)
        StreamingSigner(botocore.credentials.Credentials(self.server.access_key,
                                                         self.server.secret_key),
                        declared).add_auth(request)
        signed_headers = dict(request.prepare().headers)
        body = unsigned_body
        if body is None:
            job = {"secret": self.server.secret_key, "method": "PUT", "path": path,
                   "headers": [[name, value] for name, value in signed_headers.items()],
                   "payload_hex": payload.hex(), "chunk_size": chunk_size,
                   "trailers": [list(pair) for pair in trailers],
                   "trailer_signed": trailer_signed, "alter_chunk": alter_chunk}
            done = subprocess.run([CHUNK_SIGNER], input=json.dumps(job), capture_output=True,
                                  text=True, timeout=60, check=True)
            body = bytes.fromhex(json.loads(done.stdout)["body_hex"])
            self.assertEqual(len(body), int(headers["content-length"]))
        status, _, reply = self.server.request("PUT", path, body=body, headers=signed_headers,
                                               timeout=60)
        return status, reply

    def test_chunk_signed_bodies(self):
        payload = os.urandom(200 * 1024 + 7)
        crc = base64.b64encode(zlib.crc32(payload).to_bytes(4, "big")).decode()
        status, reply = self.signed_chunked("signed", payload)
        self.assertEqual(status, 200, reply)
        self.assertEqual(self.s3.get_object(Bucket="streams", Key="signed")["Body"].read(),
                         payload)
        status, reply = self.signed_chunked(
            "signed-trailer", payload, declared="STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER",
            trailers=[("x-amz-checksum-crc32", crc)])
        self.assertEqual(status, 200, reply)
        self.assertEqual(self.s3.get_object(Bucket="streams", Key="signed-trailer")["Body"].read(),
                         payload)
        status, reply = self.signed_chunked("forged", payload, alter_chunk=1)
        self.assertEqual(status, 403, reply)
        self.assertIn(b"Streaming chunk signature does not match", reply)
        self.absent("forged")

    def test_a_chunk_signed_body_of_a_buffered_request_is_verified_and_decoded(self):
        self.s3.put_object(Bucket="streams", Key="tagged", Body=b"x")
        tagging = (b'<Tagging><TagSet><Tag><Key>k</Key><Value>v</Value></Tag></TagSet>'
                   b'</Tagging>')
        status, reply = self.signed_chunked("tagged", tagging, query="tagging")
        self.assertEqual(status, 200, reply)
        self.assertEqual(self.s3.get_object_tagging(Bucket="streams", Key="tagged")["TagSet"],
                         [{"Key": "k", "Value": "v"}])
        status, reply = self.signed_chunked("tagged", tagging, query="tagging", alter_chunk=0)
        self.assertEqual(status, 403, reply)

    def test_an_unsigned_trailer_checksum_is_verified(self):
        payload = os.urandom(70000)
        crc = base64.b64encode(zlib.crc32(payload).to_bytes(4, "big")).decode()
        wrong = base64.b64encode((zlib.crc32(payload) ^ 1).to_bytes(4, "big")).decode()
        for key, value, expected in (("trailer-good", crc, 200), ("trailer-bad", wrong, 400)):
            body = (b"%x\r\n" % len(payload) + payload + b"\r\n0\r\n" +
                    f"x-amz-checksum-crc32:{value}\r\n\r\n".encode())
            status, reply = self.signed_chunked(
                key, payload, declared="STREAMING-UNSIGNED-PAYLOAD-TRAILER",
                trailers=[("x-amz-checksum-crc32", value)], unsigned_body=body)
            self.assertEqual(status, expected, reply)
        self.assertIn(b"BadDigest", reply)
        self.absent("trailer-bad")
        # More bytes than the declared decoded length.
        status, reply = self.signed_chunked("overlong", b"abc",
                                            declared="STREAMING-UNSIGNED-PAYLOAD-TRAILER",
                                            unsigned_body=b"5\r\nabcde\r\n0\r\n\r\n")
        self.assertEqual(status, 400, reply)
        self.assertIn(b"IncompleteBody", reply)
        self.absent("overlong")
        self.assertEqual(self.s3.get_object(Bucket="streams", Key="trailer-good")["Body"].read(),
                         payload)

    # -- limits -------------------------------------------------------------------------------

    def raw(self, method, key, headers, body=b"", operation="put_object", signer=None):
        """A presigned request on a raw socket, signed by `signer` (the root's client unless
        given); returns the open socket."""
        sock = self.server.connect(timeout=30)
        target = presigned_target(signer or self.s3, operation, "streams", key)
        sock.sendall(raw_head(method, target, self.server.port, headers) + body)
        return sock

    def streams_user(self, name):
        """A client of a new IAM user allowed every S3 action on the bucket "streams"."""
        iam = self.server.client("iam")
        iam.create_user(UserName=name)
        iam.put_user_policy(UserName=name, PolicyName="streams", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": "s3:*",
                           "Resource": ["arn:aws:s3:::streams", "arn:aws:s3:::streams/*"]}]}))
        key = iam.create_access_key(UserName=name)["AccessKey"]
        return session().client(
            "s3", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                          s3={"addressing_style": "path"},
                                          signature_version="s3v4"))

    def test_large_uploads_share_sixteen_permits(self):
        # One caller holds at most twelve: the root and two users take the sixteen.
        first, second, third = (self.streams_user(f"streamer-{n}") for n in range(3))
        signers = [self.s3] * 12 + [first] * 2 + [second] * 2
        holders = []
        try:
            for index, signer in enumerate(signers):
                sock = self.raw("PUT", f"held-{index}", {"Content-Length": str(2 * MIB),
                                                         "Expect": "100-continue"}, signer=signer)
                # "100 Continue" comes once the upload holds its permit and reads.
                self.assertEqual(read_status(sock)[0], "HTTP/1.1 100 Continue")
                sock.sendall(b"x" * 65536)
                holders.append(sock)
            self.assertEqual(self.refusal(lambda: third.put_object(
                Bucket="streams", Key="seventeenth", Body=b"y" * (2 * MIB))), (503, "SlowDown"))
            self.s3.put_object(Bucket="streams", Key="small", Body=b"s" * 4096)
            holders.pop().close()
            deadline = time.monotonic() + 10
            while True:
                try:
                    third.put_object(Bucket="streams", Key="seventeenth", Body=b"y" * (2 * MIB))
                    break
                except botocore.exceptions.ClientError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.1)
        finally:
            for sock in holders:
                sock.close()
        for index in range(16):
            self.absent(f"held-{index}")

    def test_refusals_come_before_the_body(self):
        cases = [
            ("no length", {}, b"", "HTTP/1.1 411", b"MissingContentLength"),
            ("aws-chunked without its decoded length",
             {"Content-Encoding": "aws-chunked", "Content-Length": "15"},
             b"3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 411", b"MissingContentLength"),
            ("above 5 GiB", {"Content-Length": str(5 * 1024 * MIB + 1),
                             "Expect": "100-continue"}, b"", "HTTP/1.1 413", b"EntityTooLarge"),
        ]
        for name, headers, body, status, code in cases:
            with self.subTest(name):
                sock = self.raw("PUT", "refused", headers, body)
                try:
                    line, head, rest = read_status(sock)
                    self.assertTrue(line.startswith(status), line)
                    deadline = time.monotonic() + 10
                    while code not in rest and time.monotonic() < deadline:
                        more = sock.recv(65536)
                        if not more:
                            break
                        rest += more
                    self.assertIn(code, rest)
                finally:
                    sock.close()
        self.absent("refused")


if __name__ == "__main__":
    unittest.main()
