"""Event source mappings from SQS queues to functions of the stand-in `docker`, driven by the AWS
CLI and boto3: batches delivered and deleted, a raising handler's batch kept until the queue's
redrive policy moves it, reported item failures and FIFO groups, filters, listing, disabling and
deleting, bad input refused with nothing stored (a missing DynamoDB stream among it), and under
enforcement "all" a function role that may not read the queue, refused at creation and, once it
loses its policy, at the next pass, which disables the mapping.

Every function records each event it gets in a file of its own and does what its script file
says. A message kept for redelivery becomes visible again only once the visibility timeout of
its pass (at least 30 s) runs out; where a test needs the redelivery itself, it makes the message
visible at once with the receipt handle the function was given, as that wait would.
"""

import io
import json
import os
import shutil
import tempfile
import time
import unittest
import uuid as uuids
import zipfile

import boto3
import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, appended_lines
from iam_cli import CliError, aws_cli
import test_lambda_invoke
from test_lambda_invoke import CONFIG, ROLE, EngineServerTestCase
from test_sqs_move_tasks import wait_for as shared_wait

REGION = REGIONS[0]
FUNCTION_ERROR = "FunctionError: failed items will retry after visibility expiry"
PATIENCE = 60
HANDLER = '''
import json, os, time

def handle(event, context):
    with open(os.environ["KEEP"], "ab", buffering=0) as out:  # one write of the whole line
        out.write((json.dumps(event) + "\\n").encode())
    script = {}
    if os.path.exists(os.environ["SCRIPT"]):
        with open(os.environ["SCRIPT"]) as f:
            script = json.load(f)
    time.sleep(script.get("sleep", 0))
    if script.get("raise"):
        raise ValueError("scripted failure")
    failing = set(script.get("fail_bodies", []))
    if failing:
        return {"batchItemFailures": [{"itemIdentifier": r["messageId"]}
                                      for r in event["Records"] if r["body"] in failing]}
    return script.get("return")
'''


def archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", HANDLER)
    return out.getvalue()


def wait_for(predicate, timeout=PATIENCE):
    """The first true value of `predicate` within `timeout` seconds, else its last value."""
    return shared_wait(predicate, timeout)


class Function:
    """A function of the stand-in engine whose events are kept in a file and whose answers
    come from a script file."""

    def __init__(self, lam, work, name, timeout=3, role=ROLE, script=None):
        self.keep = os.path.join(work, name + ".events")
        self.script_path = os.path.join(work, name + ".script")
        if script is not None:
            self.script(script)
        self.arn = lam.create_function(
            FunctionName=name, Runtime="python3.11", Handler="app.handle", Role=role,
            Code={"ZipFile": archive()}, Timeout=timeout,
            Environment={"Variables": {"KEEP": self.keep, "SCRIPT": self.script_path}})["FunctionArn"]
        self.name = name

    def script(self, script):
        with open(self.script_path + ".tmp", "w") as out:
            json.dump(script, out)
        os.replace(self.script_path + ".tmp", self.script_path)

    def events(self):
        return appended_lines.json_lines(self.keep)

    def records(self):
        return [record for event in self.events() for record in event["Records"]]

    def bodies(self):
        return [record["body"] for record in self.records()]


