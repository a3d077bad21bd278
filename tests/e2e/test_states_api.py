"""Step Functions with the AWS CLI and boto3: the demo machine run to its exact output with its
history paged both ways, a stop during a long Wait, Retry then Catch, Tasks that call a Lambda
function of the stand-in `docker`, an SQS queue and an SNS topic, a thousand parked executions
that hold no thread each, an EventBridge rule that starts an execution, the exact refusals of bad
input (nothing stored), nothing left after a restart; and under enforcement "all" the PassRole a
creation needs and a Task that acts as its machine's role."""

import json
import os
import re
import shutil
import tempfile
import time
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, ServerTestCase, poll, session
from iam_cli import CliError, aws_cli
from test_authorization import iam_settings
from test_lambda_invoke import CONFIG, EngineServerTestCase, create

REGION = REGIONS[0]
ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/sfn"
MACHINES = f"arn:aws:states:{REGION}:{ACCOUNT_ID}:stateMachine:"
EXECUTIONS = f"arn:aws:states:{REGION}:{ACCOUNT_ID}:execution:"
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")

# Pass with States.Format, Choice with StringMatches, Parallel of a Map over $$.Map.Item and a
# Pass with States.ArrayLength, then Succeed.
DEMO = {
    "StartAt": "Greet",
    "States": {
        "Greet": {"Type": "Pass", "Next": "Check", "Parameters": {
            "msg.$": "States.Format('Hi {}', $.name)", "items.$": "$.items"}},
        "Check": {"Type": "Choice", "Default": "Done", "Choices": [
            {"Variable": "$.msg", "StringMatches": "Hi *", "Next": "Both"}]},
        "Both": {"Type": "Parallel", "ResultPath": "$.par", "Next": "Done", "Branches": [
            {"StartAt": "Each", "States": {"Each": {
                "Type": "Map", "ItemsPath": "$.items", "End": True,
                "ItemSelector": {"i.$": "$$.Map.Item.Index", "v.$": "$$.Map.Item.Value"},
                "ItemProcessor": {"StartAt": "Inc", "States": {"Inc": {
                    "Type": "Pass", "End": True,
                    "Parameters": {"i.$": "$.i", "v.$": "States.MathAdd($.v, 1)"}}}}}}},
            {"StartAt": "Count", "States": {"Count": {
                "Type": "Pass", "End": True,
                "Parameters": {"n.$": "States.ArrayLength($.items)"}}}}]},
        "Done": {"Type": "Succeed"},
    },
}
DEMO_EVENTS = [
    "ExecutionStarted", "PassStateEntered", "PassStateExited", "ChoiceStateEntered",
    "ChoiceStateExited", "ParallelStateEntered", "ParallelStateStarted", "MapStateEntered",
    "MapStateStarted",
    "MapIterationStarted", "PassStateEntered", "PassStateExited", "MapIterationSucceeded",
    "MapIterationStarted", "PassStateEntered", "PassStateExited", "MapIterationSucceeded",
    "MapStateSucceeded", "MapStateExited", "PassStateEntered", "PassStateExited",
    "ParallelStateSucceeded", "ParallelStateExited", "SucceedStateEntered", "SucceedStateExited",
    "ExecutionSucceeded"]


def machine(states, start=None):
    return json.dumps({"StartAt": start or next(iter(states)), "States": states})


def error_of(call, **params):
    """(code, message) of the ClientError the call raises."""
    try:
        call(**params)
    except botocore.exceptions.ClientError as error:
        return error.response["Error"]["Code"], error.response["Error"].get("Message")
    raise AssertionError(f"the call succeeded: {params}")


