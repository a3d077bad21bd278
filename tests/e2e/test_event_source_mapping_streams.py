"""Event source mappings from DynamoDB table streams to functions of the stand-in `docker`,
driven by the AWS CLI and boto3: a batching window gathering three writes into one invocation
in write order, a raising handler's batch written to the on-failure S3 bucket with later writes
still flowing, LATEST ignoring earlier items, disabling and enabling resuming from the saved
checkpoint, reported item failures retrying only from the named record, bad input refused
with nothing stored, a SIGTERM while a batch is retried ending within the drain grace, and under
enforcement "all" a role that may not read the stream or write to the bucket, refused at creation
and, once it loses a policy, at its next read or write, which disables the mapping.

Every function records each event it gets in a file of its own and does what its script file
says; a script naming keys to fail fails them once, then forgets them.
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

import botocore.exceptions

from harness import Server, appended_lines
from iam_cli import aws_cli
import test_lambda_invoke
from test_lambda_invoke import CONFIG, ROLE, RUNTIMES, STANDIN, Engine, EngineServerTestCase
from test_sqs_move_tasks import wait_for as shared_wait

PATIENCE = 60
HANDLER = '''
import json, os

def handle(event, context):
    with open(os.environ["KEEP"], "ab", buffering=0) as out:  # one write of the whole line
        out.write((json.dumps(event) + "\\n").encode())
    script = {}
    if os.path.exists(os.environ["SCRIPT"]):
        with open(os.environ["SCRIPT"]) as f:
            script = json.load(f)
    if script.get("raise"):
        raise ValueError("scripted failure")
    failing = set(script.get("fail_once", []))
    if failing:
        with open(os.environ["SCRIPT"], "w") as f:
            json.dump({}, f)
        return {"batchItemFailures": [{"itemIdentifier": r["dynamodb"]["SequenceNumber"]}
                                      for r in event["Records"]
                                      if r["dynamodb"]["Keys"]["k"]["S"] in failing]}
    return None
'''


def archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", HANDLER)
    return out.getvalue()


def wait_for(predicate, timeout=PATIENCE):
    return shared_wait(predicate, timeout)


class StreamFunction:
    def __init__(self, lam, work, name, role=ROLE):
        self.keep = os.path.join(work, name + ".events")
        self.script_path = os.path.join(work, name + ".script")
        lam.create_function(
            FunctionName=name, Runtime="python3.11", Handler="app.handle", Role=role,
            Code={"ZipFile": archive()},
            Environment={"Variables": {"KEEP": self.keep, "SCRIPT": self.script_path}})
        self.name = name

    def script(self, script):
        with open(self.script_path + ".tmp", "w") as out:
            json.dump(script, out)
        os.replace(self.script_path + ".tmp", self.script_path)

    def events(self):
        return appended_lines.json_lines(self.keep)

    def keys(self):
        """The keys of each invocation's records, in order."""
        return [[r["dynamodb"]["Keys"]["k"]["S"] for r in event["Records"]] for event in self.events()]


