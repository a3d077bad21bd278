"""SQS queue management end to end: the same scenario through boto3 1.43 and the AWS CLI v1
(JSON protocol), and through Debian's python3-boto3 1.26 and AWS CLI 2.9 (Query protocol); all of
it survives a restart. Also the exact refusals of bad input (nothing stored), the decisions under
enforcement "all" (a Query request to a queue's URL path is decided on that queue), and queues
acknowledged to eight writers surviving SIGKILL."""

import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest
import urllib.parse

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, SOURCE_DIR, Server, plant, session, start_on_free_port
from sqs_scenario import Scenario

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"
SYSTEM_CLI = "/usr/bin/aws"


def path_cli():
    """The first `aws` on PATH other than Debian's (the AWS CLI v1 beside boto3 1.43), else
    Debian's."""
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        candidate = os.path.join(directory, "aws")
        if os.access(candidate, os.X_OK) and os.path.realpath(candidate) != SYSTEM_CLI:
            return candidate
    return SYSTEM_CLI


def fixed_port_server(**settings):
    """Queue URLs carry the configured port, so these servers listen on a chosen one."""
    return start_on_free_port(lambda port: Server(port=port, **settings))


def signed(server, body, path="/", headers=None, key=None):
    """A raw SigV4-signed POST to the SQS endpoint: (status, headers, body)."""
    access, secret = key or (server.access_key, server.secret_key)
    request = botocore.awsrequest.AWSRequest(method="POST", url=server.endpoint + path,
                                             data=body, headers=headers or {})
    botocore.auth.SigV4Auth(botocore.credentials.Credentials(access, secret), "sqs",
                            REGIONS[0]).add_auth(request)
    prepared = request.prepare()
    return server.request("POST", path, body=prepared.body, headers=dict(prepared.headers))


class SqsScenarioTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = fixed_port_server()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def system_scenario(self, region, step):
        done = subprocess.run(
            [SYSTEM_PYTHON, os.path.join(HERE, "sqs_scenario.py"), self.server.endpoint,
             self.server.access_key, self.server.secret_key, region, SYSTEM_CLI, step],
            capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("boto3 1.26", done.stdout)

    def test_json_and_query_clients_manage_queues_that_survive_a_restart(self):
        self.assertTrue(os.access(SYSTEM_CLI, os.X_OK), "scripts/bootstrap installs awscli")
        current = Scenario(self.server.endpoint, self.server.access_key, self.server.secret_key,
                           REGIONS[0], path_cli())
        current.run()
        # Debian's SDK and CLI speak the Query protocol; their queues live in another region.
        self.system_scenario(REGIONS[1], "run")

        self.server.stop()
        self.server.start()
        current.check_restarted()
        self.system_scenario(REGIONS[1], "restarted")


class SqsBadInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = fixed_port_server()
        cls.sqs = cls.server.client("sqs")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def refusal(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        error = caught.exception.response["Error"]
        return error["Code"], error["Message"]

    def test_wire_refusals(self):
        status, headers, body = signed(self.server, b"{}", headers={
            "X-Amz-Target": "AmazonSQS", "Content-Type": "application/x-amz-json-1.0"})
        self.assertEqual((status, json.loads(body)),
                         (400, {"__type": "UnknownOperationException",
                                "message": "Expected AmazonSQS target"}))
        status, headers, body = signed(self.server, b"[]", headers={
            "X-Amz-Target": "AmazonSQS.ListQueues", "Content-Type": "application/x-amz-json-1.0"})
        self.assertEqual((status, json.loads(body)),
                         (400, {"__type": "InvalidParameterValue",
                                "message": "Request must be an object"}))
        self.assertEqual(headers["x-amzn-query-error"], "InvalidParameterValue;Sender")
        status, _, body = signed(self.server, b"[" * 200 + b"]" * 200, headers={
            "X-Amz-Target": "AmazonSQS.ListQueues", "Content-Type": "application/x-amz-json-1.0"})
        self.assertEqual((status, json.loads(body)["message"]), (400, "Invalid JSON"))
        status, _, body = signed(self.server, b"Version=2012-11-05", headers={
            "Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 400)
        self.assertIn(b"<Code>MissingParameter</Code><Message>The request must contain the "
                      b"parameter Action</Message>", body)
        # An action SQS does not know is named as such, with or without a queue.
        for form in (b"Action=Frobnicate&Version=2012-11-05",
                     b"Action=Frobnicate&Version=2012-11-05&QueueUrl=http%3A%2F%2Fx%2F1%2Fq"):
            status, _, body = signed(self.server, form, headers={
                "Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual(status, 400, body)
            self.assertIn(b"<Code>InvalidAction</Code><Message>The action Frobnicate is not "
                          b"supported by sqs</Message>", body)

    def test_a_call_with_several_faults_is_refused_for_the_first_one_met_over_both_protocols(self):
        url = self.sqs.create_queue(QueueName="faults",
                                    Attributes={"MaximumMessageSize": "1024"})["QueueUrl"]
        gone = url + "-gone"
        missing = ("QueueDoesNotExist", "AWS.SimpleQueueService.NonExistentQueue",
                   "The specified queue does not exist")
        too_long = ("InvalidParameterValue", "InvalidParameterValue",
                    "Message exceeds MaximumMessageSize")
        wait = ("InvalidParameterValue", "InvalidParameterValue",
                "Invalid value for parameter WaitTimeSeconds: Expected 0..20")
        cases = [
            ("ReceiveMessage", {"QueueUrl": gone, "MaxNumberOfMessages": 99}, missing),
            ("SendMessage", {"QueueUrl": url, "MessageBody": "x" * 2000, "DelaySeconds": "soon"},
             too_long),
            ("ReceiveMessage", {"QueueUrl": url, "WaitTimeSeconds": 99,
                                "ReceiveRequestAttemptId": ""}, wait),
        ]
        for operation, members, (code, query_code, message) in cases:
            with self.subTest(operation=operation, members=sorted(members)):
                status, _, body = signed(self.server, json.dumps(members).encode(), headers={
                    "X-Amz-Target": "AmazonSQS." + operation,
                    "Content-Type": "application/x-amz-json-1.0"})
                self.assertEqual((status, json.loads(body)),
                                 (400, {"__type": code, "message": message}))
                form = urllib.parse.urlencode(
                    {"Action": operation, "Version": "2012-11-05", **members}).encode()
                status, _, body = signed(self.server, form, headers={
                    "Content-Type": "application/x-www-form-urlencoded"})
                self.assertEqual(status, 400, body)
                self.assertIn(f"<Code>{query_code}</Code><Message>{message}</Message>".encode(),
                              body)

    def test_text_that_is_not_utf8_is_refused_over_both_protocols(self):
        url = self.sqs.create_queue(QueueName="wire")["QueueUrl"]
        status, _, body = signed(self.server, b'{"QueueUrl":"' + url.encode() +
                                 b'","MessageBody":"caf\xe9"}', headers={
            "X-Amz-Target": "AmazonSQS.SendMessage",
            "Content-Type": "application/x-amz-json-1.0"})
        self.assertEqual((status, json.loads(body)),
                         (400, {"__type": "InvalidParameterValue", "message": "Invalid JSON"}))
        quoted = urllib.parse.quote(url, safe="").encode()
        for form in (b"MessageBody=caf%E9", b"MessageBody=ok&MessageAttribute.1.Name=a"
                     b"&MessageAttribute.1.Value.DataType=String"
                     b"&MessageAttribute.1.Value.StringValue=%ED%A0%80"):
            status, _, body = signed(
                self.server, b"Action=SendMessage&Version=2012-11-05&QueueUrl=" + quoted + b"&" +
                form, headers={"Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual(status, 400, body)
            self.assertIn(b"<Code>InvalidParameterValue</Code><Message>Invalid JSON</Message>",
                          body)
        counts = self.sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["All"])["Attributes"]
        self.assertEqual(counts["ApproximateNumberOfMessages"], "0")

    def test_refused_requests_store_nothing(self):
        sqs = self.sqs
        dlq = sqs.create_queue(QueueName="dlq")["QueueUrl"]
        fifo_dlq = sqs.create_queue(QueueName="dlq.fifo",
                                    Attributes={"FifoQueue": "true"})["QueueUrl"]
        closed = sqs.create_queue(QueueName="closed", Attributes={
            "RedriveAllowPolicy": json.dumps({"redrivePermission": "denyAll"})})["QueueUrl"]
        before = sqs.list_queues()["QueueUrls"]
        arn = f"arn:aws:sqs:{REGIONS[0]}:{ACCOUNT_ID}:"

        def redrive(target):
            return {"RedrivePolicy": json.dumps({"deadLetterTargetArn": target,
                                                 "maxReceiveCount": 3})}
        naming = ("InvalidParameterValue", "QueueName must contain 1..80 alphanumeric, hyphen or "
                  "underscore characters with optional .fifo")
        rows = [
            ({"QueueName": "a" * 81}, naming),
            ({"QueueName": "a.b"}, naming),
            ({"QueueName": ".fifo"}, naming),
            ({"QueueName": "jobs.fifo"}, ("InvalidParameterValue", "FIFO names must end in "
                                          ".fifo and specify FifoQueue=true")),
            ({"QueueName": "q", "Attributes": {"Policy": "{}"}},
             ("AWS.SimpleQueueService.UnsupportedOperation", "Queue policies and KMS encryption "
              "are not enforced and cannot be configured")),
            ({"QueueName": "q", "Attributes": {"VisibilityTimeout": "43201"}},
             ("InvalidParameterValue", "Attribute outside allowed range")),
            ({"QueueName": "q", "Attributes": {"VisibilityTimeout": "30s"}},
             ("InvalidParameterValue", "Attribute must be an integer")),
            ({"QueueName": "q", "Attributes": redrive(arn + "missing")},
             ("AWS.SimpleQueueService.NonExistentQueue", "The specified queue does not exist")),
            ({"QueueName": "q", "Attributes": redrive(fifo_dlq)},
             ("InvalidParameterValue", "DLQ must be different and have the same queue type")),
            ({"QueueName": "q", "Attributes": redrive(arn + "closed")},
             ("InvalidParameterValue", "The DLQ does not allow this source queue")),
        ]
        for arguments, expected in rows:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.refusal(lambda: sqs.create_queue(**arguments)), expected)
        self.assertEqual(self.refusal(lambda: sqs.list_queues(MaxResults=0)),
                         ("InvalidParameterValue",
                          "Invalid value for parameter MaxResults: Expected 1..1000"))
        token = sqs.list_queues(QueueNamePrefix="dlq", MaxResults=1)["NextToken"]
        self.assertEqual(self.refusal(lambda: sqs.list_queues(QueueNamePrefix="c", NextToken=token)),
                         ("InvalidParameterValue", "NextToken belongs to a different query"))
        self.assertEqual(sqs.list_queues()["QueueUrls"], before)
        self.assertEqual(sqs.get_queue_attributes(QueueUrl=dlq, AttributeNames=["All"])
                         ["Attributes"]["ApproximateNumberOfMessages"], "0")
        self.assertIn(closed, before)


class SqsEnforcementTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
            iam = json.load(shipped)["iam"]
        iam["enforcement"] = "all"
        cls.temp = tempfile.mkdtemp(prefix="quoravin-sqs-authz-")
        data_dir = os.path.join(cls.temp, "data")
        cls.server = start_on_free_port(
            lambda port: Server(port=port, config={"data_dir": data_dir, "iam": iam}))
        try:
            cls.server.stop()  # makes the data directory and its master key
            cls.alice = plant("user", data_dir, "alice")
            cls.server.start()
        except BaseException:
            cls.server.close()
            shutil.rmtree(cls.temp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.temp, ignore_errors=True)

    def test_a_user_reads_only_the_queue_its_policy_names(self):
        root = self.server.client("sqs")
        orders = root.create_queue(QueueName="orders")["QueueUrl"]
        other = root.create_queue(QueueName="other")["QueueUrl"]
        policy = json.dumps({"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Action": "sqs:GetQueueAttributes",
            "Resource": f"arn:aws:sqs:{REGIONS[0]}:{ACCOUNT_ID}:orders"}]})
        self.server.client("iam").put_user_policy(UserName="alice", PolicyName="orders",
                                                  PolicyDocument=policy)
        alice = session().client(
            "sqs", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=self.alice["key"], aws_secret_access_key=self.alice["secret"],
            config=botocore.config.Config(retries={"max_attempts": 1}))
        got = alice.get_queue_attributes(QueueUrl=orders, AttributeNames=["VisibilityTimeout"])
        self.assertEqual(got["Attributes"], {"VisibilityTimeout": "30"})
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            alice.get_queue_attributes(QueueUrl=other, AttributeNames=["All"])
        self.assertEqual(caught.exception.response["ResponseMetadata"]["HTTPStatusCode"], 403)

        # Older SDKs post to the queue's own path without QueueUrl: decided on that queue.
        form = b"Action=GetQueueAttributes&AttributeName.1=VisibilityTimeout&Version=2012-11-05"
        key = (self.alice["key"], self.alice["secret"])
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        for url, expected in ((orders, 200), (other, 403)):
            path = url[len(self.server.endpoint):]
            status, _, body = signed(self.server, form, path=path, headers=headers, key=key)
            self.assertEqual(status, expected, body)
        status, _, body = signed(self.server, form, path=orders[len(self.server.endpoint):],
                                 headers=headers, key=key)
        self.assertIn(b"<Attribute><Name>VisibilityTimeout</Name><Value>30</Value></Attribute>",
                      body)


class SqsAnyEndpointTest(unittest.TestCase):
    def client(self, service, endpoint):
        return session().client(
            service, region_name=REGIONS[0], endpoint_url=endpoint,
            aws_access_key_id=self.server.access_key,
            aws_secret_access_key=self.server.secret_key,
            config=botocore.config.Config(retries={"max_attempts": 1}))

    def setUp(self):
        self.server = Server().start()
        self.addCleanup(self.server.close)

    def test_queues_and_messages_are_found_after_a_restart_on_another_port(self):
        sqs, sns = self.server.client("sqs"), self.server.client("sns")
        dlq = sqs.create_queue(QueueName="moved-dlq")["QueueUrl"]
        # The dead-letter queue named by its URL through the first port.
        url = sqs.create_queue(QueueName="moved", Attributes={
            "VisibilityTimeout": "0",
            "RedrivePolicy": json.dumps({"deadLetterTargetArn": dlq, "maxReceiveCount": 1})})[
            "QueueUrl"]
        for body in ("one", "two"):
            sqs.send_message(QueueUrl=url, MessageBody=body)
        topic = sns.create_topic(Name="moved")["TopicArn"]
        sns.subscribe(TopicArn=topic, Protocol="sqs", Attributes={"RawMessageDelivery": "true"},
                      Endpoint=f"arn:aws:sqs:{REGIONS[0]}:{ACCOUNT_ID}:moved")
        old = self.server.endpoint
        self.server.move()
        self.assertNotEqual(self.server.endpoint, old)

        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                endpoint = f"http://{host}:{self.server.port}"
                client = self.client("sqs", endpoint)
                named = f"{endpoint}/{REGIONS[0]}/{ACCOUNT_ID}/"
                self.assertEqual(client.get_queue_url(QueueName="moved")["QueueUrl"],
                                 named + "moved")
                self.assertEqual(client.create_queue(QueueName="moved")["QueueUrl"],
                                 named + "moved")
                self.assertEqual(client.list_queues(QueueNamePrefix="moved")["QueueUrls"],
                                 [named + "moved", named + "moved-dlq"])
                self.assertEqual(
                    client.list_dead_letter_source_queues(QueueUrl=dlq)["queueUrls"],
                    [named + "moved"])
                # The old URL, the new one and the ARN all name the queue.
                for name in (url, named + "moved"):
                    self.assertEqual(client.get_queue_attributes(
                        QueueUrl=name, AttributeNames=["ApproximateNumberOfMessages"])[
                        "Attributes"], {"ApproximateNumberOfMessages": "2"})

        # Over the Query protocol: the reply names the request's host, and a request sent to
        # the queue's path from the first port acts on it.
        form = b"Action=ListQueues&QueueNamePrefix=moved&Version=2012-11-05"
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        status, _, body = signed(self.server, form, headers=headers)
        self.assertEqual(status, 200, body)
        self.assertIn(f"<QueueUrl>{self.server.endpoint}/{REGIONS[0]}/{ACCOUNT_ID}/moved"
                      "</QueueUrl>".encode(), body)
        form = (b"Action=GetQueueAttributes&AttributeName.1=ApproximateNumberOfMessages"
                b"&Version=2012-11-05")
        status, _, body = signed(self.server, form, path=url[len(old):], headers=headers)
        self.assertEqual(status, 200, body)
        self.assertIn(b"<Name>ApproximateNumberOfMessages</Name><Value>2</Value>", body)

        # The messages, then their redrive to the dead-letter queue that the old URL names.
        sqs = self.server.client("sqs")
        got = sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10)["Messages"]
        self.assertEqual(sorted(m["Body"] for m in got), ["one", "two"])
        self.assertNotIn("Messages", sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10))
        moved = sqs.receive_message(QueueUrl=dlq, MaxNumberOfMessages=10)["Messages"]
        self.assertEqual(sorted(m["Body"] for m in moved), ["one", "two"])

        # The subscription made before the move still delivers.
        sns = self.server.client("sns")
        sns.publish(TopicArn=topic, Message="published")
        delivered = []
        for _ in range(6):
            delivered = sqs.receive_message(QueueUrl=url, WaitTimeSeconds=5).get("Messages", [])
            if delivered:
                break
        self.assertEqual([m["Body"] for m in delivered], ["published"])


class SqsKillTest(unittest.TestCase):
    WRITERS = 8
    PER_WRITER = 200
    KILL_AFTER = 60

    def test_acknowledged_queues_survive_sigkill(self):
        server = fixed_port_server()
        try:
            acknowledged, lock = [], threading.Condition()
            stop = threading.Event()

            def writer(number):
                sqs = server.client("sqs", connect_timeout=2, read_timeout=30)
                for index in range(self.PER_WRITER):
                    if stop.is_set():
                        return
                    name = f"w{number}-{index}"
                    try:
                        sqs.create_queue(QueueName=name)
                    except (botocore.exceptions.BotoCoreError,
                            botocore.exceptions.ClientError):
                        return
                    with lock:
                        acknowledged.append(name)
                        lock.notify_all()

            threads = [threading.Thread(target=writer, args=(n,)) for n in range(self.WRITERS)]
            for thread in threads:
                thread.start()
            with lock:
                self.assertTrue(lock.wait_for(lambda: len(acknowledged) >= self.KILL_AFTER,
                                              timeout=300))
            server.process.kill()
            server.process.wait()
            stop.set()
            for thread in threads:
                thread.join(timeout=120)
            server.start()
            listed = server.client("sqs").list_queues()["QueueUrls"]
            names = {url.rsplit("/", 1)[1] for url in listed}
            missing = sorted(set(acknowledged) - names)
            self.assertEqual(missing, [], f"{len(acknowledged)} acknowledged")
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
