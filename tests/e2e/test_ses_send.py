"""Mail through SES as its clients send it: the AWS CLI and boto3 over both interfaces (simple,
raw, templated and bulk), plain SMTP with swaks and smtplib, the captured files in the mailbox,
the sending events in SNS and CloudWatch Logs, the account views and the suppression list,
refused input that stores nothing, and the mailbox after a restart and after a SIGKILL amid
SMTP submissions."""

import base64
import json
import os
import shutil
import smtplib
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest
from email.message import EmailMessage

import botocore.exceptions

from harness import (REGIONS, Server, ServerTestCase, error_of, poll, read_line,
                     read_to_close)
from iam_cli import aws_cli

SENDER = "a@example.test"
ENV = {"QUORAVIN_SES_VERIFY_IDENTITIES": "true", "QUORAVIN_SMTP_LISTEN": "127.0.0.1:0"}


def mailbox(server):
    return os.path.join(server.data_dir, "mail")


def stored(server, message_id):
    """(MIME text, record) of a captured message."""
    with open(os.path.join(mailbox(server), message_id + ".eml"), "rb") as eml:
        mime = eml.read().decode("utf-8", "replace")
    with open(os.path.join(mailbox(server), message_id + ".json")) as record:
        return mime, json.load(record)


def message_ids(server):
    names = os.listdir(mailbox(server)) if os.path.isdir(mailbox(server)) else []
    return sorted(n[:-5] for n in names if n.endswith(".json") and not n.startswith("."))