class StreamMappingsTest(EngineServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.work = tempfile.mkdtemp(prefix="stream-mappings-")
        cls.lam = cls.server.client("lambda", **CONFIG)
        cls.ddb = cls.server.client("dynamodb")
        cls.s3 = cls.server.client("s3")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.work, ignore_errors=True)

    refusal = test_lambda_invoke.InvokeTest.refusal

    def cli(self, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments)

    def table(self, name):
        """The stream ARN of a new table, once the table is ACTIVE: CreateTable answers while it
        is still CREATING, when writes are refused."""
        stream = self.ddb.create_table(
            TableName=name, BillingMode="PAY_PER_REQUEST",
            AttributeDefinitions=[{"AttributeName": "k", "AttributeType": "S"}],
            KeySchema=[{"AttributeName": "k", "KeyType": "HASH"}],
            StreamSpecification={"StreamEnabled": True, "StreamViewType": "NEW_AND_OLD_IMAGES"},
        )["TableDescription"]["LatestStreamArn"]
        self.assertTrue(wait_for(
            lambda: self.ddb.describe_table(TableName=name)["Table"]["TableStatus"] == "ACTIVE"))
        return stream

    def put(self, table, *keys):
        for key in keys:
            self.ddb.put_item(TableName=table, Item={"k": {"S": key}})

    def function(self):
        return StreamFunction(self.lam, self.work, "f-" + uuids.uuid4().hex[:8])

    def mapping(self, uuid):
        return self.lam.get_event_source_mapping(UUID=uuid)

    def settled(self, uuid, state="Enabled"):
        self.assertTrue(wait_for(lambda: self.mapping(uuid)["State"] == state), self.mapping(uuid))

    def noted(self, uuid, text):
        self.assertTrue(wait_for(lambda: self.mapping(uuid)["LastProcessingResult"] == text),
                        self.mapping(uuid))

    def delivered(self, function, keys):
        """Waits until the function has seen `keys` (flattened, in order) and returns its
        invocations' keys."""
        wait_for(lambda: sum(function.keys(), []) == keys)
        return function.keys()

    def test_a_table_stream_feeds_its_function_in_order_and_gives_up_into_the_bucket(self):
        stream = self.table("tbl")  # table names have at least 3 characters
        self.s3.create_bucket(Bucket="dlq")
        function = self.function()
        created = self.cli(
            "lambda", "create-event-source-mapping", "--function-name", function.name,
            "--event-source-arn", stream, "--starting-position", "TRIM_HORIZON",
            "--maximum-batching-window-in-seconds", "2", "--maximum-retry-attempts", "0",
            "--destination-config", '{"OnFailure":{"Destination":"arn:aws:s3:::dlq"}}')
        self.assertEqual((created["State"], created["BatchSize"]), ("Creating", 100))
        uuid = created["UUID"]
        self.settled(uuid)
        self.put("tbl", "a", "b", "c")
        self.assertEqual(self.delivered(function, ["a", "b", "c"]), [["a", "b", "c"]])
        self.assertEqual({r["eventSourceARN"] for r in function.events()[0]["Records"]}, {stream})
        self.noted(uuid, "OK")

        function.script({"raise": True})
        self.put("tbl", "d", "e", "f")
        prefix = f"aws/lambda/{uuid}/"
        self.assertTrue(wait_for(lambda: self.cli("s3api", "list-objects-v2", "--bucket", "dlq",
                                                  "--prefix", prefix).get("Contents")))
        listed = self.cli("s3api", "list-objects-v2", "--bucket", "dlq", "--prefix", prefix)["Contents"]
        self.assertEqual(len(listed), 1, listed)
        body = json.loads(self.s3.get_object(Bucket="dlq", Key=listed[0]["Key"])["Body"].read())
        self.assertEqual(body["requestContext"]["condition"], "RetryAttemptsExhausted")
        self.assertEqual(body["requestContext"]["approximateInvokeCount"], 1)
        self.assertEqual(body["DDBStreamBatchInfo"]["batchSize"], 3)
        self.assertEqual(body["DDBStreamBatchInfo"]["streamArn"], stream)
        self.assertEqual(self.mapping(uuid)["LastProcessingResult"], "PROBLEM: Function call failed")

        function.script({})
        self.put("tbl", "g")
        self.assertEqual(self.delivered(function, list("abcdefg")), [["a", "b", "c"], ["d", "e", "f"], ["g"]])
        self.noted(uuid, "OK")

    def test_latest_ignores_earlier_items_and_enabling_resumes_from_the_checkpoint(self):
        stream = self.table("resumed")
        self.put("resumed", "early")
        function = self.function()
        uuid = self.lam.create_event_source_mapping(
            FunctionName=function.name, EventSourceArn=stream, StartingPosition="LATEST")["UUID"]
        self.settled(uuid)
        # Until the poll has first read its shard, LATEST is wherever that read finds the end:
        # probes are written until one arrives, and then every later one arrives too.
        probes = []

        def probe():
            probes.append(f"one{len(probes)}")
            self.put("resumed", probes[-1])
            return function.events()
        self.assertTrue(wait_for(probe))
        wait_for(lambda: probes[-1] in sum(function.keys(), []))
        seen = sum(function.keys(), [])
        self.assertNotIn("early", seen)
        self.assertEqual(seen, probes[probes.index(seen[0]):])

        self.lam.update_event_source_mapping(UUID=uuid, Enabled=False)
        self.settled(uuid, "Disabled")
        self.put("resumed", "x", "y", "z")
        self.lam.update_event_source_mapping(UUID=uuid, Enabled=True)
        self.settled(uuid)
        wait_for(lambda: "z" in sum(function.keys(), []))
        # A disable that overtook the last round's checkpoint has that round read again (at
        # least once); of the writes made while disabled each arrives once, in order.
        later = sum(function.keys(), [])[len(seen):]
        self.assertEqual([key for key in later if key not in probes], ["x", "y", "z"])


    def test_reported_item_failures_retry_from_the_first_named_record(self):
        stream = self.table("items")
        function = self.function()
        uuid = self.lam.create_event_source_mapping(
            FunctionName=function.name, EventSourceArn=stream, StartingPosition="TRIM_HORIZON",
            FunctionResponseTypes=["ReportBatchItemFailures"], MaximumBatchingWindowInSeconds=2)["UUID"]
        self.settled(uuid)
        function.script({"fail_once": ["q"]})
        self.put("items", "p", "q", "r")
        wait_for(lambda: len(function.events()) >= 2)
        self.assertEqual(function.keys(), [["p", "q", "r"], ["q", "r"]])
        self.noted(uuid, "OK")

    def test_bad_input_is_refused_and_stores_nothing(self):
        stream = self.table("refused")
        function = self.function()
        kinesis = "arn:aws:kinesis:us-east-1:000000000000:stream/s"
        invalid = "InvalidParameterValueException"
        cases = [
            ({"StartingPosition": "AT_TIMESTAMP", "StartingPositionTimestamp": 1},
             "Unsupported starting position for DynamoDB Streams: AT_TIMESTAMP"),
            ({"StartingPosition": None}, "StartingPosition is required for Kinesis, DynamoDB Streams, MSK and Self Managed "
                 "Kafka event sources."),
            ({"EventSourceArn": stream + "x"}, "Stream not found: " + stream + "x"),
            ({"EventSourceArn": kinesis}, "Stream not found: " + kinesis),
            ({"DestinationConfig": {"OnFailure": {"Destination": "arn:aws:sqs:us-east-1:000000000000:q"}}},
             "Amazon SQS destinations are not provided by quoravin; use an Amazon S3 bucket ARN for "
             "DestinationConfig.OnFailure."),
            ({"DestinationConfig": {"OnFailure": {"Destination": "arn:aws:s3:::b/p"}}},
             "The provided destination config DestinationConfig(onSuccess=null, "
             "onFailure=OnFailure(destination=arn:aws:s3:::b/p)) is invalid."),
            ({"FilterCriteria": {"Filters": [{"Pattern": "{}"}] * 6}},
             "The number of filters (6) in FilterCriteria exceeds the limit of 5."),
            ({"MaximumRecordAgeInSeconds": 59},
             "MaximumRecordAgeInSeconds must be -1 or between 60 and 604800, but was 59."),
        ]
        for extra, message in cases:
            request = {"FunctionName": function.name, "EventSourceArn": stream,
                       "StartingPosition": "LATEST", **extra}
            request = {key: value for key, value in request.items() if value is not None}
            with self.subTest(message=message):
                self.assertEqual(self.refusal(lambda: self.lam.create_event_source_mapping(**request)),
                                 (400, invalid, message))
        self.assertEqual(self.lam.list_event_source_mappings(FunctionName=function.name)["EventSourceMappings"], [])