class EventSourceMappingsTest(EngineServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.work = tempfile.mkdtemp(prefix="mappings-")
        cls.lam = cls.server.client("lambda", **CONFIG)
        cls.sqs = cls.server.client("sqs")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.work, ignore_errors=True)

    # -- helpers ----------------------------------------------------------------------------

    def cli(self, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments)

    def function(self, **settings):
        return Function(self.lam, self.work, "f-" + uuids.uuid4().hex[:8], **settings)

    def queue(self, name, **attributes):
        url = self.sqs.create_queue(QueueName=name, Attributes={
            key: str(value) for key, value in attributes.items()})["QueueUrl"]
        arn = self.sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
        return url, arn

    def counts(self, url):
        """(visible, hidden) messages of the queue."""
        attributes = self.sqs.get_queue_attributes(QueueUrl=url, AttributeNames=[
            "ApproximateNumberOfMessages", "ApproximateNumberOfMessagesNotVisible"])["Attributes"]
        return (int(attributes["ApproximateNumberOfMessages"]),
                int(attributes["ApproximateNumberOfMessagesNotVisible"]))

    def mapping(self, uuid):
        return self.lam.get_event_source_mapping(UUID=uuid)

    def settled(self, uuid, state="Enabled"):
        found = wait_for(lambda: self.mapping(uuid)["State"] == state)
        self.assertTrue(found, self.mapping(uuid))

    def noted(self, uuid, text):
        found = wait_for(lambda: self.mapping(uuid)["LastProcessingResult"] == text)
        self.assertTrue(found, self.mapping(uuid))

    # (status, code, message) of the ClientError that `call` raises.
    refusal = test_lambda_invoke.InvokeTest.refusal

    def raw(self, method, path, body=None, query=""):
        url = self.server.endpoint + path + ("?" + query if query else "")
        request = botocore.awsrequest.AWSRequest(method=method, url=url, data=body)
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(
            self.server.access_key, self.server.secret_key), "lambda", REGION).add_auth(request)
        prepared = request.prepare()
        status, _, reply = self.server.request(method, prepared.url[len(self.server.endpoint):],
                                               body, dict(prepared.headers))
        return status, json.loads(reply) if reply else None

    def visible_now(self, url, record):
        """Makes a kept message visible again, as the end of its visibility timeout would."""
        self.sqs.change_message_visibility(QueueUrl=url, ReceiptHandle=record["receiptHandle"],
                                           VisibilityTimeout=0)

    # -- (a) delivery -----------------------------------------------------------------------

    def test_the_cli_maps_a_queue_whose_messages_are_each_handled_once(self):
        url, arn = self.queue("delivered")
        function = self.function()
        created = self.cli("lambda", "create-event-source-mapping", "--function-name", function.name,
                           "--event-source-arn", arn, "--batch-size", "5")
        self.assertEqual((created["State"], created["BatchSize"], created["EventSourceArn"],
                          created["FunctionArn"], created["LastProcessingResult"],
                          created["StateTransitionReason"]),
                         ("Creating", 5, arn, function.arn, "No records processed", "User action"))
        self.assertNotIn("StartingPosition", created)
        self.assertEqual(created["EventSourceMappingArn"],
                         f"arn:aws:lambda:{REGION}:{ACCOUNT_ID}:event-source-mapping:{created['UUID']}")
        found = wait_for(lambda: self.cli("lambda", "get-event-source-mapping", "--uuid",
                                          created["UUID"])["State"] == "Enabled")
        self.assertTrue(found)

        sent = [f"message {n}" for n in range(12)]
        for start in (0, 10):
            self.sqs.send_message_batch(QueueUrl=url, Entries=[
                {"Id": str(n), "MessageBody": body, "MessageAttributes": {
                    "n": {"DataType": "Number", "StringValue": str(n)}}}
                for n, body in enumerate(sent[start:start + 10])])
        self.assertTrue(wait_for(lambda: len(function.bodies()) >= 12 and self.counts(url) == (0, 0)),
                        (function.bodies(), self.counts(url)))
        self.assertEqual(sorted(function.bodies()), sorted(sent))
        self.assertTrue(all(len(event["Records"]) <= 5 for event in function.events()))
        record = function.records()[0]
        self.assertEqual((record["eventSource"], record["eventSourceARN"], record["awsRegion"],
                          record["attributes"]["ApproximateReceiveCount"]),
                         ("aws:sqs", arn, REGION, "1"))
        self.assertEqual(record["messageAttributes"]["n"]["dataType"], "Number")
        self.noted(created["UUID"], "OK")

    def test_a_raising_handler_keeps_its_batch_until_the_queue_redrives_it(self):
        dead_url, dead_arn = self.queue("raised-dead")
        url, arn = self.queue("raised", RedrivePolicy=json.dumps(
            {"deadLetterTargetArn": dead_arn, "maxReceiveCount": 2}))
        function = self.function(script={"raise": True})
        uuid = self.lam.create_event_source_mapping(FunctionName=function.name,
                                                    EventSourceArn=arn)["UUID"]
        self.settled(uuid)
        self.sqs.send_message(QueueUrl=url, MessageBody="boom")
        self.assertTrue(wait_for(lambda: len(function.records()) == 1))
        self.noted(uuid, FUNCTION_ERROR)
        self.assertEqual(self.counts(url), (0, 1))

        self.visible_now(url, function.records()[0])
        self.assertTrue(wait_for(lambda: len(function.records()) == 2), function.records())
        second = function.records()[1]
        self.assertEqual((second["body"], second["attributes"]["ApproximateReceiveCount"]),
                         ("boom", "2"))
        self.assertTrue(wait_for(lambda: self.counts(url) == (0, 1)))
        # Received twice: the next receive moves it to the dead-letter queue.
        self.visible_now(url, second)
        moved = wait_for(lambda: self.sqs.receive_message(QueueUrl=dead_url, WaitTimeSeconds=1)
                         .get("Messages"))
        self.assertEqual([m["Body"] for m in moved], ["boom"])
        self.assertEqual(self.counts(url), (0, 0))
        self.assertEqual(len(function.records()), 2)

    def test_reported_item_failures_keep_only_those_and_fifo_keeps_their_groups_order(self):
        url, arn = self.queue("reported")
        function = self.function(script={"fail_bodies": ["bad"]})
        for body in ("good", "bad", "fine"):
            self.sqs.send_message(QueueUrl=url, MessageBody=body)
        uuid = self.lam.create_event_source_mapping(
            FunctionName=function.name, EventSourceArn=arn,
            FunctionResponseTypes=["ReportBatchItemFailures"])["UUID"]
        self.assertTrue(wait_for(lambda: sorted(function.bodies()) == ["bad", "fine", "good"]))
        self.assertTrue(wait_for(lambda: self.counts(url) == (0, 1)), self.counts(url))
        self.noted(uuid, FUNCTION_ERROR)
        self.assertEqual(self.mapping(uuid)["FunctionResponseTypes"], ["ReportBatchItemFailures"])

        fifo_url, fifo_arn = self.queue("groups.fifo", FifoQueue="true", ContentBasedDeduplication="true")
        for body, group in (("A1", "A"), ("A2", "A"), ("B1", "B")):
            self.sqs.send_message(QueueUrl=fifo_url, MessageBody=body, MessageGroupId=group)
        grouped = self.function(script={"fail_bodies": ["A1"]})
        fifo_uuid = self.lam.create_event_source_mapping(
            FunctionName=grouped.name, EventSourceArn=fifo_arn,
            FunctionResponseTypes=["ReportBatchItemFailures"])["UUID"]
        self.assertTrue(wait_for(lambda: self.counts(fifo_url) == (0, 2)), self.counts(fifo_url))
        self.assertEqual([e and [r["body"] for r in e["Records"]] for e in grouped.events()],
                         [["A1", "A2", "B1"]])
        # Stopped, and the two kept made visible: A1 and A2 are what is left.
        self.lam.update_event_source_mapping(UUID=fifo_uuid, Enabled=False)
        self.settled(fifo_uuid, "Disabled")
        for record in grouped.records()[:2]:
            self.visible_now(fifo_url, record)
        left = self.sqs.receive_message(QueueUrl=fifo_url, MaxNumberOfMessages=10)["Messages"]
        self.assertEqual([m["Body"] for m in left], ["A1", "A2"])

    def test_a_filter_deletes_what_it_does_not_accept_unseen(self):
        url, arn = self.queue("filtered")
        function = self.function()
        created = self.cli("lambda", "create-event-source-mapping", "--function-name", function.name,
                           "--event-source-arn", arn, "--filter-criteria",
                           json.dumps({"Filters": [{"Pattern": '{"body":{"kind":["x"]}}'}]}))
        self.assertEqual(created["FilterCriteria"], {"Filters": [{"Pattern": '{"body":{"kind":["x"]}}'}]})
        self.settled(created["UUID"])
        for body in ('{"kind": "x", "n": 1}', '{"kind":"y"}', "kind x"):
            self.sqs.send_message(QueueUrl=url, MessageBody=body)
        self.assertTrue(wait_for(lambda: self.counts(url) == (0, 0) and function.bodies()))
        self.assertEqual(function.bodies(), ['{"kind": "x", "n": 1}'])

    # -- (a) listing, disabling, deleting ---------------------------------------------------

    def test_listing_disabling_and_deleting(self):
        function = self.function()
        uuids_made = []
        for n in range(3):
            url, arn = self.queue(f"listed-{n}")
            reply = self.lam.create_event_source_mapping(FunctionName=function.name, EventSourceArn=arn)
            self.assertEqual((reply["ResponseMetadata"]["HTTPStatusCode"], reply["State"]), (202, "Creating"))
            uuids_made.append(reply["UUID"])
        listed = self.cli("lambda", "list-event-source-mappings", "--function-name", function.name,
                          "--page-size", "2")["EventSourceMappings"]
        self.assertEqual([m["UUID"] for m in listed], uuids_made)
        page = self.lam.list_event_source_mappings(FunctionName=function.name, MaxItems=2)
        self.assertEqual(([m["UUID"] for m in page["EventSourceMappings"]], page["NextMarker"]),
                         (uuids_made[:2], uuids_made[2]))
        rest = self.lam.list_event_source_mappings(FunctionName=function.name, Marker=page["NextMarker"])
        self.assertEqual([m["UUID"] for m in rest["EventSourceMappings"]], uuids_made[2:])
        self.assertNotIn("NextMarker", rest)

        first = uuids_made[0]
        self.settled(first)
        disabling = self.cli("lambda", "update-event-source-mapping", "--uuid", first, "--no-enabled")
        self.assertEqual(disabling["State"], "Disabling")
        self.settled(first, "Disabled")
        url = self.sqs.get_queue_url(QueueName="listed-0")["QueueUrl"]
        self.sqs.send_message(QueueUrl=url, MessageBody="unread")
        # The enabled mapping beside it is the witness: by the time its message is handled, and
        # four intervals have passed, a loop of the disabled one would have taken its message.
        sent = time.monotonic()
        witness = self.sqs.get_queue_url(QueueName="listed-1")["QueueUrl"]
        self.settled(uuids_made[1])
        self.sqs.send_message(QueueUrl=witness, MessageBody="witness")
        self.assertTrue(wait_for(lambda: function.bodies() == ["witness"]
                                 and time.monotonic() - sent > 1.0), function.bodies())
        self.assertEqual(self.counts(url), (1, 0))

        deleting = self.cli("lambda", "delete-event-source-mapping", "--uuid", first)
        self.assertEqual(deleting["State"], "Deleting")
        reply = self.lam.delete_event_source_mapping(UUID=uuids_made[1])
        self.assertEqual((reply["ResponseMetadata"]["HTTPStatusCode"], reply["State"]), (202, "Deleting"))
        gone = lambda uuid: wait_for(lambda: self.raw("GET", "/2015-03-31/event-source-mappings/" + uuid)[0] == 404)
        self.assertTrue(gone(first) and gone(uuids_made[1]))
        self.assertEqual(self.refusal(lambda: self.mapping(first)),
                         (404, "ResourceNotFoundException", "The resource you requested does not exist."))

    # -- (c) bad input ----------------------------------------------------------------------

    def test_bad_input_is_refused_and_stores_nothing(self):
        url, arn = self.queue("refusals")
        function = self.function()
        path = "/2015-03-31/event-source-mappings"
        status, body = self.raw("POST", path, b"[]")
        self.assertEqual((status, body["message"]), (400, "Could not parse request body into json"))
        status, body = self.raw("POST", path, json.dumps(
            {"FunctionName": function.name, "EventSourceArn": arn, "BatchSize": "10"}).encode())
        self.assertEqual((status, body["message"]),
                         (400, "Could not parse request body into json: BatchSize must be a whole number"))
        status, body = self.raw("GET", path, query="MaxItems=5x")
        self.assertEqual((status, body["message"]),
                         (400, "1 validation error detected: Value '5x' at 'maxItems' failed to satisfy "
                               "constraint: Member must be a whole number"))
        self.assertEqual(self.refusal(lambda: self.lam.create_event_source_mapping(
            FunctionName=function.name, EventSourceArn=arn, StartingPosition="LATEST")),
            (400, "ValidationException", "SQS mappings do not accept a starting position"))
        with self.assertRaises(CliError) as caught:
            self.cli("lambda", "create-event-source-mapping", "--function-name", function.name,
                     "--event-source-arn", arn, "--maximum-retry-attempts", "1")
        self.assertIn("Stream retry, parallelization, tumbling windows and destinations do not apply "
                      "to SQS mappings", caught.exception.stderr)
        short_url, short_arn = self.queue("refusals-short", VisibilityTimeout=10)
        slow = self.function(timeout=30)
        self.assertEqual(self.refusal(lambda: self.lam.create_event_source_mapping(
            FunctionName=slow.name, EventSourceArn=short_arn)),
            (400, "InvalidParameterValueException",
             "Queue visibility timeout must be at least the function timeout"))
        self.assertEqual(self.lam.list_event_source_mappings(EventSourceArn=arn)["EventSourceMappings"], [])
        self.assertEqual(self.lam.list_event_source_mappings(EventSourceArn=short_arn)["EventSourceMappings"], [])

        first = self.lam.create_event_source_mapping(FunctionName=function.name, EventSourceArn=arn)["UUID"]
        self.assertEqual(self.refusal(lambda: self.lam.create_event_source_mapping(
            FunctionName=function.name, EventSourceArn=arn)),
            (409, "ResourceConflictException",
             f"The event source arn ({arn}) and function ({function.arn}) provided mapping already "
             f"exists. Please update or delete the existing mapping with UUID {first}"))
        self.assertEqual([m["UUID"] for m in self.lam.list_event_source_mappings(
            EventSourceArn=arn)["EventSourceMappings"]], [first])

    def test_a_missing_stream_source_is_refused_and_stores_nothing(self):
        ddb = self.server.client("dynamodb")
        stream_arn = ddb.create_table(
            TableName="mapped", BillingMode="PAY_PER_REQUEST",
            AttributeDefinitions=[{"AttributeName": "k", "AttributeType": "S"}],
            KeySchema=[{"AttributeName": "k", "KeyType": "HASH"}],
            StreamSpecification={"StreamEnabled": True, "StreamViewType": "NEW_IMAGE"},
        )["TableDescription"]["LatestStreamArn"]
        function = self.function()
        missing = stream_arn.replace("table/mapped/", "table/unmapped/")
        self.assertEqual(self.refusal(lambda: self.lam.create_event_source_mapping(
            FunctionName=function.name, EventSourceArn=missing, StartingPosition="TRIM_HORIZON")),
            (400, "InvalidParameterValueException", "Stream not found: " + missing))
        self.assertEqual(self.lam.list_event_source_mappings(FunctionName=function.name)["EventSourceMappings"], [])