class SesSendTest(ServerTestCase):
    server_env = ENV

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.v1 = cls.server.client("ses")
        cls.v2 = cls.server.client("sesv2")
        cls.v2.create_email_identity(EmailIdentity="example.test")
        cls.smtp_port = cls.server.announced_port("SMTP")

    def aws(self, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments)

    def smtp(self):
        sock = socket.create_connection(("127.0.0.1", self.smtp_port), timeout=30)
        self.addCleanup(sock.close)
        self.assertEqual(read_line(sock), b"220 quoravin capture SMTP\r\n")
        return sock

    def dialogue(self, sock, *lines):
        replies = []
        for line in lines:
            sock.sendall(line)
            replies.append(read_line(sock))
        return replies

    def attempts(self):
        points = self.v1.get_send_statistics()["SendDataPoints"]
        return points[0]["DeliveryAttempts"], points[0]["Bounces"]

    # -- the API ------------------------------------------------------------------------------

    def test_the_cli_sends_simple_mail_into_the_mailbox(self):
        sent = self.aws("ses", "send-email", "--from", SENDER,
                        "--destination", "ToAddresses=r@example.net",
                        "--message", "Subject={Data=hi},Body={Text={Data=hello}}")
        message_id = sent["MessageId"]
        mime, record = stored(self.server, message_id)
        self.assertIn("Subject: hi\r\n", mime)
        self.assertIn(base64.b64encode(b"hello").decode(), mime)
        self.assertEqual((record["MessageId"], record["Sender"], record["Recipients"],
                          record["Outcome"], record["Region"]),
                         (message_id, SENDER, ["r@example.net"], "Delivery", REGIONS[0]))
        self.assertEqual(base64.b64decode(record["MimeBase64"]).decode(), mime)
        with open(os.path.join(mailbox(self.server), message_id + ".json")) as raw:
            self.assertEqual(raw.read(), json.dumps(record, separators=(",", ":"),
                                                   sort_keys=True))
        for name in (message_id + ".eml", message_id + ".json"):
            mode = os.stat(os.path.join(mailbox(self.server), name)).st_mode
            self.assertEqual(stat.S_IMODE(mode), 0o600, name)
        self.assertEqual(stat.S_IMODE(os.stat(mailbox(self.server)).st_mode), 0o700)

    def test_raw_templated_and_bulk_mail_over_the_second_interface(self):
        # The CLI reads files only for whole arguments: the raw message is the blob's text in
        # the content document, which the CLI encodes.
        raw = ("From: a@example.test\r\nTo: r@example.net\r\nBcc: hidden@example.net\r\n"
               "Subject: raw\r\n\r\nraw body\r\n")
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as content:
            json.dump({"Raw": {"Data": raw}}, content)
        self.addCleanup(os.unlink, content.name)
        sent = self.aws("sesv2", "send-email", "--content", "file://" + content.name)
        mime, record = stored(self.server, sent["MessageId"])
        self.assertEqual(mime, raw.replace("Bcc: hidden@example.net\r\n", ""))
        self.assertEqual(record["Recipients"], ["r@example.net", "hidden@example.net"])

        self.v2.create_email_template(TemplateName="greeting", TemplateContent={
            "Subject": "Hello {{name}}", "Text": "Dear {{name}} of {{place}}"})
        sent = self.aws("sesv2", "send-email", "--from-email-address", SENDER,
                        "--destination", "ToAddresses=r@example.net", "--content",
                        json.dumps({"Template": {"TemplateName": "greeting",
                                                 "TemplateData": '{"name":"Ann","place":"X"}'}}))
        mime, _ = stored(self.server, sent["MessageId"])
        self.assertIn("Subject: Hello Ann\r\n", mime)

        before = len(message_ids(self.server))
        bulk = self.aws("sesv2", "send-bulk-email", "--from-email-address", SENDER,
                        "--default-content", json.dumps({"Template": {
                            "TemplateName": "greeting",
                            "TemplateData": '{"name":"D","place":"default"}'}}),
                        "--bulk-email-entries", json.dumps([
                            {"Destination": {"ToAddresses": ["one@example.net"]},
                             "ReplacementEmailContent": {"ReplacementTemplate": {
                                 "ReplacementTemplateData": '{"name":"One"}'}}},
                            # The CLI asks for a Destination: one naming nobody.
                            {"Destination": {},
                             "ReplacementEmailContent": {"ReplacementTemplate": {
                                 "ReplacementTemplateData": '{"name":"Two"}'}}}]))
        results = bulk["BulkEmailEntryResults"]
        self.assertEqual([r["Status"] for r in results], ["SUCCESS", "FAILED"])
        self.assertEqual(results[1]["Error"], "Specify 1 to 50 recipients")
        self.assertEqual(len(message_ids(self.server)), before + 1)
        mime, _ = stored(self.server, results[0]["MessageId"])
        self.assertIn(base64.b64encode(b"Dear One of default").decode(), mime)

    def test_account_views_suppression_and_the_bounce_simulator(self):
        quota = self.aws("ses", "get-send-quota")
        self.assertEqual((quota["Max24HourSend"], quota["MaxSendRate"]), (50000.0, 100.0))
        account = self.aws("sesv2", "get-account")
        self.assertTrue(account["SendingEnabled"])
        self.assertEqual(account["SendQuota"]["SentLast24Hours"], quota["SentLast24Hours"])

        self.aws("sesv2", "put-suppressed-destination", "--email-address", "Kept@Example.net",
                 "--reason", "BOUNCE")
        found = self.aws("sesv2", "get-suppressed-destination", "--email-address",
                         "kept@example.NET")["SuppressedDestination"]
        self.assertEqual((found["EmailAddress"], found["Reason"]), ("Kept@Example.net", "BOUNCE"))
        listed = self.aws("sesv2", "list-suppressed-destinations")
        self.assertIn("Kept@Example.net",
                      [s["EmailAddress"] for s in listed["SuppressedDestinationSummaries"]])

        attempts, bounces = self.attempts()
        for recipient in ("bounce@simulator.amazonses.com", "kept@example.net"):
            sent = self.v1.send_email(Source=SENDER, Destination={"ToAddresses": [recipient]},
                                      Message={"Subject": {"Data": "s"},
                                               "Body": {"Text": {"Data": "b"}}})
            self.assertEqual(stored(self.server, sent["MessageId"])[1]["Outcome"], "Bounce")
        self.assertEqual(self.attempts(), (attempts + 2, bounces + 2))
        after = self.aws("ses", "get-send-quota")["SentLast24Hours"]
        self.assertEqual(after, quota["SentLast24Hours"] + 2)

        self.aws("sesv2", "delete-suppressed-destination", "--email-address", "KEPT@example.net")
        self.assertEqual(error_of(lambda: self.v2.get_suppressed_destination(
            EmailAddress="kept@example.net"))[0], "NotFoundException")

    def test_bad_input_is_refused_and_stores_nothing(self):
        message = {"Subject": {"Data": "s"}, "Body": {"Text": {"Data": "b"}}}
        content = {"Simple": message}
        to = {"ToAddresses": ["r@example.net"]}
        cases = [
            ("unverified sender", lambda: self.v1.send_email(
                Source="x@unverified.test", Destination=to, Message=message),
             ("MessageRejected", 400)),
            ("51 recipients", lambda: self.v2.send_email(
                FromEmailAddress=SENDER, Content=content,
                Destination={"ToAddresses": [f"r{i}@example.net" for i in range(51)]}),
             ("BadRequestException", 400)),
            ("an identity ARN", lambda: self.v2.send_email(
                FromEmailAddress=SENDER, Destination=to, Content=content,
                FromEmailAddressIdentityArn="arn:aws:ses:us-east-1:000000000000:identity/x")),
            ("no content", lambda: self.v1.send_raw_email(
                Source=SENDER, Destinations=["r@example.net"], RawMessage={"Data": b""}),
             ("BadRequestException", 400)),
        ]
        before = (message_ids(self.server), self.attempts())
        for case in cases:
            name, call = case[0], case[1]
            code, _, status = error_of(call)
            if len(case) > 2:
                self.assertEqual((code, status), case[2], name)
            else:
                self.assertEqual(code, "UnsupportedOperation", name)
        self.assertEqual((message_ids(self.server), self.attempts()), before)

    def test_a_paused_account_refuses_mail_over_both_roads(self):
        region = REGIONS[2]
        v2 = self.server.client("sesv2", region=region)
        v2.create_email_identity(EmailIdentity="example.test")
        v2.put_account_sending_attributes(SendingEnabled=False)
        self.addCleanup(v2.put_account_sending_attributes, SendingEnabled=True)
        self.assertFalse(v2.get_account()["SendingEnabled"])
        self.assertEqual(error_of(lambda: v2.send_email(
            FromEmailAddress=SENDER, Destination={"ToAddresses": ["r@example.net"]},
            Content={"Simple": {"Subject": {"Data": "s"}, "Body": {"Text": {"Data": "b"}}}}))[0],
            "AccountSendingPaused")
        # The mail region of SMTP is the first one, where sending goes on.
        self.assertTrue(self.v2.get_account()["SendingEnabled"])

    def test_the_third_send_of_forty_recipients_within_a_second_is_throttled(self):
        region = REGIONS[1]
        v2 = self.server.client("sesv2", region=region)
        v2.create_email_identity(EmailIdentity="example.test")
        forty = {"ToAddresses": [f"r{i}@example.net" for i in range(40)]}
        content = {"Simple": {"Subject": {"Data": "s"}, "Body": {"Text": {"Data": "b"}}}}
        for attempt in range(5):
            started = time.monotonic()
            outcomes = []
            for _ in range(3):
                try:
                    v2.send_email(FromEmailAddress=SENDER, Destination=forty, Content=content)
                    outcomes.append("sent")
                except botocore.exceptions.ClientError as error:
                    outcomes.append((error.response["Error"]["Code"],
                                     error.response["Error"]["Message"],
                                     error.response["ResponseMetadata"]["HTTPStatusCode"]))
            if time.monotonic() - started < 0.9:
                break
            time.sleep(1.1)  # a slow machine spread the sends over the window: once more
        self.assertEqual(outcomes, ["sent", "sent", ("TooManyRequestsException",
                                                     "Local recipient send rate exceeded", 429)])

    # -- SMTP -----------------------------------------------------------------------------------

    def test_swaks_submits_over_smtp(self):
        if not shutil.which("swaks"):
            self.skipTest("swaks is not installed")
        done = subprocess.run(
            ["swaks", "--server", f"127.0.0.1:{self.smtp_port}", "--from", SENDER,
             "--to", "r@example.net", "--header", "Subject: x", "--body", "hello"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        accepted = [line for line in done.stdout.splitlines() if "250 Accepted " in line]
        self.assertEqual(len(accepted), 1, done.stdout)
        message_id = accepted[0].split("250 Accepted ", 1)[1].strip()
        self.assertRegex(message_id, r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-"
                                     r"[0-9a-f]{12}$")
        mime, record = stored(self.server, message_id)
        self.assertIn("Subject: x", mime)
        self.assertIn("hello", mime)
        self.assertEqual(record["Recipients"], ["r@example.net"])

    def test_smtplib_sends_one_message_to_three_recipients(self):
        message = EmailMessage()
        message["From"] = SENDER
        message["To"] = "one@example.net, two@example.net"
        message["Subject"] = "three"
        message.set_content("line one\n.leading dot\n..two dots\n.\nend\n")
        before = len(message_ids(self.server))
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as client:
            refused = client.send_message(message, to_addrs=[
                "one@example.net", "two@example.net", "three@example.net"])
            self.assertEqual(refused, {})
            code, reply = client.noop()
        self.assertEqual(code, 250)
        ids = message_ids(self.server)
        self.assertEqual(len(ids), before + 1)
        records = [stored(self.server, i) for i in ids]
        mime, record = next((m, r) for m, r in records if "Subject: three" in m)
        self.assertEqual(record["Recipients"],
                         ["one@example.net", "two@example.net", "three@example.net"])
        # Dot-stuffed lines come back as they were written.
        self.assertIn("\r\n.leading dot\r\n..two dots\r\n.\r\nend\r\n", mime)

        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as client:
            with self.assertRaises(smtplib.SMTPDataError) as caught:
                client.sendmail("x@unverified.test", ["r@example.net"], "Subject: s\r\n\r\nb\r\n")
        self.assertEqual(caught.exception.smtp_code, 554)

    def test_a_long_command_line_is_refused_and_closes(self):
        sock = self.smtp()
        sock.sendall(b"HELO " + b"x" * 996 + b"\r\n")  # 1003 bytes
        self.assertEqual(read_to_close(sock, mark_reset=True), b"500 Line too long\r\n")

    def test_the_thirty_third_session_is_turned_away(self):
        def admitted():
            # A session of an earlier test gives its slot back once its thread has left.
            def attempt():
                sock = socket.create_connection(("127.0.0.1", self.smtp_port), timeout=30)
                self.addCleanup(sock.close)
                return sock if read_line(sock) == b"220 quoravin capture SMTP\r\n" else None
            return poll(attempt, deadline=30, interval=0.05)

        sessions = [admitted() for _ in range(32)]
        extra = socket.create_connection(("127.0.0.1", self.smtp_port), timeout=30)
        self.addCleanup(extra.close)
        self.assertEqual(read_to_close(extra, mark_reset=True), b"421 Too many SMTP sessions\r\n")
        for sock in sessions:
            sock.sendall(b"QUIT\r\n")
            self.assertEqual(read_line(sock), b"221 Bye\r\n")

    def test_a_message_of_exactly_the_size_limit_is_taken_and_one_byte_more_is_not(self):
        limit = 10485760
        head = b"From: a@example.test\r\nSubject: big\r\n\r\n"
        line = b"x" * 998 + b"\r\n"
        body = head + line * ((limit - len(head)) // len(line))
        body += b"y" * (limit - len(body) - 2) + b"\r\n"
        self.assertEqual(len(body), limit)
        for extra in (b"", b"z"):
            sock = self.smtp()
            replies = self.dialogue(sock, b"EHLO c\r\n", b"MAIL FROM:<a@example.test>\r\n",
                                    b"RCPT TO:<r@example.net>\r\n", b"DATA\r\n")
            self.assertEqual(replies[-1], b"354 End with <CRLF>.<CRLF>\r\n")
            sock.sendall(body + extra + b".\r\n")
            reply = read_line(sock)
            if extra:
                self.assertEqual(reply, b"552 Message too large\r\n")
            else:
                self.assertTrue(reply.startswith(b"250 Accepted "), reply)
                message_id = reply[len(b"250 Accepted "):].strip().decode()
                with open(os.path.join(mailbox(self.server), message_id + ".eml"), "rb") as eml:
                    self.assertEqual(eml.read(), body)

    # -- events ---------------------------------------------------------------------------------

    def subscribed_queue(self, topic_name):
        sns, sqs = self.server.client("sns"), self.server.client("sqs")
        topic = sns.create_topic(Name=topic_name)["TopicArn"]
        queue = sqs.create_queue(QueueName=topic_name)["QueueUrl"]
        queue_arn = sqs.get_queue_attributes(QueueUrl=queue, AttributeNames=["QueueArn"])[
            "Attributes"]["QueueArn"]
        sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=queue_arn)
        return topic, queue

    def notifications(self, queue, count, deadline=30):
        sqs = self.server.client("sqs")
        got = []

        def take():
            for message in sqs.receive_message(QueueUrl=queue, MaxNumberOfMessages=10,
                                               WaitTimeSeconds=1).get("Messages", []):
                got.append(json.loads(json.loads(message["Body"])["Message"]))
                sqs.delete_message(QueueUrl=queue, ReceiptHandle=message["ReceiptHandle"])
            return len(got) >= count

        poll(take, deadline=deadline)
        return got

    def configuration_set(self, name, topic):
        self.v2.create_configuration_set(ConfigurationSetName=name)
        self.v2.create_configuration_set_event_destination(
            ConfigurationSetName=name, EventDestinationName="to-sns",
            EventDestination={"Enabled": True, "MatchingEventTypes": ["SEND", "DELIVERY"],
                              "SnsDestination": {"TopicArn": topic}})

    def test_sending_events_reach_sns_and_cloudwatch_logs(self):
        topic, queue = self.subscribed_queue("ses-events")
        self.configuration_set("events", topic)
        sent = self.aws("ses", "send-email", "--from", SENDER, "--destination",
                        "ToAddresses=r@example.net", "--message",
                        "Subject={Data=e},Body={Text={Data=e}}",
                        "--configuration-set-name", "events")
        events = self.notifications(queue, 2)
        self.assertEqual([e["eventType"] for e in events], ["Send", "Delivery"])
        for event in events:
            self.assertEqual(event["localTransport"], "capture")
            self.assertEqual(event["mail"]["messageId"], sent["MessageId"])
            self.assertEqual(event["mail"]["destination"], ["r@example.net"])

        def logged():
            reply = self.aws("logs", "get-log-events", "--log-group-name", "/aws/ses/events",
                             "--log-stream-name", "mail")
            return [json.loads(e["message"]) for e in reply["events"]
                    if json.loads(e["message"])["mail"]["messageId"] == sent["MessageId"]]

        self.assertEqual(poll(logged), events)

    def test_a_topic_created_after_the_send_gets_its_events(self):
        sns = self.server.client("sns")
        arn = sns.create_topic(Name="ses-late-probe")["TopicArn"].replace("ses-late-probe",
                                                                          "ses-late")
        self.configuration_set("late", arn)
        sent = self.v2.send_email(
            FromEmailAddress=SENDER, Destination={"ToAddresses": ["r@example.net"]},
            ConfigurationSetName="late",
            Content={"Simple": {"Subject": {"Data": "s"}, "Body": {"Text": {"Data": "b"}}}})
        _, queue = self.subscribed_queue("ses-late")
        # The scheduler's pass comes every 5 s.
        events = self.notifications(queue, 2, deadline=15)
        self.assertEqual([e["eventType"] for e in events], ["Send", "Delivery"])
        self.assertEqual({e["mail"]["messageId"] for e in events}, {sent["MessageId"]})


class SesSmtpRegionTest(ServerTestCase):
    server_env = dict(ENV, QUORAVIN_SMTP_REGION=REGIONS[2])

    def test_smtp_mail_goes_to_its_region_and_a_paused_account_there_refuses_it(self):
        v2 = self.server.client("sesv2", region=REGIONS[2])
        v2.create_email_identity(EmailIdentity="example.test")
        port = self.server.announced_port("SMTP")
        message = f"From: {SENDER}\r\nSubject: s\r\n\r\nb\r\n"

        def submit():
            with smtplib.SMTP("127.0.0.1", port, timeout=30) as client:
                client.ehlo("c")
                client.mail(SENDER)
                client.rcpt("r@example.net")
                return client.data(message.encode())

        code, reply = submit()
        self.assertEqual(code, 250, reply)
        message_id = reply.decode().split()[-1]
        self.assertEqual(stored(self.server, message_id)[1]["Region"], REGIONS[2])
        v2.put_account_sending_attributes(SendingEnabled=False)
        self.assertEqual(submit(), (554, b"Message rejected"))
        self.assertEqual(self.server.client("ses", region=REGIONS[2]).get_send_statistics()[
            "SendDataPoints"][0]["DeliveryAttempts"], 1)


class SesMailboxDurabilityTest(unittest.TestCase):

    def test_the_mailbox_is_written_again_at_start(self):
        with Server(env=ENV) as server:
            v2 = server.client("sesv2")
            v2.create_email_identity(EmailIdentity="example.test")
            ids = [v2.send_email(FromEmailAddress=SENDER,
                                 Destination={"ToAddresses": ["r@example.net"]},
                                 Content={"Simple": {"Subject": {"Data": f"m{i}"},
                                                     "Body": {"Text": {"Data": "b"}}}})
                   ["MessageId"] for i in range(3)]
            before = {i: stored(server, i) for i in ids}
            server.stop()
            # The bodies live in the mailbox alone; the records are the catalog's as well.
            for message_id in ids:
                os.unlink(os.path.join(mailbox(server), message_id + ".json"))
            server.start()
            # The records are written again once the state has loaded, from the catalog's
            # records, which keep no message tags.
            poll(lambda: all(os.path.exists(os.path.join(mailbox(server), i + ".json"))
                             for i in ids))
            for mime, record in before.values():
                self.assertEqual(record.pop("Tags"), [])
            self.assertEqual({i: stored(server, i) for i in ids}, before)

    def test_every_accepted_smtp_message_survives_a_kill(self):
        with Server(env=ENV) as server:
            server.client("sesv2").create_email_identity(EmailIdentity="example.test")
            port = server.announced_port("SMTP")
            accepted, lock, stop = [], threading.Lock(), threading.Event()

            def writer(number):
                try:
                    with smtplib.SMTP("127.0.0.1", port, timeout=30) as client:
                        client.ehlo("writer")
                        index = 0
                        while not stop.is_set():
                            client.mail(SENDER)
                            client.rcpt("r@example.net")
                            code, reply = client.data(
                                f"From: {SENDER}\r\nSubject: w{number}-{index}\r\n\r\n"
                                "body\r\n".encode())
                            index += 1
                            if code == 250:
                                with lock:
                                    accepted.append(reply.decode().split()[-1])
                            elif code != 554:  # a send rate refusal: go on
                                return
                            time.sleep(0.01)
                except (smtplib.SMTPException, OSError):
                    return

            threads = [threading.Thread(target=writer, args=(n,)) for n in range(4)]
            for thread in threads:
                thread.start()
            poll(lambda: len(accepted) >= 40, deadline=120, interval=0.05)
            server.process.kill()
            server.process.wait()
            stop.set()
            for thread in threads:
                thread.join(timeout=60)
            with lock:
                kept = list(accepted)
            server.start()
            v1 = server.client("ses")
            poll(lambda: v1.get_send_statistics()["SendDataPoints"][0]["DeliveryAttempts"]
                 >= len(kept))
            poll(lambda: set(kept) <= set(message_ids(server)))
            for message_id in kept:
                mime, record = stored(server, message_id)
                self.assertEqual(record["MessageId"], message_id)
                self.assertIn("Subject: w", mime)


if __name__ == "__main__":
    unittest.main()
