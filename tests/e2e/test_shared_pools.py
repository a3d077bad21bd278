"""No client holds a shared pool: the body budget, the connection slots, the large-transfer
permits and the POST-form permits are held only while data flows at a useful rate. Each test
runs an attack that used to hold a pool for as long as a body could take (hours at 1.1 KiB/s),
scaled down by shortening the grace and the window of the minimum rate, and checks that
another client's calls are answered within a second while the attack runs, and that the
attack's own requests lose their shares."""

import json
import select
import socket
import threading
import time
import unittest
import urllib.request
import uuid

import botocore.config
import botocore.exceptions

from harness import REGIONS, Server, ServerTestCase, session
from stream_support import MIB, presigned_target, raw_head, read_status
from test_s3_streaming import enforced_iam
from test_serving_limits import read_until_closed

# What a slow client sends every step: 1.1 KiB a second.
TRICKLE = 110
STEP = 0.1
# Shares are lost 1.5 s into a stall with these settings (the default is 6 s).
SHORT_FLOOR = {"QUORAVIN_FLOW_GRACE_MS": "500", "QUORAVIN_FLOW_WINDOW_MS": "1000"}
# How long each attack runs while the other client calls.
ATTACK_SECONDS = 4
# How long an answer may take while an attack runs.
PROMPT = 1.0


class Trickle:
    """Sends TRICKLE bytes every STEP to each socket until stopped; a socket the server has
    answered or closed is left alone (the answer stays to be read). Stopping also closes the
    sockets."""

    def __init__(self, sockets):
        self.sockets = list(sockets)
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopped.set()
        self.thread.join(timeout=10)
        for sock in self.sockets:
            sock.close()

    def _run(self):
        live = list(self.sockets)
        while live and not self.stopped.wait(STEP):
            answered, _, _ = select.select(live, [], [], 0)
            for sock in answered:
                live.remove(sock)
            for sock in list(live):
                try:
                    sock.sendall(b"a" * TRICKLE)
                except OSError:
                    live.remove(sock)

    def replies(self):
        """What the server answered on each socket before closing it (read until closed)."""
        return [read_until_closed(sock, timeout=30) for sock in self.sockets]


class Attack:
    def assert_prompt(self, call, name, prompt=PROMPT):
        started = time.monotonic()
        result = call()
        taken = time.monotonic() - started
        if prompt is not None:
            self.assertLess(taken, prompt, f"{name} took {taken:.2f} s while the attack ran")
        return result

    def while_attack_runs(self, calls, seconds=ATTACK_SECONDS, prompt=PROMPT):
        """Makes every call of `calls` (name -> function) again and again for `seconds`, each
        answered within `prompt` seconds (when one is given)."""
        deadline = time.monotonic() + seconds
        rounds = 0
        while time.monotonic() < deadline or rounds == 0:
            for name, call in calls.items():
                self.assert_prompt(call, name, prompt)
            rounds += 1
            time.sleep(0.2)

    def assert_shed(self, replies, message=b"SlowDown"):
        for reply in replies:
            self.assertTrue(reply.startswith(b"HTTP/1.1 503 "), reply[:300])
            self.assertIn(message, reply)


class BodyBudget(Attack, ServerTestCase):
    """Finding: two unauthenticated connections declaring 256 MiB bodies and sending 1.1 KiB/s
    took the whole 512 MiB budget, and the root's IAM and SQS calls got 503 SlowDown."""

    server_env = SHORT_FLOOR

    def test_declared_lengths_hold_nothing_and_slow_bodies_let_go(self):
        iam = self.server.client("iam")
        sqs = self.server.client("sqs")
        sqs.create_queue(QueueName="during-attack")
        attackers = []
        for _ in range(2):
            sock = self.server.connect()
            sock.sendall(raw_head("POST", "/held", self.server.port, {
                "Content-Type": "application/x-www-form-urlencoded",
                "Content-Length": str(256 * MIB)}))
            attackers.append(sock)
        with Trickle(attackers) as attack:
            self.while_attack_runs({
                "ListUsers": iam.list_users,
                "SendMessage": lambda: sqs.send_message(
                    QueueUrl=sqs.get_queue_url(QueueName="during-attack")["QueueUrl"],
                    MessageBody="x" * 1024)})
            self.assert_shed(attack.replies(), b"<Code>SlowDown</Code>")