def threads_of(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no thread count")


class StatesCalls:
    """The clients and helpers of a test class over `cls.server`."""

    @classmethod
    def make_clients(cls):
        cls.sfn = cls.server.client("stepfunctions")
        # Past the client's own checks, to see the server's answers to bad input.
        cls.unchecked = cls.server.client("stepfunctions", parameter_validation=False)
        cls.sqs = cls.server.client("sqs")

    def cli(self, *arguments, cwd=None):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "stepfunctions", *arguments, cwd=cwd)

    def create(self, name, definition, role=ROLE, **extra):
        return self.sfn.create_state_machine(name=name, definition=definition, roleArn=role,
                                             **extra)["stateMachineArn"]

    def finished(self, execution_arn, deadline=60.0):
        """The description of the execution once it left RUNNING."""
        def done():
            described = self.sfn.describe_execution(executionArn=execution_arn)
            return described if described["status"] != "RUNNING" else None
        return poll(done, deadline=deadline, interval=0.1)

    def run_to_end(self, machine_arn, data, deadline=60.0):
        arn = self.sfn.start_execution(stateMachineArn=machine_arn,
                                       input=json.dumps(data))["executionArn"]
        return self.finished(arn, deadline)

    def history_types(self, execution_arn):
        return [event["type"] for event in
                self.sfn.get_execution_history(executionArn=execution_arn)["events"]]

    def queue(self, name):
        url = self.sqs.create_queue(QueueName=name)["QueueUrl"]
        arn = self.sqs.get_queue_attributes(
            QueueUrl=url, AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
        return url, arn

    def bodies(self, url, patience=2):
        found = self.sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                         WaitTimeSeconds=patience).get("Messages", [])
        return [message["Body"] for message in found]

    def signed(self, target, body):
        """(status, reply) of a root-signed call with this "x-amz-target" and raw body."""
        request = botocore.awsrequest.AWSRequest(
            method="POST", url=self.server.endpoint + "/", data=body,
            headers={"X-Amz-Target": target, "Content-Type": "application/x-amz-json-1.0"})
        botocore.auth.SigV4Auth(
            botocore.credentials.Credentials(self.server.access_key, self.server.secret_key),
            "states", REGION).add_auth(request)
        prepared = request.prepare()
        status, _, reply = self.server.request("POST", "/", body=prepared.body,
                                               headers=dict(prepared.headers))
        return status, json.loads(reply) if reply else None