def lambda_role(iam, name):
    """The ARN of a new role that Lambda may assume, with no policy."""
    trust = {"Version": "2012-10-17", "Statement": [{
        "Effect": "Allow", "Principal": {"Service": "lambda.amazonaws.com"}, "Action": "sts:AssumeRole"}]}
    return iam.create_role(RoleName=name, AssumeRolePolicyDocument=json.dumps(trust))["Role"]["Arn"]


def keys_table(ddb, name):
    """The stream ARN of a new table whose stream carries its keys."""
    return ddb.create_table(
        TableName=name, BillingMode="PAY_PER_REQUEST",
        AttributeDefinitions=[{"AttributeName": "k", "AttributeType": "S"}],
        KeySchema=[{"AttributeName": "k", "KeyType": "HASH"}],
        StreamSpecification={"StreamEnabled": True, "StreamViewType": "KEYS_ONLY"},
    )["TableDescription"]["LatestStreamArn"]


class StreamExecutionRoleTest(EngineServerTestCase):
    """Under enforcement "all" a stream mapping acts only for a role that may read its stream
    and write to its on-failure bucket."""
    server_config = {**EngineServerTestCase.server_config,
                     "iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}

    def test_the_role_must_read_the_stream_and_write_to_the_bucket(self):
        iam, lam, ddb = (self.server.client("iam"), self.server.client("lambda", **CONFIG),
                         self.server.client("dynamodb"))
        role = lambda_role(iam, "reader")
        stream = keys_table(ddb, "guarded")
        lam.create_function(FunctionName="guarded", Runtime="python3.11", Handler="app.handle", Role=role,
                            Code={"ZipFile": archive()})
        destination = {"OnFailure": {"Destination": "arn:aws:s3:::dlq"}}

        def create():
            return lam.create_event_source_mapping(FunctionName="guarded", EventSourceArn=stream,
                                                   StartingPosition="LATEST", DestinationConfig=destination)

        def refused(call):
            with self.assertRaises(botocore.exceptions.ClientError) as caught:
                call()
            error = caught.exception.response["Error"]
            return error["Code"], error["Message"]

        def allow(name, actions, resource):
            iam.put_role_policy(RoleName="reader", PolicyName=name, PolicyDocument=json.dumps({
                "Version": "2012-10-17",
                "Statement": [{"Effect": "Allow", "Action": actions, "Resource": resource}]}))

        self.assertEqual(refused(create), (
            "InvalidParameterValueException",
            f"Cannot access stream {stream}. Please ensure the role can perform the GetRecords, "
            "GetShardIterator, DescribeStream, and ListStreams Actions on your stream in IAM."))
        allow("stream", ["dynamodb:GetRecords", "dynamodb:GetShardIterator", "dynamodb:DescribeStream",
                         "dynamodb:ListStreams"], stream)
        putting = ("InvalidParameterValueException",
                   "The provided execution role does not have permissions to call PutObject on S3")
        self.assertEqual(refused(create), putting)
        self.assertEqual(lam.list_event_source_mappings()["EventSourceMappings"], [])
        uuid = lam.create_event_source_mapping(FunctionName="guarded", EventSourceArn=stream,
                                               StartingPosition="LATEST")["UUID"]
        self.assertTrue(wait_for(lambda: lam.get_event_source_mapping(UUID=uuid)["State"] == "Enabled"))
        # An update that adds the destination is decided too.
        self.assertEqual(refused(lambda: lam.update_event_source_mapping(
            UUID=uuid, DestinationConfig=destination)), putting)
        allow("bucket", ["s3:PutObject"], "arn:aws:s3:::dlq/*")
        updated = lam.update_event_source_mapping(UUID=uuid, DestinationConfig=destination)
        self.assertEqual(updated["DestinationConfig"], destination)


class StreamLostRoleTest(EngineServerTestCase):
    """Under enforcement "all" each read and on-failure write is decided for the role as it is
    then."""
    server_config = StreamExecutionRoleTest.server_config

    def test_a_role_that_loses_a_policy_disables_the_mapping_at_its_next_read_or_write(self):
        iam, lam, ddb, s3 = (self.server.client("iam"), self.server.client("lambda", **CONFIG),
                             self.server.client("dynamodb"), self.server.client("s3"))
        role = lambda_role(iam, "streamer")
        stream = keys_table(ddb, "watched")
        self.assertTrue(wait_for(
            lambda: ddb.describe_table(TableName="watched")["Table"]["TableStatus"] == "ACTIVE"))
        s3.create_bucket(Bucket="lost")
        policies = {
            "stream": (["dynamodb:GetRecords", "dynamodb:GetShardIterator", "dynamodb:DescribeStream",
                        "dynamodb:ListStreams"], stream),
            "bucket": (["s3:PutObject"], "arn:aws:s3:::lost/*")}

        def allow(name):
            actions, resource = policies[name]
            iam.put_role_policy(RoleName="streamer", PolicyName=name, PolicyDocument=json.dumps({
                "Version": "2012-10-17",
                "Statement": [{"Effect": "Allow", "Action": actions, "Resource": resource}]}))

        allow("stream")
        allow("bucket")
        work = tempfile.mkdtemp(prefix="stream-roles-")
        self.addCleanup(shutil.rmtree, work, True)
        function = StreamFunction(lam, work, "watcher", role=role)
        function.script({"raise": True})
        uuid = lam.create_event_source_mapping(
            FunctionName="watcher", EventSourceArn=stream, StartingPosition="TRIM_HORIZON",
            MaximumRetryAttempts=0, DestinationConfig={"OnFailure": {"Destination": "arn:aws:s3:::lost"}})["UUID"]

        def state():
            found = lam.get_event_source_mapping(UUID=uuid)
            return found["State"], found["StateTransitionReason"], found["LastProcessingResult"]

        def given_up():
            return s3.list_objects_v2(Bucket="lost").get("KeyCount", 0)

        def refused(action, resource):
            reason = (f"Lambda function execution role {role} does not have permission to call "
                      f"{action} on {resource}")
            self.assertTrue(wait_for(lambda: state()[0] == "Disabled"), state())
            self.assertEqual(state(), ("Disabled", reason, "PROBLEM: " + reason))

        # With its rights the role's mapping reads the stream and writes what it gives up.
        ddb.put_item(TableName="watched", Item={"k": {"S": "a"}})
        self.assertTrue(wait_for(lambda: given_up() == 1), given_up())

        # A batch given up once the role may not write there stays unwritten and unpassed.
        iam.delete_role_policy(RoleName="streamer", PolicyName="bucket")
        ddb.put_item(TableName="watched", Item={"k": {"S": "b"}})
        refused("s3:PutObject", "arn:aws:s3:::lost/*")
        self.assertEqual(given_up(), 1)

        # Enabled again without the stream's policy, it reads nothing.
        allow("bucket")
        iam.delete_role_policy(RoleName="streamer", PolicyName="stream")
        invoked = len(function.events())
        lam.update_event_source_mapping(UUID=uuid, Enabled=True)
        refused("dynamodb:GetRecords", stream)
        self.assertEqual(len(function.events()), invoked)

        # With both back, the batch left at its checkpoint arrives.
        allow("stream")
        function.script({})
        lam.update_event_source_mapping(UUID=uuid, Enabled=True)
        self.assertTrue(wait_for(lambda: function.keys()[invoked:] == [["b"]]), function.keys())
        self.assertTrue(wait_for(lambda: state() == ("Enabled", "User action", "OK")), state())
        self.assertEqual(given_up(), 1)


# The server's drain grace, within which a stop ends.
DRAIN_GRACE = 3.0


class StreamMappingStopTest(unittest.TestCase):
    def test_a_stop_during_a_retried_batch_ends_within_the_drain_grace(self):
        engine = Engine()
        self.addCleanup(engine.close)
        work = tempfile.mkdtemp(prefix="stream-stop-")
        self.addCleanup(shutil.rmtree, work, True)
        server = Server(config={"docker_binary": STANDIN, "lambda": {"runtimes": RUNTIMES}},
                        env={"DOCKER_STANDIN_STATE": engine.state})
        self.addCleanup(server.close)
        server.start()
        lam, ddb = server.client("lambda", **CONFIG), server.client("dynamodb")
        stream = ddb.create_table(
            TableName="retried", BillingMode="PAY_PER_REQUEST",
            AttributeDefinitions=[{"AttributeName": "k", "AttributeType": "S"}],
            KeySchema=[{"AttributeName": "k", "KeyType": "HASH"}],
            StreamSpecification={"StreamEnabled": True, "StreamViewType": "KEYS_ONLY"},
        )["TableDescription"]["LatestStreamArn"]
        function = StreamFunction(lam, work, "failing")
        function.script({"raise": True})
        lam.create_event_source_mapping(FunctionName="failing", EventSourceArn=stream,
                                        StartingPosition="TRIM_HORIZON")
        ddb.put_item(TableName="retried", Item={"k": {"S": "a"}})
        # Retried for ever by default, 250 ms apart.
        self.assertTrue(wait_for(lambda: len(function.events()) >= 3), function.events())
        asked = time.monotonic()
        self.assertEqual(server.stop(), 0, server.output())
        self.assertLess(time.monotonic() - asked, DRAIN_GRACE + 1.0)
        # Mappings live in memory: nothing of them is stored.
        server.start()
        self.assertEqual(server.client("lambda", **CONFIG).list_event_source_mappings()["EventSourceMappings"], [])


if __name__ == "__main__":
    unittest.main()