class ConnectionSlots(Attack, unittest.TestCase):
    """Finding: 2,048 slow bodies took every connection slot and "/_quoravin/health" went
    unanswered. Scaled to a bound of 32 connections, four of them the reserve."""

    BOUND = 32

    def setUp(self):
        # The body budget's own floor would shed these bodies first: the bound alone is tried.
        self.server = Server(env={**SHORT_FLOOR, "QUORAVIN_HTTP_MAX_CONNECTIONS": str(self.BOUND),
                                  "QUORAVIN_BODY_MEMORY_MIN_RATE": "1"}).start()
        self.addCleanup(self.server.close)

    def test_health_and_verified_calls_find_a_slot_and_slow_bodies_go_first(self):
        s3 = self.server.client("s3")
        iam = self.server.client("iam")
        attackers = []
        for _ in range(self.BOUND):
            sock = self.server.connect(timeout=30)
            sock.sendall(raw_head("POST", "/held", self.server.port, {
                "Content-Type": "application/x-www-form-urlencoded", "Content-Length": str(MIB),
                "Expect": "100-continue"}))
            # Its body is being read ("100 Continue"), or it was turned away from the reserve.
            self.assertIn(read_status(sock)[0],
                          ("HTTP/1.1 100 Continue", "HTTP/1.1 503 Service Unavailable"))
            attackers.append(sock)
        with Trickle(attackers):
            self.while_attack_runs({
                "health": lambda: self.assertEqual(
                    self.server.request("GET", "/_quoravin/health")[0], 200),
                "ListBuckets": s3.list_buckets,
                "ListUsers": iam.list_users})
            # The attack's bodies are slow by now. Connections that wait quietly for their
            # first request fill the bound: each newcomer closes a slow body, not one of them
            # (there are more slow bodies than newcomers).
            quiet = []
            try:
                for _ in range(self.BOUND - 4):
                    quiet.append(self.server.connect())
                    status = self.assert_prompt(
                        lambda: self.server.request("GET", "/_quoravin/health")[0], "health")
                    self.assertEqual(status, 200)
                for sock in quiet:
                    sock.settimeout(0.05)
                    with self.assertRaises(socket.timeout, msg="a quiet connection was closed"):
                        sock.recv(1)
            finally:
                for sock in quiet:
                    sock.close()


def user_with_own_bucket(server, name, enforcement=None):
    """An IAM user allowed s3:* on the bucket named after her, which is made, and her S3
    client (path-style, no retries)."""
    server.client("s3").create_bucket(Bucket=f"{name}-bucket")
    iam = server.client("iam")
    iam.create_user(UserName=name)
    iam.put_user_policy(UserName=name, PolicyName="own-bucket", PolicyDocument=json.dumps({
        "Version": "2012-10-17",
        "Statement": [{"Effect": "Allow", "Action": "s3:*",
                       "Resource": [f"arn:aws:s3:::{name}-bucket",
                                    f"arn:aws:s3:::{name}-bucket/*"]}]}))
    key = iam.create_access_key(UserName=name)["AccessKey"]
    return session().client(
        "s3", region_name=REGIONS[0], endpoint_url=server.endpoint,
        aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
        config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                      s3={"addressing_style": "path"},
                                      signature_version="s3v4"))


def read_body(sock, head, rest):
    """The body of a reply whose head (with a content-length) was read, `rest` following it."""
    length = next(int(line.split(":", 1)[1]) for line in head.split("\r\n")[1:]
                  if line.lower().startswith("content-length:"))
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return rest


class PermitShare:
    """What one caller's large transfers get of the 16 permits: the 12 open to all."""

    PERMITS = 16
    SHARE = 12

    def begin_transfers(self, head_of):
        """Opens PERMITS transfers whose heads come from head_of(index); returns the sockets of
        those the server began and the bodies of the 503 replies to the others."""
        held, refused = [], []
        for index in range(self.PERMITS):
            sock = self.server.connect(timeout=30)
            sock.sendall(head_of(index))
            status, head, rest = read_status(sock)
            if status.startswith("HTTP/1.1 503 "):
                refused.append(read_body(sock, head, rest))
                sock.close()
            else:
                held.append(sock)
        return held, refused

    def assert_share(self, held, refused):
        """One caller's transfers got SHARE permits; the rest were refused with "SlowDown"."""
        self.assertEqual(len(held), self.SHARE)
        for body in refused:
            self.assertIn(b"<Code>SlowDown</Code>", body)

    def open_transfers(self, head_of):
        held, refused = self.begin_transfers(head_of)
        self.assert_share(held, refused)
        return held


