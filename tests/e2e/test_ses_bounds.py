"""What no SES client can make the server take beyond its bounds, driven as real clients would
(boto3 for both interfaces, swaks and plain sockets for SMTP): captured mail fills the mailbox
up to its own bound, oldest first, and never the catalog; silent SMTP sessions, and those that
talk without sending mail, give their slots to new ones; template renders stop at the message
size; and a send is decided on the identities of its senders, each of which must be verified."""

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

import botocore.config

from harness import (ACCOUNT_ID, REGIONS, SOURCE_DIR, ServerTestCase, assert_held, error_of, poll,
                     read_line, read_to_close, resident_bytes, session)

SENDER = "a@example.test"
ENV = {"QUORAVIN_SES_VERIFY_IDENTITIES": "true", "QUORAVIN_SMTP_LISTEN": "127.0.0.1:0"}
SIMPLE = {"Subject": {"Data": "s"}, "Body": {"Text": {"Data": "b"}}}
GIVEN_WAY = b"421 Idle session closed for a new one\r\n"


def mailbox(server):
    return os.path.join(server.data_dir, "mail")


def tree_bytes(root, skip=None):
    total = 0
    for directory, names, files in os.walk(root):
        if skip and os.path.abspath(directory).startswith(os.path.abspath(skip)):
            continue
        for name in files:
            path = os.path.join(directory, name)
            if not os.path.islink(path):
                total += os.path.getsize(path)
    return total


def swaks(port, *arguments):
    if not shutil.which("swaks"):
        raise unittest.SkipTest("swaks is not installed")
    return subprocess.run(["swaks", "--server", f"127.0.0.1:{port}", *arguments],
                          capture_output=True, text=True, timeout=120)


def accepted_id(done):
    lines = [line for line in done.stdout.splitlines() if "250 Accepted " in line]
    return lines[0].split("250 Accepted ", 1)[1].strip() if lines else None