class StatesApiTest(StatesCalls, EngineServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.make_clients()

    def test_the_demo_machine_runs_to_its_output_and_pages_its_history(self):
        work = tempfile.mkdtemp(prefix="states-demo-")
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, "demo.json"), "w") as out:
            json.dump(DEMO, out)
        created = self.cli("create-state-machine", "--name", "demo", "--role-arn", ROLE,
                           "--definition", "file://demo.json", cwd=work)
        self.assertEqual(created["stateMachineArn"], MACHINES + "demo")
        started = self.cli("start-execution", "--state-machine-arn", MACHINES + "demo",
                           "--input", '{"name":"Ann","items":[1,2]}')
        arn = started["executionArn"]
        self.assertTrue(arn.startswith(EXECUTIONS + "demo:"), arn)
        self.assertRegex(arn.rsplit(":", 1)[1], UUID)

        def succeeded():
            described = self.cli("describe-execution", "--execution-arn", arn)
            return described if described["status"] != "RUNNING" else None
        described = poll(succeeded, deadline=60)
        self.assertEqual(described["status"], "SUCCEEDED")
        self.assertEqual(described["output"], '{"items":[1,2],"msg":"Hi Ann","par":'
                                              '[[{"i":0,"v":2},{"i":1,"v":3}],{"n":2}]}')
        self.assertEqual(described["input"], '{"name":"Ann","items":[1,2]}')

        events = self.cli("get-execution-history", "--execution-arn", arn)["events"]
        self.assertEqual([event["type"] for event in events], DEMO_EVENTS)
        self.assertEqual([(event["id"], event["previousEventId"]) for event in events],
                         [(n, n - 1) for n in range(1, 27)])
        # The CLI pages on its own; asked for one page, it hands the token on.
        raw = self.sfn.get_execution_history(executionArn=arn, reverseOrder=True, maxResults=2)
        self.assertEqual([event["id"] for event in raw["events"]], [26, 25])
        self.assertEqual(raw["nextToken"], "2")
        following = self.sfn.get_execution_history(executionArn=arn, reverseOrder=True,
                                                   maxResults=2, nextToken="2")
        self.assertEqual([event["id"] for event in following["events"]], [24, 23])
        paged = self.cli("get-execution-history", "--execution-arn", arn, "--reverse-order",
                         "--max-items", "2")
        self.assertEqual(([e["id"] for e in paged["events"]], "NextToken" in paged),
                         ([26, 25], True))

        # Every paginator yields every item once, in the service's order.
        for index in range(5):
            self.sfn.start_execution(stateMachineArn=MACHINES + "demo", name=f"run-{index}",
                                     input='{"name":"P","items":[]}')
        for index in range(4):
            self.create(f"paged-{index}", machine({"P": {"Type": "Pass", "End": True}}))
        machines = [m["name"] for page in self.sfn.get_paginator("list_state_machines").paginate(
            PaginationConfig={"PageSize": 2}) for m in page["stateMachines"]]
        self.assertEqual(sorted(machines), machines)
        self.assertTrue({"demo", "paged-0", "paged-3"} <= set(machines), machines)
        self.assertEqual(len(machines), len(set(machines)))
        names = [e["name"] for page in self.sfn.get_paginator("list_executions").paginate(
            stateMachineArn=MACHINES + "demo", PaginationConfig={"PageSize": 2})
            for e in page["executions"]]
        self.assertEqual(names[:5], [f"run-{index}" for index in reversed(range(5))])
        self.assertEqual(names[5:], [arn.rsplit(":", 1)[1]])
        ids = [e["id"] for page in self.sfn.get_paginator("get_execution_history").paginate(
            executionArn=arn, PaginationConfig={"PageSize": 4}) for e in page["events"]]
        self.assertEqual(ids, list(range(1, 27)))

    def test_a_stop_during_an_hour_wait_aborts_with_its_error_and_cause(self):
        arn = self.create("waits", machine({"Hour": {"Type": "Wait", "Seconds": 3600,
                                                     "End": True}}))
        execution = self.sfn.start_execution(stateMachineArn=arn)["executionArn"]
        poll(lambda: "WaitStateEntered" in self.history_types(execution), deadline=30)
        stopped = self.cli("stop-execution", "--execution-arn", execution, "--error", "Halted",
                           "--cause", "bye")
        self.assertIsInstance(stopped["stopDate"], float)
        described = self.sfn.describe_execution(executionArn=execution)
        self.assertEqual((described["status"], described["error"], described["cause"]),
                         ("ABORTED", "Halted", "bye"))
        self.assertEqual(self.history_types(execution),
                         ["ExecutionStarted", "WaitStateEntered", "ExecutionAborted"])
        aborted = self.sfn.get_execution_history(executionArn=execution)["events"][-1]
        self.assertEqual(aborted["executionAbortedEventDetails"],
                         {"error": "Halted", "cause": "bye"})
        # A second stop changes nothing.
        self.sfn.stop_execution(executionArn=execution, error="Again")
        self.assertEqual(self.sfn.describe_execution(executionArn=execution)["error"], "Halted")

    def test_a_failure_is_retried_then_caught(self):
        # A Fail state takes no Retry: the Parallel around it retries and catches.
        arn = self.create("retried", machine({
            "Try": {"Type": "Parallel", "Next": "Caught", "Branches": [
                {"StartAt": "Boom", "States": {"Boom": {"Type": "Fail", "Error": "Boom"}}}],
                "Retry": [{"ErrorEquals": ["Boom"], "MaxAttempts": 2, "IntervalSeconds": 1,
                           "BackoffRate": 1}],
                "Catch": [{"ErrorEquals": ["States.ALL"], "ResultPath": "$.err",
                           "Next": "Caught"}]},
            "Caught": {"Type": "Pass", "End": True}}))
        begun = time.monotonic()
        described = self.run_to_end(arn, {"a": 1})
        self.assertGreaterEqual(time.monotonic() - begun, 2.0)
        self.assertEqual(described["status"], "SUCCEEDED", described)
        self.assertEqual(json.loads(described["output"]),
                         {"a": 1, "err": {"Cause": "", "Error": "Boom"}})

    def test_tasks_call_a_function_a_queue_and_a_topic(self):
        lam = self.server.client("lambda", **CONFIG)
        function = create(lam, "states-echo", "app.echo", Timeout=10)["FunctionArn"]
        url, _ = self.queue("states-tasks")
        subscriber_url, subscriber = self.queue("states-subscriber")
        sns = self.server.client("sns")
        topic = sns.create_topic(Name="states-topic")["TopicArn"]
        sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=subscriber,
                      Attributes={"RawMessageDelivery": "true"})

        by_arn = self.create("by-arn", machine({"Call": {"Type": "Task", "Resource": function,
                                                         "End": True}}))
        self.assertEqual(json.loads(self.run_to_end(by_arn, {"x": 1})["output"]), {"x": 1})
        invoked = self.create("invoked", machine({"Call": {
            "Type": "Task", "Resource": "arn:aws:states:::lambda:invoke", "End": True,
            "Parameters": {"FunctionName": function, "Payload.$": "$"}}}))
        output = json.loads(self.run_to_end(invoked, {"y": 2})["output"])
        self.assertEqual((output["Payload"], output["StatusCode"]), ({"y": 2}, 200))

        sent = self.create("sent", machine({"Send": {
            "Type": "Task", "Resource": "arn:aws:states:::sqs:sendMessage", "End": True,
            "Parameters": {"QueueUrl": url, "MessageBody": "hi"}}}))
        self.assertEqual(self.run_to_end(sent, {})["status"], "SUCCEEDED")
        if shutil.which("aws"):
            received = aws_cli(self.server.endpoint, self.server.access_key,
                               self.server.secret_key, "sqs", "receive-message", "--queue-url",
                               url, "--wait-time-seconds", "5")["Messages"]
            self.assertEqual([message["Body"] for message in received], ["hi"])
        else:
            self.assertEqual(self.bodies(url, 5), ["hi"])

        published = self.create("published", machine({"Publish": {
            "Type": "Task", "Resource": "arn:aws:states:::sns:publish", "End": True,
            "Parameters": {"TopicArn": topic, "Message": "to all"}}}))
        self.assertEqual(self.run_to_end(published, {})["status"], "SUCCEEDED")
        self.assertEqual(self.bodies(subscriber_url, 5), ["to all"])

        missing = self.create("missing", machine({"Send": {
            "Type": "Task", "Resource": "arn:aws:states:::sqs:sendMessage", "End": True,
            "Parameters": {"QueueUrl": url.rsplit("/", 1)[0] + "/no-such-queue",
                           "MessageBody": "lost"}}}))
        described = self.run_to_end(missing, {})
        self.assertEqual((described["status"], described["error"]),
                         ("FAILED", "SQS.QueueDoesNotExist"))

    def test_a_topic_task_publishes_every_member_it_names_and_fails_on_a_refused_one(self):
        subscriber_url, subscriber = self.queue("states-attributed")
        sns = self.server.client("sns")
        topic = sns.create_topic(Name="states-attributed")["TopicArn"]
        sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=subscriber,
                      Attributes={"FilterPolicy": json.dumps({"color": ["red"]})})
        publish = {"TopicArn": topic, "Message": "tinted", "Subject": "s",
                   "MessageAttributes": {"color": {"DataType": "String", "StringValue": "red"}}}
        published = self.create("attributed", machine({"Publish": {
            "Type": "Task", "Resource": "arn:aws:states:::sns:publish", "End": True,
            "Parameters": publish}}))
        self.assertEqual(self.run_to_end(published, {})["status"], "SUCCEEDED")
        [body] = [json.loads(text) for text in self.bodies(subscriber_url, 5)]
        self.assertEqual((body["Message"], body["Subject"], body["MessageAttributes"]),
                         ("tinted", "s", {"color": {"Type": "String", "Value": "red"}}))

        # A member a Query call cannot carry (a number for a text) is refused as a call's input.
        refused = self.create("refused-subject", machine({"Publish": {
            "Type": "Task", "Resource": "arn:aws:states:::sns:publish", "End": True,
            "Parameters": dict(publish, Subject=5)}}))
        described = self.run_to_end(refused, {})
        self.assertEqual((described["status"], described["error"], described["cause"]),
                         ("FAILED", "SNS.InvalidParameter", "Subject must be a string"))
        self.assertEqual(self.bodies(subscriber_url, 1), [])

    def test_a_thousand_parked_executions_hold_no_thread_each(self):
        arn = self.create("parked", machine({"Hour": {"Type": "Wait", "Seconds": 3600,
                                                      "End": True}}))
        idle = threads_of(self.server.process.pid)
        executions = [self.sfn.start_execution(stateMachineArn=arn, name=f"p{index}")
                      ["executionArn"] for index in range(1000)]
        # Each waits past the parking threshold; then the threads they took are back.
        poll(lambda: threads_of(self.server.process.pid) < idle + 60, deadline=60)
        running = [e for page in self.sfn.get_paginator("list_executions").paginate(
            stateMachineArn=arn, statusFilter="RUNNING") for e in page["executions"]]
        self.assertEqual(len(running), 1000)
        for execution in executions[:500]:
            self.sfn.stop_execution(executionArn=execution)
            self.assertEqual(self.sfn.describe_execution(executionArn=execution)["status"],
                             "ABORTED")
        begun = time.monotonic()
        self.assertEqual(self.server.stop(timeout=30), 0)
        self.assertLess(time.monotonic() - begun, 10)
        self.server.start()

    def test_an_eventbridge_rule_starts_an_execution_with_the_event(self):
        arn = self.create("on-event", machine({"Keep": {"Type": "Pass", "End": True}}))
        events = self.server.client("events")
        events.put_rule(Name="to-states", EventPattern='{"source":["states.app"]}')
        events.put_targets(Rule="to-states", Targets=[{"Id": "m", "Arn": arn}])
        if shutil.which("aws"):
            aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                    "events", "put-events", "--entries", json.dumps(
                        [{"Source": "states.app", "DetailType": "t", "Detail": '{"n":1}'}]))
        else:
            events.put_events(Entries=[{"Source": "states.app", "DetailType": "t",
                                        "Detail": '{"n":1}'}])
        listed = poll(lambda: self.sfn.list_executions(stateMachineArn=arn)["executions"],
                      deadline=60)
        self.assertEqual(len(listed), 1)
        self.assertRegex(listed[0]["name"], UUID)
        event = json.loads(self.finished(listed[0]["executionArn"])["input"])
        self.assertEqual((event["source"], event["detail-type"], event["detail"]),
                         ("states.app", "t", {"n": 1}))
        events.remove_targets(Rule="to-states", Ids=["m"])
        events.delete_rule(Name="to-states")

    def test_bad_input_gets_exact_errors_and_stores_nothing(self):
        pass_only = machine({"A": {"Type": "Pass", "End": True}})
        arn = self.create("refusals", pass_only)
        first = self.sfn.start_execution(stateMachineArn=arn, name="once", input='{"a":1}')
        no_next = machine({"A": {"Type": "Pass"}})
        create = self.unchecked.create_state_machine
        cases = [
            (create, {"name": "bad name", "definition": pass_only, "roleArn": ROLE},
             ("InvalidName", "Invalid Name: 'bad name'")),
            (create, {"name": "r2", "definition": pass_only,
                      "roleArn": f"arn:aws:iam::{ACCOUNT_ID}:user/u"},
             ("InvalidArn", "Invalid Arn: 'Resource type not valid in this context: "
                            f"arn:aws:iam::{ACCOUNT_ID}:user/u'")),
            (create, {"name": "r3", "definition": no_next, "roleArn": ROLE},
             ("InvalidDefinition", "Invalid State Machine Definition: "
                                   "'State 'A' must have exactly one of Next or End'")),
            (create, {"name": "r4", "definition": pass_only, "roleArn": ROLE,
                      "type": "standard"},
             ("ValidationException", "Invalid type 'standard'")),
            (self.unchecked.start_execution, {"stateMachineArn": arn, "name": "once",
                                              "input": '{"a":2}'},
             ("ExecutionAlreadyExists", f"Execution Already Exists: '{first['executionArn']}'")),
            (self.unchecked.list_executions, {"stateMachineArn": arn, "statusFilter": "DONE"},
             ("ValidationException", "Invalid statusFilter 'DONE'")),
            (self.unchecked.list_state_machines, {"nextToken": "-1"},
             ("InvalidToken", "Invalid Token: '-1'")),
            (self.unchecked.describe_state_machine, {"stateMachineArn": EXECUTIONS + "a:b"},
             ("InvalidArn", f"Invalid Arn: '{EXECUTIONS}a:b'")),
        ]
        for call, params, expected in cases:
            self.assertEqual(error_of(call, **params), expected, params)
        code, message = error_of(self.unchecked.start_execution, stateMachineArn=arn,
                                 input='{"a":')
        self.assertEqual(code, "InvalidExecutionInput")
        self.assertTrue(message.startswith("Invalid State Machine Execution Input: '"), message)
        # The same refusals in the forms the AWS CLI sends.
        for arguments, expected in [
            (("create-state-machine", "--name", "bad name", "--definition", pass_only,
              "--role-arn", ROLE), ("InvalidName", "Invalid Name: 'bad name'")),
            (("start-execution", "--state-machine-arn", arn, "--input", '{"a":'),
             ("InvalidExecutionInput", None)),
        ]:
            try:
                self.cli(*arguments)
                self.fail(f"{arguments} succeeded")
            except CliError as error:
                found = re.search(r"An error occurred \((\w+)\) when calling the \w+ operation: "
                                  r"(.*)", error.stderr)
                self.assertIsNotNone(found, error.stderr)
                self.assertEqual(found.group(1), expected[0])
                if expected[1]:
                    self.assertEqual(found.group(2).strip(), expected[1])

        # The body is read before the operation is looked at.
        self.assertEqual(self.signed("AWSStepFunctions.Nope", b"{}"), (400, {
            "__type": "UnknownOperationException", "message": "Operation Nope is not supported"}))
        status, reply = self.signed("AWSStepFunctions.Nope", b"{not json")
        self.assertEqual((status, reply["__type"]), (400, "SerializationException"))
        self.assertTrue(reply["message"].startswith("Malformed JSON request body: "), reply)
        self.assertEqual(self.signed("AWSStepFunctions.StartSyncExecution", b"{}")[1]["__type"],
                         "UnknownOperationException")
        status, reply = self.signed("AWSStepFunctions.StartExecution", b"[1")
        self.assertEqual((status, reply["__type"]), (400, "SerializationException"), reply)
        self.assertEqual(self.signed("AWSStepFunctions.StartExecution", b"[1]"), (400, {
            "__type": "SerializationException",
            "message": "The request body must be a JSON object"}))
        # The status filter is read before the machine.
        self.assertEqual(self.signed("AWSStepFunctions.ListExecutions",
                                     b'{"statusFilter":"DONE"}'), (400, {
            "__type": "ValidationException", "message": "Invalid statusFilter 'DONE'"}))
        self.assertEqual(self.signed("AWSStepFunctions.CreateStateMachine", b"{}"), (400, {
            "__type": "ValidationException",
            "message": "1 validation error detected: Value at 'name' failed to satisfy "
                       "constraint: Member must not be null"}))

        names = [m["name"] for m in self.sfn.list_state_machines()["stateMachines"]]
        self.assertFalse({"bad name", "r2", "r3", "r4"} & set(names), names)
        self.assertEqual([e["name"] for e in
                          self.sfn.list_executions(stateMachineArn=arn)["executions"]], ["once"])

    def test_zz_nothing_remains_after_a_restart(self):
        arn = self.create("kept", machine({"A": {"Type": "Pass", "End": True}}))
        execution = self.sfn.start_execution(stateMachineArn=arn)["executionArn"]
        self.finished(execution)
        self.server.stop()
        self.server.start()
        sfn = self.server.client("stepfunctions")
        self.assertEqual(sfn.list_state_machines()["stateMachines"], [])
        self.assertEqual(error_of(sfn.describe_execution, executionArn=execution),
                         ("ExecutionDoesNotExist", "Execution does not exist"))
        self.assertEqual(error_of(sfn.describe_state_machine, stateMachineArn=arn),
                         ("StateMachineDoesNotExist", f"State Machine Does Not Exist: '{arn}'"))