class TransferPermits(PermitShare, Attack, ServerTestCase):
    """Finding: 16 slow uploads by a user allowed only her own bucket took all 16 large-transfer
    permits, and every PUT or GET over 1 MiB, the root's included, got 503; unread GETs did the
    same for 60 s. The grace is long enough to see the attack hold the permits first."""

    server_config = {"iam": enforced_iam()}
    server_env = {"QUORAVIN_FLOW_GRACE_MS": "3000", "QUORAVIN_FLOW_WINDOW_MS": "1000"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s3 = cls.server.client("s3", s3={"addressing_style": "path"})
        cls.s3.create_bucket(Bucket="root-bucket")
        cls.alice = user_with_own_bucket(cls.server, "alice")
        cls.alice.put_object(Bucket="alice-bucket", Key="big", Body=b"b" * (8 * MIB))
        cls.root_object = b"r" * (2 * MIB)

    def root_calls(self):
        return {
            "PutObject": lambda: self.s3.put_object(Bucket="root-bucket", Key="mine",
                                                    Body=self.root_object),
            "GetObject": lambda: self.assertEqual(
                self.s3.get_object(Bucket="root-bucket", Key="mine")["Body"].read(),
                self.root_object)}

    def assert_held_then_let_go(self):
        """The attacker's own large PUT is turned away while her transfers hold her share of
        the permits, then served once they fell below the floor."""

        def put():
            self.alice.put_object(Bucket="alice-bucket", Key="after", Body=self.root_object)

        with self.assertRaises(botocore.exceptions.ClientError) as refused:
            put()
        self.assertEqual(refused.exception.response["Error"]["Code"], "SlowDown")
        deadline = time.monotonic() + 30
        while True:
            try:
                put()
                return
            except botocore.exceptions.ClientError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def alice_head(self, method, key, headers):
        target = presigned_target(self.alice, "put_object" if method == "PUT" else "get_object",
                                  "alice-bucket", key)
        return raw_head(method, target, self.server.port, headers)

    def test_slow_uploads_lose_their_permits(self):
        # "100 Continue" comes once the upload holds its permit and reads.
        uploads = self.open_transfers(lambda index: self.alice_head("PUT", f"slow-{index}", {
            "Content-Length": str(2 * MIB), "Expect": "100-continue"}))
        with Trickle(uploads) as attack:
            self.assert_held_then_let_go()
            self.while_attack_runs(self.root_calls(), seconds=2)
            self.assert_shed(attack.replies(), b"Transfer concurrency limit reached; retry")
        for index in range(self.PERMITS):
            with self.assertRaises(botocore.exceptions.ClientError):
                self.alice.head_object(Bucket="alice-bucket", Key=f"slow-{index}")

    def test_unread_downloads_lose_their_permits(self):
        def download():
            sock = socket.socket()
            # A small window: the reply stops at the server's send buffer.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.settimeout(30)
            sock.connect(("127.0.0.1", self.server.port))
            return sock

        downloads = []
        try:
            for index in range(self.PERMITS):
                sock = download()
                sock.sendall(self.alice_head("GET", "big", {}))
                status, _, _ = read_status(sock)
                if status == "HTTP/1.1 200 OK":
                    downloads.append(sock)
                else:
                    # Past her share a download is refused before it begins.
                    self.assertEqual(status, "HTTP/1.1 503 Service Unavailable")
                    sock.close()
            self.assertEqual(len(downloads), self.SHARE)
            self.assert_held_then_let_go()
            self.while_attack_runs(self.root_calls(), seconds=2)
            # Cut short: the connection closed before the 8 MiB were sent.
            for sock in downloads:
                self.assertLess(len(read_until_closed(sock)), 8 * MIB)
        finally:
            for sock in downloads:
                sock.close()


class TransferShare(PermitShare, Attack):
    """Finding: 16 uploads by one IAM user declaring 100 MiB and sent just above the minimum
    rate took all 16 large-transfer permits, the 4 kept for verified callers included, and the
    root's 2 MiB PUT and 3 MiB GET got 503 SlowDown. Scaled down: the minimum rate is 256 bytes
    a second and the uploads come at 1.1 KiB a second, so the floor never sheds them."""

    server_env = {"QUORAVIN_S3_TRANSFER_MIN_RATE": "256"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s3 = cls.server.client("s3", s3={"addressing_style": "path"})
        cls.s3.create_bucket(Bucket="root-bucket")
        cls.s3.put_object(Bucket="root-bucket", Key="read", Body=b"g" * (3 * MIB))
        cls.mallory = user_with_own_bucket(cls.server, "mallory")

    def test_one_callers_uploads_leave_the_root_its_transfers(self):
        def head(index):
            target = presigned_target(self.mallory, "put_object", "mallory-bucket", f"t-{index}")
            return raw_head("PUT", target, self.server.port,
                            {"Content-Length": str(100 * MIB), "Expect": "100-continue"})

        uploads, refused = self.begin_transfers(head)
        written = b"w" * (2 * MIB)
        with Trickle(uploads):
            # A transfer permit is given or refused at once, never waited for: the root's
            # transfers succeeding while every upload still holds its permit (checked below)
            # shows the share. How long they take to move their megabytes is the machine's.
            self.while_attack_runs({
                "PutObject": lambda: self.s3.put_object(Bucket="root-bucket", Key="written",
                                                        Body=written),
                "GetObject": lambda: self.assertEqual(
                    len(self.s3.get_object(Bucket="root-bucket", Key="read")["Body"].read()),
                    3 * MIB)}, prompt=None)
            # The uploads kept their permits all along: none was answered.
            answered, _, _ = select.select(uploads, [], [], 0)
            self.assertEqual(answered, [])
        self.assert_share(uploads, refused)
        self.assertEqual(self.s3.get_object(Bucket="root-bucket", Key="written")["Body"].read(),
                         written)


class TransferShareRecorded(TransferShare, ServerTestCase):
    """IAM as shipped: the user's calls are verified and recorded, not enforced."""


class TransferShareEnforced(TransferShare, ServerTestCase):
    server_config = {"iam": enforced_iam()}


def multipart(fields, content):
    boundary = uuid.uuid4().hex
    parts = []
    for name, value in fields.items():
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'
                     f"{value}\r\n".encode())
    parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="file"; '
                 f'filename="f.txt"\r\n\r\n'.encode() + content + b"\r\n")
    parts.append(f"--{boundary}--\r\n".encode())
    return f"multipart/form-data; boundary={boundary}", b"".join(parts)


