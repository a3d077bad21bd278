"""The S3 Control API through its real clients: the account public access block with the AWS CLI
and boto3, which reach the server as their HTTP proxy (botocore puts the account id before the
endpoint's host), its four switches acting on S3 requests (anonymous ones by curl), the final
answer of an Outposts bucket operation on a plain name, bad input, the decision under the
enforcement mode "all", and the state across a restart and a SIGKILL amid concurrent changes."""

import json
import socket
import subprocess
import threading
import time
import unittest
import uuid

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import (ACCOUNT_ID, REGIONS, ServerTestCase, class_server, close_class_server,
                     read_reply, session)
from iam_cli import CliError, aws_cli
from test_authorization import iam_settings

NAMESPACE = "http://awss3control.amazonaws.com/doc/2018-08-20/"
BLOCK_PATH = "/v20180820/configuration/publicAccessBlock"
SWITCHES = ("BlockPublicAcls", "IgnorePublicAcls", "BlockPublicPolicy", "RestrictPublicBuckets")


def proxied_cli(server, *arguments):
    """The parsed JSON reply of a root's AWS CLI call through the server as HTTP proxy;
    CliError on failure."""
    env = {"HTTP_PROXY": server.endpoint, "NO_PROXY": "", "http_proxy": server.endpoint,
           "no_proxy": ""}
    return aws_cli(server.endpoint, server.access_key, server.secret_key, *arguments, env=env)


def control_client(server, key=None):
    """boto3's S3 Control client through the server as HTTP proxy."""
    if key is None:
        return server.client("s3control", proxies={"http": server.endpoint})
    return session().client(
        "s3control", region_name=REGIONS[0], endpoint_url=server.endpoint,
        aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
        config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                      proxies={"http": server.endpoint}))


def block_xml(members):
    inner = "".join(f"<{name}>{value}</{name}>" for name, value in members)
    return (f'<PublicAccessBlockConfiguration xmlns="{NAMESPACE}">{inner}'
            "</PublicAccessBlockConfiguration>").encode()


def signed(server, method, path, body=b"", headers=None, service="s3"):
    """(status, body) of a root-signed request sent as given, past botocore's own checks."""
    request = botocore.awsrequest.AWSRequest(method=method, url=server.endpoint + path,
                                             data=body, headers=headers or {})
    credentials = botocore.credentials.Credentials(server.access_key, server.secret_key)
    botocore.auth.SigV4Auth(credentials, service, REGIONS[0]).add_auth(request)
    prepared = request.prepare()
    status, _, reply = server.request(method, path, body=body or None,
                                      headers=dict(prepared.headers.items()))
    return status, reply


def refusal(call):
    try:
        call()
    except botocore.exceptions.ClientError as error:
        response = error.response
        return (response["ResponseMetadata"]["HTTPStatusCode"], response["Error"]["Code"],
                response["Error"].get("Message", ""))
    raise AssertionError("the call succeeded")