class StatesAuthorizationTest(StatesCalls, ServerTestCase):
    server_config = {"iam": iam_settings("all")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.make_clients()
        cls.iam = cls.server.client("iam")

    def client_of(self, user, policy, service="stepfunctions"):
        self.iam.create_user(UserName=user)
        key = self.iam.create_access_key(UserName=user)["AccessKey"]
        self.iam.put_user_policy(UserName=user, PolicyName="p", PolicyDocument=json.dumps(
            {"Version": "2012-10-17", "Statement": policy}))
        return self.signed_as(key, service)

    def signed_as(self, key, service):
        return session().client(
            service, region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

    def role(self, name, statements):
        trust = {"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Principal": {"Service": "states.amazonaws.com"},
            "Action": "sts:AssumeRole"}]}
        arn = self.iam.create_role(RoleName=name,
                                   AssumeRolePolicyDocument=json.dumps(trust))["Role"]["Arn"]
        self.iam.put_role_policy(RoleName=name, PolicyName="p", PolicyDocument=json.dumps(
            {"Version": "2012-10-17", "Statement": statements}))
        return arn

    def test_a_creation_needs_the_right_to_pass_the_role(self):
        role = self.role("sfn-pass", [{"Effect": "Allow", "Action": "sqs:*", "Resource": "*"}])
        definition = machine({"A": {"Type": "Pass", "End": True}})
        without = self.client_of("no-pass", [
            {"Effect": "Allow", "Action": "states:*", "Resource": "*"}])
        # The user's own new policy may take a moment to be read; the refusal is the steady one.
        self.assertEqual(error_of(without.create_state_machine, name="denied",
                                  definition=definition, roleArn=role)[0],
                         "AccessDeniedException")
        allowed = self.client_of("with-pass", [
            {"Effect": "Allow", "Action": "states:*", "Resource": "*"},
            {"Effect": "Allow", "Action": "iam:PassRole", "Resource": role}])
        allowed.create_state_machine(name="passed", definition=definition, roleArn=role)
        names = [m["name"] for m in self.sfn.list_state_machines()["stateMachines"]]
        self.assertIn("passed", names)
        self.assertNotIn("denied", names)

    def test_a_task_acts_as_its_machines_role(self):
        url, queue = self.queue("states-guarded")
        role = self.role("sfn-no-send", [
            {"Effect": "Allow", "Action": "sqs:GetQueueUrl", "Resource": queue}])
        arn = self.create("guarded", machine({"Send": {
            "Type": "Task", "Resource": "arn:aws:states:::sqs:sendMessage", "End": True,
            "Parameters": {"QueueUrl": url, "MessageBody": "secret"}}}), role=role)
        described = self.run_to_end(arn, {})
        self.assertEqual((described["status"], described["error"]),
                         ("FAILED", "SQS.AccessDenied"), described)
        self.assertEqual(self.bodies(url), [])
        # Allowed the send, the same machine's role reaches the queue.
        self.iam.put_role_policy(RoleName="sfn-no-send", PolicyName="p", PolicyDocument=json.dumps(
            {"Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": "sqs:SendMessage", "Resource": queue}]}))
        self.assertEqual(self.run_to_end(arn, {})["status"], "SUCCEEDED")
        self.assertEqual(self.bodies(url, 5), ["secret"])

    def test_a_task_publishes_only_where_the_topics_policy_lets_its_role(self):
        # The root's topic lets nobody but the root publish; its subscriber is the root's queue.
        sns = self.server.client("sns")
        subscriber_url, subscriber = self.queue("states-root-inbox")
        root = f"arn:aws:iam::{ACCOUNT_ID}:root"
        topic = sns.create_topic(Name="states-root-only")["TopicArn"]
        sns.set_topic_attributes(TopicArn=topic, AttributeName="Policy", AttributeValue=json.dumps(
            {"Version": "2012-10-17", "Statement": [{
                "Effect": "Deny", "Principal": "*", "Action": "sns:Publish", "Resource": topic,
                "Condition": {"StringNotEquals": {"aws:PrincipalArn": root}}}]}))
        sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=subscriber,
                      Attributes={"RawMessageDelivery": "true"})
        # A caller allowed every publish in IAM is refused by the topic itself.
        sally_sns = self.client_of("sally", [
            {"Effect": "Allow", "Action": ["states:*", "sns:Publish", "iam:PassRole"],
             "Resource": "*"}], "sns")
        key = self.iam.create_access_key(UserName="sally")["AccessKey"]
        publisher = self.signed_as(key, "stepfunctions")
        with self.assertRaises(botocore.exceptions.ClientError) as refused:
            sally_sns.publish(TopicArn=topic, Message="direct")
        self.assertEqual(refused.exception.response["Error"]["Code"], "AuthorizationError")

        # Her machine's role, allowed sns:Publish on every topic, is refused alike.
        role = self.role("sfn-publish-all", [
            {"Effect": "Allow", "Action": "sns:Publish", "Resource": "*"}])
        arn = publisher.create_state_machine(name="sally-publish", roleArn=role, definition=machine(
            {"Publish": {"Type": "Task", "Resource": "arn:aws:states:::sns:publish", "End": True,
                         "Parameters": {"TopicArn": topic, "Message": "through the role"}}}))[
            "stateMachineArn"]
        described = self.run_to_end(arn, {})
        self.assertEqual((described["status"], described["error"]),
                         ("FAILED", "SNS.AuthorizationError"), described)
        self.assertIn(role, described["cause"])
        self.assertEqual(self.bodies(subscriber_url), [])

        # Once the topic lets the role publish, the same machine reaches the subscriber.
        sns.set_topic_attributes(TopicArn=topic, AttributeName="Policy", AttributeValue=json.dumps(
            {"Version": "2012-10-17", "Statement": [{
                "Effect": "Deny", "Principal": "*", "Action": "sns:Publish", "Resource": topic,
                "Condition": {"StringNotEquals": {"aws:PrincipalArn": [root, role]}}}]}))
        self.assertEqual(self.run_to_end(arn, {})["status"], "SUCCEEDED")
        self.assertEqual(self.bodies(subscriber_url, 5), ["through the role"])


if __name__ == "__main__":
    unittest.main()