class SesMailboxBoundTest(ServerTestCase):
    # Room for about three messages of 1 MiB: each takes its MIME text and its record, which
    # holds that text once more in base64.
    server_env = dict(ENV, QUORAVIN_SES_MAILBOX_BYTES=str(8 * 1024 * 1024))

    def test_captured_mail_keeps_to_the_mailbox_bound_and_leaves_the_catalog_small(self):
        self.server.client("sesv2").create_email_identity(EmailIdentity="example.test")
        port = self.server.announced_port("SMTP")
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as body:
            body.write("\n".join(["x" * 76] * (1024 * 1024 // 77)))
        self.addCleanup(os.unlink, body.name)
        ids = []
        for number in range(8):
            done = swaks(port, "--from", SENDER, "--to", "r@example.net", "--suppress-data",
                         "--header", f"Subject: big {number}", "--body", body.name)
            self.assertEqual(done.returncode, 0, done.stdout[-2000:] + done.stderr)
            ids.append(accepted_id(done))
        self.assertLessEqual(tree_bytes(mailbox(self.server)), 8 * 1024 * 1024)
        # The oldest gave way; the newest are there whole.
        self.assertFalse(os.path.exists(os.path.join(mailbox(self.server), ids[0] + ".eml")))
        for message_id in ids[-2:]:
            with open(os.path.join(mailbox(self.server), message_id + ".eml"), "rb") as eml:
                mime = eml.read()
            self.assertIn(b"x" * 76, mime)
            with open(os.path.join(mailbox(self.server), message_id + ".json")) as record:
                self.assertEqual(base64.b64decode(json.load(record)["MimeBase64"]), mime)
        # The catalog (and everything else the server keeps) holds records, not bodies.
        self.assertLess(tree_bytes(self.server.data_dir, skip=mailbox(self.server)),
                        2 * 1024 * 1024)
        # Sending goes on everywhere, and every message still counts.
        for region in REGIONS[:2]:
            v2 = self.server.client("sesv2", region=region)
            if region != REGIONS[0]:
                v2.create_email_identity(EmailIdentity="example.test")
            v2.send_email(FromEmailAddress=SENDER, Destination={"ToAddresses": ["r@example.net"]},
                          Content={"Simple": SIMPLE})
        self.assertEqual(self.server.client("ses").get_send_statistics()["SendDataPoints"][0]
                         ["DeliveryAttempts"], 9)


class SesSmtpIdleTest(ServerTestCase):
    server_env = dict(ENV, QUORAVIN_SMTP_IDLE_TIMEOUT_MS="1000")

    def test_silent_sessions_give_their_slots_to_new_clients(self):
        self.server.client("sesv2").create_email_identity(EmailIdentity="example.test")
        port = self.server.announced_port("SMTP")
        silent = []
        for _ in range(32):
            sock = socket.create_connection(("127.0.0.1", port), timeout=30)
            self.addCleanup(sock.close)
            self.assertEqual(read_line(sock), b"220 quoravin capture SMTP\r\n")
            silent.append(sock)
        # Once they have waited past the limit, a real client gets through (before that it
        # is turned away with 421).
        done = poll(lambda: (lambda d: d if d.returncode == 0 else None)(
            swaks(port, "--from", SENDER, "--to", "r@example.net", "--body", "through")),
            deadline=60, interval=0.2)
        self.assertIsNotNone(accepted_id(done), done.stdout)
        # The session that had waited longest was the one closed for it, told why.
        silent[0].settimeout(30)
        self.assertEqual(read_to_close(silent[0]), GIVEN_WAY)


class SesSmtpChatterTest(ServerTestCase):
    server_env = dict(ENV, QUORAVIN_SMTP_IDLE_TIMEOUT_MS="1000")

    def open_sessions(self, port, opening):
        """32 sessions, each through `opening` (lines and the replies they get); a session of an
        earlier row gives its slot back once its thread has left."""
        def attempt():
            sock = socket.create_connection(("127.0.0.1", port), timeout=30)
            if read_line(sock) == b"220 quoravin capture SMTP\r\n":
                return sock
            sock.close()
            return None

        sessions = []
        for _ in range(32):
            sock = poll(attempt, deadline=30, interval=0.05)
            self.assertIsNotNone(sock)
            self.addCleanup(sock.close)
            for line, reply in opening:
                sock.sendall(line)
                got = read_line(sock)
                if got == b"250-quoravin\r\n":  # the reply's last line came apart
                    got += read_line(sock)
                self.assertEqual(got, reply, line)
            sessions.append(sock)
        return sessions

    def test_sessions_that_move_no_mail_give_their_slots_to_new_clients(self):
        # 32 sessions talk four times as often as the idle limit without sending a message:
        # NOOP, MAIL and RSET over and over, or one line of a message at a time. No mail is
        # accepted, so they are idle from their greeting: a real client gets through once the
        # limit has passed (not only when their 120 s are up), and the session that gave way
        # was told so.
        self.server.client("sesv2").create_email_identity(EmailIdentity="example.test")
        port = self.server.announced_port("SMTP")
        hello = (b"EHLO chatty.test\r\n", b"250-quoravin\r\n250 SIZE 10485760\r\n")
        mail = (b"MAIL FROM:<a@example.test>\r\n", b"250 OK\r\n")
        rows = [
            ("NOOP", [hello], [(b"NOOP\r\n", b"250 OK\r\n")]),
            ("MAIL and RSET", [hello], [mail, (b"RSET\r\n", b"250 OK\r\n")]),
            ("a line of a message", [hello, mail,
                                     (b"RCPT TO:<r@example.net>\r\n", b"250 OK\r\n"),
                                     (b"DATA\r\n", b"354 End with <CRLF>.<CRLF>\r\n")],
             [(b"x\r\n", None)]),
        ]
        for name, opening, chatter_lines in rows:
            with self.subTest(name):
                sessions = self.open_sessions(port, opening)
                stop = threading.Event()
                ended = {}

                def chatter():
                    while not stop.wait(0.25):
                        for number, sock in enumerate(sessions):
                            if number in ended:
                                continue
                            try:
                                for line, reply in chatter_lines:
                                    sock.sendall(line)
                                    if reply is None:
                                        # Nothing answers a line of a message: a word of the
                                        # server now is its farewell.
                                        sock.setblocking(False)
                                        try:
                                            got = sock.recv(4096)
                                        except BlockingIOError:
                                            continue
                                        finally:
                                            sock.setblocking(True)
                                        ended[number] = got
                                        break
                                    got = read_line(sock)
                                    if got != reply:
                                        ended[number] = got
                                        break
                            except OSError:
                                ended[number] = b""

                talking = threading.Thread(target=chatter)
                talking.start()
                try:
                    done = poll(lambda: (lambda d: d if d.returncode == 0 else None)(
                        swaks(port, "--from", SENDER, "--to", "r@example.net", "--body",
                              "through")), deadline=20, interval=0.2)
                    self.assertIsNotNone(done)
                    self.assertIsNotNone(accepted_id(done), done.stdout)
                    # The session closed for it was one of the chatty ones.
                    self.assertTrue(poll(lambda: ended, deadline=10))
                    self.assertTrue(talking.is_alive())
                finally:
                    stop.set()
                    talking.join()
                for sock in sessions:
                    sock.close()


class SesTemplateBoundsTest(ServerTestCase):
    server_env = ENV

    def test_template_limits_and_renders_that_would_pass_the_message_size(self):
        v1, v2 = self.server.client("ses"), self.server.client("sesv2")
        v2.create_email_identity(EmailIdentity="example.test")
        # 2,000 placeholders of 6,000 bytes each render 12 MB, past the 10 MB of a message.
        amplifier = "{{a}}" * 2000
        data = json.dumps({"a": "y" * 6000})
        v1.create_template(Template={"TemplateName": "amp", "SubjectPart": "s",
                                     "TextPart": amplifier})
        v2.create_email_template(TemplateName="amp2", TemplateContent={
            "Subject": "s", "Text": amplifier})
        v1.create_template(Template={"TemplateName": "small", "SubjectPart": "{{a}}",
                                     "TextPart": "t"})
        to = {"ToAddresses": ["r@example.net"]}
        big_data = json.dumps({"a": "z" * (300 * 1024)})
        too_large = ("BadRequestException", "Message exceeds SES size limit", 400)
        cases = [
            ("a 600 KB part (v1)", lambda: v1.create_template(Template={
                "TemplateName": "huge", "SubjectPart": "s", "TextPart": "t" * (600 * 1024)}),
             ("BadRequestException", "Template part exceeds 500 KB", 400)),
            ("a 600 KB part (v2)", lambda: v2.create_email_template(
                TemplateName="huge2", TemplateContent={"Subject": "s",
                                                       "Html": "h" * (600 * 1024)}),
             ("BadRequestException", "Template part exceeds 500 KB", 400)),
            ("300 KB of data", lambda: v1.test_render_template(
                TemplateName="small", TemplateData=big_data),
             ("BadRequestException", "Template data exceeds 256 KB", 400)),
            ("test render (v1)", lambda: v1.test_render_template(
                TemplateName="amp", TemplateData=data), too_large),
            ("test render (v2)", lambda: v2.test_render_email_template(
                TemplateName="amp2", TemplateData=data), too_large),
            ("templated send (v1)", lambda: v1.send_templated_email(
                Source=SENDER, Destination=to, Template="amp", TemplateData=data), too_large),
            ("templated send (v2)", lambda: v2.send_email(
                FromEmailAddress=SENDER, Destination=to, Content={"Template": {
                    "TemplateName": "amp2", "TemplateData": data}}), too_large),
            ("inline template (v2)", lambda: v2.send_email(
                FromEmailAddress=SENDER, Destination=to, Content={"Template": {
                    "TemplateContent": {"Subject": "s", "Text": amplifier},
                    "TemplateData": data}}), too_large),
        ]
        for name, call, expected in cases:
            self.assertEqual(error_of(call), expected, name)
        bulk_v1 = v1.send_bulk_templated_email(
            Source=SENDER, Template="amp", DefaultTemplateData=data,
            Destinations=[{"Destination": to}])["Status"]
        self.assertEqual([(s["Status"], s.get("Error")) for s in bulk_v1],
                         [("FAILED", "Message exceeds SES size limit")])
        bulk_v2 = v2.send_bulk_email(
            FromEmailAddress=SENDER, DefaultContent={"Template": {
                "TemplateName": "amp2", "TemplateData": data}},
            BulkEmailEntries=[{"Destination": to}])["BulkEmailEntryResults"]
        self.assertEqual([(s["Status"], s.get("Error")) for s in bulk_v2],
                         [("FAILED", "Message exceeds SES size limit")])
        # Within the bounds all of it works, and nothing refused was sent.
        rendered = v1.test_render_template(TemplateName="small", TemplateData='{"a":"hi"}')
        self.assertIn("Subject: hi", rendered["RenderedTemplate"])
        self.assertEqual(os.listdir(mailbox(self.server)), [])


class EnforcedSenders(ServerTestCase):
    """A server under enforcement "all" with the identities example.test and corp.example, and
    users whose policies a test gives (no tests of its own)."""

    server_env = ENV

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
            iam = json.load(shipped)["iam"]
        iam["enforcement"] = "all"
        cls.server_config = {"iam": iam}
        super().setUpClass()
        cls.v1 = cls.server.client("ses")
        cls.v2 = cls.server.client("sesv2")
        for identity in ("example.test", "corp.example"):
            cls.v2.create_email_identity(EmailIdentity=identity)
        cls.iam = cls.server.client("iam")

    def user(self, name, *statements):
        self.iam.create_user(UserName=name)
        self.iam.put_user_policy(UserName=name, PolicyName="ses", PolicyDocument=json.dumps(
            {"Version": "2012-10-17", "Statement": list(statements)}))
        key = self.iam.create_access_key(UserName=name)["AccessKey"]

        def client(service):
            return session().client(
                service, region_name=REGIONS[0], endpoint_url=self.server.endpoint,
                aws_access_key_id=key["AccessKeyId"],
                aws_secret_access_key=key["SecretAccessKey"],
                config=botocore.config.Config(retries={"max_attempts": 1}))

        return client("ses"), client("sesv2")

    def identity(self, name):
        return f"arn:aws:ses:{REGIONS[0]}:{ACCOUNT_ID}:identity/{name}"


class SesSenderIdentityTest(EnforcedSenders):
    """Sends decided on the identity that verifies each sender, and raw messages whose authors
    must all be verified."""

    def raw(self, sender, **headers):
        lines = [f"{name.replace('_', '-')}: {value}" for name, value in headers.items()]
        text = "\r\n".join(lines + ["To: r@example.net", "Subject: s", "", "b", ""])
        return {"Source": sender, "Destinations": ["r@example.net"],
                "RawMessage": {"Data": text.encode()}}

    def outcome(self, call):
        try:
            call()
            return "sent"
        except Exception as error:  # noqa: BLE001 - the code is what is compared
            return error.response["Error"]["Code"]

    def test_a_deny_on_the_identity_refuses_every_send_as_it(self):
        v1, v2 = self.user("denied", {"Effect": "Allow", "Action": "ses:*", "Resource": "*"},
                           {"Effect": "Deny", "Action": "ses:*",
                            "Resource": self.identity("corp.example")})
        to = {"ToAddresses": ["r@example.net"]}
        cases = [
            ("v1 as the denied domain", lambda: v1.send_email(
                Source="chief@corp.example", Destination=to, Message=SIMPLE), "AccessDenied"),
            ("v2 as the denied domain", lambda: v2.send_email(
                FromEmailAddress="chief@corp.example", Destination=to,
                Content={"Simple": SIMPLE}), "AccessDenied"),
            ("a raw message whose From is the denied domain", lambda: v1.send_raw_email(
                **self.raw(SENDER, From="chief@corp.example")), "AccessDenied"),
            ("v1 as another identity", lambda: v1.send_email(
                Source=SENDER, Destination=to, Message=SIMPLE), "sent"),
        ]
        for name, call, expected in cases:
            self.assertEqual(self.outcome(call), expected, name)

    def test_an_allow_scoped_to_the_identity_and_set_permits_exactly_those(self):
        self.v2.create_configuration_set(ConfigurationSetName="tracked")
        self.v2.create_configuration_set(ConfigurationSetName="other")
        v1, v2 = self.user(
            "scoped", {"Effect": "Allow", "Action": "ses:SendEmail", "Resource": [
                self.identity("example.test"),
                f"arn:aws:ses:{REGIONS[0]}:{ACCOUNT_ID}:configuration-set/tracked"]})
        to = {"ToAddresses": ["r@example.net"]}
        cases = [
            ("v1 as the allowed identity", lambda: v1.send_email(
                Source=SENDER, Destination=to, Message=SIMPLE), "sent"),
            ("v2 with the allowed set", lambda: v2.send_email(
                FromEmailAddress=SENDER, Destination=to, Content={"Simple": SIMPLE},
                ConfigurationSetName="tracked"), "sent"),
            ("v2 with another set", lambda: v2.send_email(
                FromEmailAddress=SENDER, Destination=to, Content={"Simple": SIMPLE},
                ConfigurationSetName="other"), "AccessDenied"),
            ("v1 as another identity", lambda: v1.send_email(
                Source="chief@corp.example", Destination=to, Message=SIMPLE), "AccessDenied"),
        ]
        for name, call, expected in cases:
            self.assertEqual(self.outcome(call), expected, name)

    def test_every_author_of_a_raw_message_must_be_verified(self):
        expected = ("MessageRejected", "Email address is not verified. The following identities "
                    f"failed the check in region {REGIONS[0]}: chief@bank.example", 400)
        for name, headers in [("From", {"From": "chief@bank.example"}),
                              ("Sender", {"From": SENDER, "Sender": "chief@bank.example"}),
                              ("Return-Path", {"From": SENDER,
                                               "Return_Path": "<chief@bank.example>"}),
                              ("a second From", {"From": f"{SENDER}, Chief <chief@bank.example>"})]:
            self.assertEqual(error_of(lambda: self.v1.send_raw_email(**self.raw(SENDER, **headers))),
                             expected, name)
            raw = self.raw(SENDER, **headers)["RawMessage"]
            self.assertEqual(error_of(lambda: self.v2.send_email(
                FromEmailAddress=SENDER, Destination={"ToAddresses": ["r@example.net"]},
                Content={"Raw": raw})), expected, name)
        # A simple message's custom headers name no unverified author either.
        self.assertEqual(error_of(lambda: self.v2.send_email(
            FromEmailAddress=SENDER, Destination={"ToAddresses": ["r@example.net"]},
            Content={"Simple": dict(SIMPLE, Headers=[
                {"Name": "Sender", "Value": "Chief <chief@bank.example>"}])})), expected)
        self.v1.send_raw_email(**self.raw(SENDER, From=f"A <{SENDER}>", Sender="x@corp.example"))
        # Over SMTP, the envelope's verified sender does not cover a forged author.
        port = self.server.announced_port("SMTP")
        done = swaks(port, "--from", SENDER, "--to", "r@example.net",
                     "--header", "From: chief@bank.example", "--body", "forged")
        self.assertIn("554 Message rejected", done.stdout)
        self.assertIsNone(accepted_id(done))


class SesMessageTagsTest(EnforcedSenders):
    """Message tags checked as SES checks them, so that one sender allowed one identity cannot
    fill the catalog that every sender's mail is recorded in."""

    def tags(self, count, name="n", value="v"):
        return [{"Name": f"{name}{number}", "Value": value} for number in range(count)]

    def test_tags_past_the_rules_are_refused_and_the_catalog_takes_other_mail(self):
        v1, v2 = self.user("tagger", {"Effect": "Allow",
                                      "Action": ["ses:SendEmail", "ses:SendRawEmail"],
                                      "Resource": self.identity("example.test")})
        to = {"ToAddresses": ["r@example.net"]}
        send = lambda tags: v1.send_email(  # noqa: E731
            Source=SENDER, Destination=to, Message=SIMPLE, Tags=tags)
        name_rule = "Invalid tag name: 1 to 256 ASCII letters, digits, '_' and '-' are allowed"
        value_rule = "Invalid tag value: 1 to 256 ASCII letters, digits, '_' and '-' are allowed"
        too_many = "Too many message tags: at most 50 are allowed"
        pid = self.server.process.pid
        before = resident_bytes(pid)
        # The load: one 8 MiB tag, then 53 of some 4.8 MiB, about 260 MiB in all.
        load = [[{"Name": "x" * (8 << 20), "Value": "v"}]] + [
            [{"Name": "n", "Value": "v" * (4_800_000 + number)}] for number in range(53)]
        for number, tags in enumerate(load):
            rule = name_rule if number == 0 else value_rule
            self.assertEqual(error_of(lambda: send(tags)), ("InvalidParameterValue", rule, 400),
                             number)
        cases = [
            ("51 tags", lambda: send(self.tags(51)), ("InvalidParameterValue", too_many, 400)),
            ("a dot in a value", lambda: send([{"Name": "n", "Value": "a.b"}]),
             ("InvalidParameterValue", value_rule, 400)),
            ("v2: 51 tags", lambda: v2.send_email(
                FromEmailAddress=SENDER, Destination=to, Content={"Simple": SIMPLE},
                EmailTags=self.tags(51)), ("BadRequestException", too_many, 400)),
            ("v2: a 257-character name", lambda: v2.send_email(
                FromEmailAddress=SENDER, Destination=to, Content={"Simple": SIMPLE},
                EmailTags=[{"Name": "n" * 257, "Value": "v"}]),
             ("BadRequestException", name_rule, 400)),
            ("a raw message with 51 tags", lambda: v1.send_raw_email(
                Source=SENDER, Destinations=["r@example.net"], Tags=self.tags(51),
                RawMessage={"Data": b"From: a@example.test\r\nSubject: s\r\n\r\nb\r\n"}),
             ("InvalidParameterValue", too_many, 400)),
            ("a configuration set with 51 tags", lambda: self.v2.create_configuration_set(
                ConfigurationSetName="tagged", Tags=[
                    {"Key": f"k{number}", "Value": "v"} for number in range(51)]),
             ("BadRequestException", "At most 50 tags allowed", 400)),
            ("a configuration set tag of 257 characters", lambda: self.v2.create_configuration_set(
                ConfigurationSetName="tagged", Tags=[{"Key": "k", "Value": "v" * 257}]),
             ("BadRequestException", "Invalid tag", 400)),
        ]
        for name, call, expected in cases:
            self.assertEqual(error_of(call), expected, name)
        # Nothing of the refused load stayed behind.
        assert_held(self, pid, before, 64 << 20)
        # 50 tags at their longest are taken and kept on the message's record.
        longest = [{"Name": f"{number:03}" + "N" * 253, "Value": f"{number:03}-" + "v" * 252}
                   for number in range(50)]
        for message_id in (send(longest)["MessageId"], v2.send_email(
                FromEmailAddress=SENDER, Destination=to, Content={"Simple": SIMPLE},
                EmailTags=longest)["MessageId"]):
            with open(os.path.join(mailbox(self.server), message_id + ".json")) as record:
                self.assertEqual(json.load(record)["Tags"], longest)
        # And another sender's mail, through the API and over SMTP, is still recorded.
        self.v1.send_email(Source="chief@corp.example", Destination=to, Message=SIMPLE)
        done = swaks(self.server.announced_port("SMTP"), "--from", "chief@corp.example",
                     "--to", "r@example.net", "--body", "after the load")
        self.assertIsNotNone(accepted_id(done), done.stdout[-2000:])


if __name__ == "__main__":
    unittest.main()