class AccountPublicAccessBlockTest(ServerTestCase):
    """The account public access block under the shipped enforcement."""

    def setUp(self):
        self.control = control_client(self.server)
        self.addCleanup(lambda: self.control.delete_public_access_block(AccountId=ACCOUNT_ID))

    def stored(self):
        return self.control.get_public_access_block(
            AccountId=ACCOUNT_ID)["PublicAccessBlockConfiguration"]

    def test_put_get_restart_delete_with_the_cli_and_boto3(self):
        self.assertIsNone(proxied_cli(
            self.server, "s3control", "put-public-access-block", "--account-id", ACCOUNT_ID,
            "--public-access-block-configuration", "BlockPublicAcls=true"))
        expected = {name: name == "BlockPublicAcls" for name in SWITCHES}
        got = proxied_cli(self.server, "s3control", "get-public-access-block",
                          "--account-id", ACCOUNT_ID)
        self.assertEqual(got["PublicAccessBlockConfiguration"], expected)
        self.assertEqual(self.stored(), expected)

        self.server.stop()
        self.server.start()
        self.control = control_client(self.server)
        self.assertEqual(self.stored(), expected)

        for _ in range(2):
            proxied_cli(self.server, "s3control", "delete-public-access-block",
                        "--account-id", ACCOUNT_ID)
        with self.assertRaises(
                self.control.exceptions.NoSuchPublicAccessBlockConfiguration) as caught:
            self.stored()
        self.assertEqual(caught.exception.response["ResponseMetadata"]["HTTPStatusCode"], 404)

    def test_an_outposts_bucket_operation_on_a_plain_name_gets_the_final_answer(self):
        # Every S3 Control operation has its family now; the Outposts bucket operations answer a
        # plain bucket name with their own refusal.
        needs_arn = "This S3 Control operation requires an Outposts bucket ARN"
        with self.assertRaises(CliError) as caught:
            proxied_cli(self.server, "s3control", "get-bucket-versioning", "--account-id",
                        ACCOUNT_ID, "--bucket", "example")
        self.assertIn("InvalidRequest", caught.exception.stderr)
        self.assertIn(needs_arn, caught.exception.stderr)
        self.assertEqual(refusal(lambda: self.control.get_bucket_versioning(
            AccountId=ACCOUNT_ID, Bucket="example")), (400, "InvalidRequest", needs_arn))

    def test_bad_input_stores_nothing(self):
        self.control.put_public_access_block(
            AccountId=ACCOUNT_ID, PublicAccessBlockConfiguration={"IgnorePublicAcls": True})
        before = self.stored()
        account = {"x-amz-account-id": ACCOUNT_ID}
        cases = [
            ("a switch given as text", "PUT", BLOCK_PATH,
             block_xml([("BlockPublicAcls", "yes")]), account, 400),
            ("a fifth member", "PUT", BLOCK_PATH,
             block_xml([(name, "true") for name in SWITCHES] + [("BlockEverything", "true")]),
             account, 400),
            ("no configuration", "PUT", BLOCK_PATH, b"", account, 400),
            ("no account header", "PUT", BLOCK_PATH, block_xml([("BlockPublicAcls", "true")]),
             {}, 400),
            ("another account", "PUT", BLOCK_PATH, block_xml([("BlockPublicAcls", "true")]),
             {"x-amz-account-id": "111111111111"}, 403),
            ("a request of another S3 family", "GET", "/S3Outposts/ListEndpoints", b"",
             account, None),
            ("a delete for another account", "DELETE", BLOCK_PATH, b"",
             {"x-amz-account-id": "111111111111"}, 403),
        ]
        for label, method, path, body, headers, status in cases:
            with self.subTest(label):
                got, reply = signed(self.server, method, path, body, headers)
                if status is None:
                    self.assertGreaterEqual(got, 400, reply)
                else:
                    self.assertEqual(got, status, reply)
                self.assertIn(b"<Error>", reply)
                self.assertEqual(self.stored(), before)

    def test_the_switches_act_on_s3_requests(self):
        s3 = self.server.client("s3")
        bucket = "control-" + uuid.uuid4().hex[:12]
        s3.create_bucket(Bucket=bucket)
        self.addCleanup(lambda: delete_bucket(s3, bucket))
        s3.put_object(Bucket=bucket, Key="open.txt", Body=b"open to all")
        public = json.dumps({"Version": "2012-10-17", "Statement": [
            {"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
             "Resource": f"arn:aws:s3:::{bucket}/*"}]})
        s3.put_bucket_policy(Bucket=bucket, Policy=public)
        path = f"/{bucket}/open.txt"
        self.assertEqual(self.curl(path), (200, b"open to all"))
        # An absolute-form target is served as its origin form.
        self.assertEqual(self.absolute(path), (200, b"open to all"))

        self.put_block(RestrictPublicBuckets=True)
        self.assertEqual(self.curl(path)[0], 403)
        self.assertEqual(self.absolute(path)[0], 403)

        self.put_block(BlockPublicPolicy=True)
        self.assertEqual(refusal(lambda: s3.put_bucket_policy(Bucket=bucket, Policy=public)),
                         (403, "AccessDenied", "Public policies blocked by account settings"))

        self.put_block(BlockPublicAcls=True)
        self.assertEqual(refusal(lambda: s3.put_object(Bucket=bucket, Key="acl.txt", Body=b"x",
                                                       ACL="public-read"))[0], 403)

        self.control.delete_public_access_block(AccountId=ACCOUNT_ID)
        self.assertEqual(self.curl(path), (200, b"open to all"))
        s3.put_bucket_policy(Bucket=bucket, Policy=public)
        s3.put_object(Bucket=bucket, Key="acl.txt", Body=b"x", ACL="public-read")

    def put_block(self, **switches):
        self.control.put_public_access_block(AccountId=ACCOUNT_ID,
                                             PublicAccessBlockConfiguration=switches)

    def curl(self, path):
        done = subprocess.run(
            ["curl", "-s", "--noproxy", "*", "-o", "-", "-w", "\n%{http_code}",
             self.server.endpoint + path], capture_output=True, timeout=30, check=True)
        body, _, status = done.stdout.rpartition(b"\n")
        return int(status), body

    def absolute(self, path):
        """(status, body) of an anonymous GET whose target is in absolute form."""
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as sock:
            sock.sendall(f"GET {self.server.endpoint}{path} HTTP/1.1\r\nHost: elsewhere\r\n"
                         "Connection: close\r\n\r\n".encode())
            status, _, body = read_reply(sock)
        return status, body


def delete_bucket(s3, bucket):
    for item in s3.list_objects_v2(Bucket=bucket).get("Contents", []):
        s3.delete_object(Bucket=bucket, Key=item["Key"])
    s3.delete_bucket(Bucket=bucket)