class ExecutionRoleTest(EngineServerTestCase):
    """Under enforcement "all" a mapping acts only for a role that may read its queue."""
    server_config = {**EngineServerTestCase.server_config,
                     "iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}

    def test_the_role_must_receive_delete_and_read_the_queue(self):
        iam = self.server.client("iam")
        lam = self.server.client("lambda", **CONFIG)
        sqs = self.server.client("sqs")
        trust = {"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Principal": {"Service": "lambda.amazonaws.com"}, "Action": "sts:AssumeRole"}]}
        role = iam.create_role(RoleName="mapper", AssumeRolePolicyDocument=json.dumps(trust))["Role"]["Arn"]
        url = sqs.create_queue(QueueName="guarded")["QueueUrl"]
        arn = sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
        lam.create_function(FunctionName="guarded", Runtime="python3.11", Handler="app.handle", Role=role,
                            Code={"ZipFile": archive()})

        def refused():
            with self.assertRaises(botocore.exceptions.ClientError) as caught:
                lam.create_event_source_mapping(FunctionName="guarded", EventSourceArn=arn)
            error = caught.exception.response["Error"]
            return error["Code"], error["Message"]

        def allow(*actions):
            iam.put_role_policy(RoleName="mapper", PolicyName="queue", PolicyDocument=json.dumps({
                "Version": "2012-10-17",
                "Statement": [{"Effect": "Allow", "Action": list(actions), "Resource": arn}]}))

        self.assertEqual(refused(), ("InvalidParameterValueException",
                                     "The provided execution role does not have permissions to call "
                                     "ReceiveMessage on SQS"))
        allow("sqs:ReceiveMessage", "sqs:GetQueueAttributes")
        self.assertEqual(refused()[1], "The provided execution role does not have permissions to call "
                                       "DeleteMessage on SQS")
        self.assertEqual(lam.list_event_source_mappings()["EventSourceMappings"], [])
        allow("sqs:ReceiveMessage", "sqs:DeleteMessage", "sqs:GetQueueAttributes")
        created = lam.create_event_source_mapping(FunctionName="guarded", EventSourceArn=arn)
        self.assertEqual(created["State"], "Creating")