class PostForms(Attack, ServerTestCase):
    """Finding: two connections without credentials held both POST-form permits, and everyone's
    presigned POST got 503."""

    server_env = SHORT_FLOOR

    def test_forms_still_on_their_way_hold_no_permit(self):
        s3 = self.server.client("s3", s3={"addressing_style": "path"}, signature_version="s3v4")
        s3.create_bucket(Bucket="forms")
        attackers = []
        for _ in range(2):
            sock = self.server.connect()
            sock.sendall(b"POST /forms HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Content-Type: multipart/form-data; boundary=x\r\n"
                         b"Content-Length: 1000000\r\nExpect: 100-continue\r\n\r\n")
            self.assertTrue(sock.recv(1024).startswith(b"HTTP/1.1 100"))
            attackers.append(sock)

        def presigned_post():
            post = s3.generate_presigned_post("forms", "posted.txt", ExpiresIn=600)
            content_type, body = multipart(post["fields"], b"posted")
            request = urllib.request.Request(post["url"], data=body, method="POST",
                                             headers={"Content-Type": content_type})
            with urllib.request.urlopen(request, timeout=10) as reply:
                self.assertEqual(reply.status, 204)

        with Trickle(attackers) as attack:
            self.while_attack_runs({"presigned POST": presigned_post})
            self.assert_shed(attack.replies(), b"<Code>SlowDown</Code>")
        self.assertEqual(s3.get_object(Bucket="forms", Key="posted.txt")["Body"].read(),
                         b"posted")


if __name__ == "__main__":
    unittest.main()