class EnforcedControlTest(unittest.TestCase):
    """Under "all", the account public access block is decided by its IAM actions."""

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-s3control-", iam=iam_settings("all")):
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def test_a_reader_reads_and_may_not_change(self):
        iam = self.server.client("iam")
        iam.create_user(UserName="reader")
        iam.put_user_policy(UserName="reader", PolicyName="read", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": "s3:GetAccountPublicAccessBlock",
                 "Resource": "*"}]}))
        key = iam.create_access_key(UserName="reader")["AccessKey"]
        root, reader = control_client(self.server), control_client(self.server, key)
        root.put_public_access_block(AccountId=ACCOUNT_ID,
                                     PublicAccessBlockConfiguration={"BlockPublicPolicy": True})
        self.addCleanup(lambda: root.delete_public_access_block(AccountId=ACCOUNT_ID))

        got = reader.get_public_access_block(AccountId=ACCOUNT_ID)
        self.assertTrue(got["PublicAccessBlockConfiguration"]["BlockPublicPolicy"])
        self.assertEqual(refusal(lambda: reader.put_public_access_block(
            AccountId=ACCOUNT_ID, PublicAccessBlockConfiguration={"BlockPublicAcls": True}))[:2],
            (403, "AccessDenied"))
        self.assertEqual(refusal(lambda: reader.delete_public_access_block(
            AccountId=ACCOUNT_ID))[:2], (403, "AccessDenied"))
        self.assertEqual(root.get_public_access_block(AccountId=ACCOUNT_ID)
                         ["PublicAccessBlockConfiguration"],
                         {name: name == "BlockPublicPolicy" for name in SWITCHES})

    def test_another_account_header_is_refused(self):
        with self.assertRaises(CliError) as caught:
            proxied_cli(self.server, "s3control", "get-public-access-block",
                        "--account-id", "111111111111")
        self.assertIn("Account header does not match", caught.exception.stderr)
        self.assertEqual(refusal(lambda: control_client(self.server).put_public_access_block(
            AccountId="111111111111",
            PublicAccessBlockConfiguration={"BlockPublicAcls": True})),
            (403, "AccessDenied", "Account header does not match"))


class KilledControlTest(ServerTestCase):
    """Eight threads change the account public access block and try to tag until SIGKILL."""

    def test_every_acknowledged_change_holds(self):
        history, faults, lock, stop = [], [], threading.Condition(), threading.Event()
        missing = "arn:aws:s3:us-east-1:000000000000:accesspoint/none"

        def writer(number):
            control = control_client(self.server)
            for index in range(10_000):
                if stop.is_set():
                    return
                kind = (number + index) % 3
                value = None
                if kind != 1:
                    value = {name: bool((number + index) >> bit & 1)
                             for bit, name in enumerate(SWITCHES)}
                began = time.monotonic()
                entry = {"value": value, "began": began, "acknowledged": None}
                with lock:
                    history.append(entry)
                try:
                    if kind == 2:
                        # No record carries the ARN: refused, nothing changes.
                        entry["value"] = "unchanged"
                        try:
                            control.tag_resource(AccountId=ACCOUNT_ID, ResourceArn=missing,
                                                 Tags=[{"Key": "k", "Value": str(index)}])
                            faults.append("tagging a missing resource succeeded")
                        except botocore.exceptions.ClientError as error:
                            status = error.response["ResponseMetadata"]["HTTPStatusCode"]
                            if status != 404:
                                faults.append(f"tagging answered {status}")
                        continue
                    if value is None:
                        control.delete_public_access_block(AccountId=ACCOUNT_ID)
                    else:
                        control.put_public_access_block(AccountId=ACCOUNT_ID,
                                                        PublicAccessBlockConfiguration=value)
                except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError):
                    return
                with lock:
                    entry["acknowledged"] = time.monotonic()
                    lock.notify_all()

        threads = [threading.Thread(target=writer, args=(n,)) for n in range(8)]
        for thread in threads:
            thread.start()
        with lock:
            self.assertTrue(lock.wait_for(
                lambda: sum(1 for e in history if e["acknowledged"]) >= 400, timeout=240))
        self.server.process.kill()
        self.server.process.wait()
        stop.set()
        for thread in threads:
            thread.join(timeout=120)
        self.server.start()

        control = control_client(self.server)
        try:
            final = control.get_public_access_block(
                AccountId=ACCOUNT_ID)["PublicAccessBlockConfiguration"]
        except control.exceptions.NoSuchPublicAccessBlockConfiguration:
            final = None
        changes = [e for e in history if e["value"] != "unchanged"]
        # The state is that of a change that no acknowledged change began after the end of.
        latest_start = max(e["began"] for e in changes if e["acknowledged"])
        candidates = [e for e in changes if (e["acknowledged"] or float("inf")) >= latest_start]
        self.assertIn(final, [e["value"] for e in candidates])
        self.assertEqual(faults, [])


if __name__ == "__main__":
    unittest.main()