class LostRoleTest(EngineServerTestCase):
    """Under enforcement "all" each pass is decided for the role as it is then."""
    server_config = ExecutionRoleTest.server_config

    def test_a_role_that_loses_its_policy_disables_the_mapping_and_leaves_the_queue(self):
        iam = self.server.client("iam")
        trust = {"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Principal": {"Service": "lambda.amazonaws.com"}, "Action": "sts:AssumeRole"}]}
        role = iam.create_role(RoleName="drainer", AssumeRolePolicyDocument=json.dumps(trust))["Role"]["Arn"]
        arn = f"arn:aws:sqs:{REGION}:{ACCOUNT_ID}:hers"
        queue_policy = json.dumps({"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Action": ["sqs:ReceiveMessage", "sqs:DeleteMessage", "sqs:GetQueueAttributes"],
            "Resource": arn}]})
        iam.put_role_policy(RoleName="drainer", PolicyName="queue", PolicyDocument=queue_policy)
        # She owns the queue and the function; the role's policy is the root's to take away.
        iam.create_user(UserName="mia")
        iam.put_user_policy(UserName="mia", PolicyName="own", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": "sqs:*", "Resource": arn},
                {"Effect": "Allow", "Action": "lambda:*", "Resource": "*"},
                {"Effect": "Allow", "Action": "iam:PassRole", "Resource": role}]}))
        key = iam.create_access_key(UserName="mia")["AccessKey"]
        mia = {"region_name": REGION, "endpoint_url": self.server.endpoint,
               "aws_access_key_id": key["AccessKeyId"], "aws_secret_access_key": key["SecretAccessKey"]}
        lam = boto3.client("lambda", config=botocore.config.Config(**CONFIG), **mia)
        sqs = boto3.client("sqs", **mia)
        url = sqs.create_queue(QueueName="hers")["QueueUrl"]
        work = tempfile.mkdtemp(prefix="mappings-")
        self.addCleanup(shutil.rmtree, work, True)
        function = Function(lam, work, "hers", role=role)
        uuid = lam.create_event_source_mapping(FunctionName="hers", EventSourceArn=arn)["UUID"]

        def state():
            found = lam.get_event_source_mapping(UUID=uuid)
            return found["State"], found["StateTransitionReason"], found["LastProcessingResult"]

        def counts():
            attributes = sqs.get_queue_attributes(QueueUrl=url, AttributeNames=[
                "ApproximateNumberOfMessages", "ApproximateNumberOfMessagesNotVisible"])["Attributes"]
            return (int(attributes["ApproximateNumberOfMessages"]),
                    int(attributes["ApproximateNumberOfMessagesNotVisible"]))

        # With its rights the role's mapping drains the queue.
        self.assertTrue(wait_for(lambda: state()[0] == "Enabled"), state())
        sqs.send_message(QueueUrl=url, MessageBody="before")
        self.assertTrue(wait_for(lambda: function.bodies() == ["before"] and counts() == (0, 0)),
                        (function.bodies(), counts()))

        # Without them the next pass is refused: the mapping turns Disabled and says why.
        iam.delete_role_policy(RoleName="drainer", PolicyName="queue")
        reason = (f"Lambda function execution role {role} does not have permission to call "
                  f"sqs:ReceiveMessage on {arn}")
        self.assertTrue(wait_for(lambda: state()[0] == "Disabled"), state())
        self.assertEqual(state(), ("Disabled", reason, "PROBLEM: " + reason))
        sqs.send_message(QueueUrl=url, MessageBody="after")
        self.assertEqual(counts(), (1, 0))
        self.assertEqual(function.bodies(), ["before"])

        # Enabled again, it is decided again: refused while the role lacks the policy, and
        # delivering once the root gives it back.
        lam.update_event_source_mapping(UUID=uuid, Enabled=True)
        self.assertTrue(wait_for(lambda: state()[0] == "Disabled"), state())
        self.assertEqual(counts(), (1, 0))
        iam.put_role_policy(RoleName="drainer", PolicyName="queue", PolicyDocument=queue_policy)
        lam.update_event_source_mapping(UUID=uuid, Enabled=True)
        self.assertTrue(wait_for(lambda: function.bodies() == ["before", "after"] and counts() == (0, 0)),
                        (function.bodies(), counts()))
        self.assertTrue(wait_for(lambda: state() == ("Enabled", "User action", "OK")), state())


if __name__ == "__main__":
    unittest.main()
