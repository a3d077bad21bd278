"""EventBridge buses, rules and targets with the AWS CLI and boto3 under enforcement "all": the
replies real clients read, the exact refusals of bad input (nothing stored), the paginator, a user
allowed events:* but not the send to a target queue, the state after a restart, and every
acknowledged rule and target after SIGKILLs while eight writers put them."""

import json
import re
import shutil
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, ServerTestCase, kill_during_writes, lookup_events, session
from iam_cli import CliError, aws_cli
from test_authorization import iam_settings
from test_logs_groups import error_of

REGION = REGIONS[0]
EVENTS_ARN = f"arn:aws:events:{REGION}:{ACCOUNT_ID}:"


class EventsApiTest(ServerTestCase):
    server_config = {"iam": iam_settings("all")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.events = cls.server.client("events")
        cls.sqs = cls.server.client("sqs")
        # Past the client's own checks, to see the server's answers to bad input.
        cls.unchecked = cls.server.client("events", parameter_validation=False)

    def cli(self, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "events", *arguments)

    def cli_error(self, *arguments):
        """(code, message) of an AWS CLI call that must fail."""
        try:
            self.cli(*arguments)
        except CliError as error:
            found = re.search(r"An error occurred \((\w+)\) when calling the \w+ operation: (.*)",
                              error.stderr)
            self.assertIsNotNone(found, error.stderr)
            return found.group(1), found.group(2).strip()
        raise AssertionError(f"aws events {' '.join(arguments)} succeeded")

    def signed(self, target, body):
        """(status, reply) of a root-signed call with this "x-amz-target"."""
        request = botocore.awsrequest.AWSRequest(
            method="POST", url=self.server.endpoint + "/", data=json.dumps(body).encode(),
            headers={"X-Amz-Target": target, "Content-Type": "application/x-amz-json-1.1"})
        botocore.auth.SigV4Auth(
            botocore.credentials.Credentials(self.server.access_key, self.server.secret_key),
            "events", REGION).add_auth(request)
        prepared = request.prepare()
        status, _, reply = self.server.request("POST", "/", body=prepared.body,
                                               headers=dict(prepared.headers))
        return status, json.loads(reply) if reply else None

    def queue_arn(self, name, **attributes):
        url = self.sqs.create_queue(QueueName=name, Attributes=attributes)["QueueUrl"]
        return self.sqs.get_queue_attributes(
            QueueUrl=url, AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]

    def test_the_cli_manages_buses_rules_and_targets_and_they_survive_a_restart(self):
        queue = self.queue_arn("events-q1")
        self.assertEqual(self.cli("create-event-bus", "--name", "orders"),
                         {"EventBusArn": EVENTS_ARN + "event-bus/orders"})
        rule_arn = self.cli("put-rule", "--name", "r1", "--event-bus-name", "orders",
                            "--event-pattern", '{"source":["my.app"]}')["RuleArn"]
        self.assertEqual(rule_arn, EVENTS_ARN + "rule/orders/r1")
        self.assertEqual(self.cli("put-targets", "--rule", "r1", "--event-bus-name", "orders",
                                  "--targets", f"Id=t1,Arn={queue}"),
                         {"FailedEntryCount": 0, "FailedEntries": []})
        self.cli("put-rule", "--name", "tick", "--schedule-expression", "rate(5 minutes)",
                 "--state", "DISABLED", "--description", "every five")
        self.assertEqual(
            self.cli("test-event-pattern", "--event-pattern",
                     '{"detail":{"n":[{"numeric":[">",0,"<=",5]}]}}',
                     "--event", '{"detail":{"n":5}}'),
            {"Result": True})

        def reads():
            described = self.cli("describe-rule", "--name", "r1", "--event-bus-name", "orders")
            described.pop("ResponseMetadata", None)
            targets = self.cli("list-targets-by-rule", "--rule", "r1",
                               "--event-bus-name", "orders")["Targets"]
            buses = [bus for bus in self.events.list_event_buses()["EventBuses"]
                     if bus["Name"] in ("default", "orders")]
            tick = self.events.describe_rule(Name="tick")
            tick.pop("ResponseMetadata")
            return described, targets, buses, tick

        before = reads()
        described, targets, buses, tick = before
        self.assertEqual(described, {
            "Name": "r1", "Arn": rule_arn, "EventPattern": '{"source":["my.app"]}',
            "State": "ENABLED", "EventBusName": "orders", "CreatedBy": ACCOUNT_ID})
        self.assertEqual(targets, [{"Id": "t1", "Arn": queue}])
        self.assertEqual(buses, [{"Name": "default", "Arn": EVENTS_ARN + "event-bus/default"},
                                 {"Name": "orders", "Arn": EVENTS_ARN + "event-bus/orders"}])
        self.assertEqual((tick["State"], tick["ScheduleExpression"], tick["Arn"]),
                         ("DISABLED", "rate(5 minutes)", EVENTS_ARN + "rule/tick"))
        self.cli("disable-rule", "--name", "r1", "--event-bus-name", "orders")
        self.assertEqual(self.events.describe_rule(Name="r1", EventBusName="orders")["State"],
                         "DISABLED")
        self.cli("enable-rule", "--name", "r1", "--event-bus-name", "orders")

        self.server.stop()
        self.server.start()
        self.assertEqual(reads(), before)
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        self.assertEqual(reads(), before)

        self.assertEqual(error_of(self.events.delete_rule, Name="r1", EventBusName="orders"),
                         ("ValidationException", "Rule can't be deleted since it has targets."))
        self.events.remove_targets(Rule="r1", EventBusName="orders", Ids=["t1"])
        self.events.delete_rule(Name="r1", EventBusName="orders")
        self.events.delete_rule(Name="tick")
        self.events.delete_event_bus(Name="orders")
        self.assertEqual(self.events.list_event_buses(NamePrefix="orders")["EventBuses"], [])

    def test_the_paginator_yields_every_rule_once(self):
        self.events.create_event_bus(Name="paged")
        for index in range(30):
            self.events.put_rule(Name=f"p{index:02}", EventBusName="paged",
                                 EventPattern='{"source":["a"]}')
        pages = list(self.events.get_paginator("list_rules").paginate(
            EventBusName="paged", PaginationConfig={"PageSize": 7}))
        names = [rule["Name"] for page in pages for rule in page["Rules"]]
        self.assertEqual(names, [f"p{index:02}" for index in range(30)])
        self.assertEqual(len(pages), 5)
        for index in range(30):
            self.events.delete_rule(Name=f"p{index:02}", EventBusName="paged")
        self.events.delete_event_bus(Name="paged")

    def test_bad_input_gets_exact_errors_and_stores_nothing(self):
        self.events.create_event_bus(Name="bad")
        self.events.put_rule(Name="base", EventBusName="bad", EventPattern='{"source":["a"]}')
        queue = self.queue_arn("events-bad-q")
        fifo = self.queue_arn("events-bad.fifo", FifoQueue="true")
        fifo_dedup = self.queue_arn("events-bad-dedup.fifo", FifoQueue="true",
                                    ContentBasedDeduplication="true")
        target = lambda **extra: dict({"Id": "t1", "Arn": queue}, **extra)
        put_targets = lambda *targets: self.unchecked.put_targets(
            Rule="base", EventBusName="bad", Targets=list(targets))
        cases = [
            (self.unchecked.put_rule,
             {"Name": "s", "EventBusName": "bad", "ScheduleExpression": "rate(1 minute)"},
             ("ValidationException",
              "ScheduleExpression is supported only on the default event bus.")),
            (self.unchecked.put_rule, {"Name": "s", "EventPattern": "[1]"},
             ("InvalidEventPatternException",
              "Event pattern is not valid. Reason: Filter is not an object")),
            (self.unchecked.put_rule,
             {"Name": "s", "EventPattern": '{"source":["a"]}', "State": "enabled"},
             ("ValidationException", "Invalid State 'enabled'")),
            (self.unchecked.create_event_bus, {"Name": "b" * 257},
             ("ValidationException", "1 validation error detected: Value '" + "b" * 257 +
              "' at 'Name' failed to satisfy constraint")),
            (self.unchecked.list_rules, {"NextToken": "x"},
             ("InvalidToken", "Invalid Token: 'x'")),
            (put_targets, [target(Id=f"t{n}") for n in range(6)],
             ("LimitExceededException",
              "The requested resource exceeds the maximum number allowed (5 targets per rule).")),
            (put_targets, [{"Id": "t1", "Arn": fifo}],
             ("ValidationException", "FIFO SQS targets require SqsParameters.MessageGroupId")),
            (put_targets, [{"Id": "t1", "Arn": fifo, "SqsParameters": {"MessageGroupId": "g"}}],
             ("ValidationException",
              "FIFO SQS targets require ContentBasedDeduplication=true because EventBridge "
              "cannot supply a deduplication ID")),
            (put_targets, [target(RetryPolicy={"MaximumRetryAttempts": 1})],
             ("ValidationException", "Target option RetryPolicy is not implemented")),
            (put_targets,
             [{"Id": "k", "Arn": f"arn:aws:kinesis:{REGION}:{ACCOUNT_ID}:stream/s"}],
             ("ValidationException",
              f"Target k has unsupported Arn arn:aws:kinesis:{REGION}:{ACCOUNT_ID}:stream/s "
              "(Lambda functions, state machines, SNS topics and SQS queues are supported)")),
            (put_targets,
             [{"Id": "l", "Arn": f"arn:aws:logs:{REGIONS[1]}:{ACCOUNT_ID}:log-group:/app"}],
             ("ValidationException", "Logs targets must belong to this account and region")),
        ]
        for call, params, expected in cases:
            if isinstance(params, list):
                self.assertEqual(error_of(call, *params), expected, params)
            else:
                self.assertEqual(error_of(call, **params), expected, params)
        # The same refusals in the forms the AWS CLI sends.
        cli_cases = [
            (("put-rule", "--name", "s", "--event-bus-name", "bad", "--schedule-expression",
              "rate(1 minute)"),
             ("ValidationException",
              "ScheduleExpression is supported only on the default event bus.")),
            (("put-rule", "--name", "s", "--event-pattern", "[1]"),
             ("InvalidEventPatternException",
              "Event pattern is not valid. Reason: Filter is not an object")),
            (("put-rule", "--name", "s", "--event-pattern", '{"source":["a"]}', "--state",
              "enabled"),
             ("ValidationException", "Invalid State 'enabled'")),
            (("put-targets", "--rule", "base", "--event-bus-name", "bad", "--targets",
              f"Id=t1,Arn={queue},RetryPolicy={{MaximumRetryAttempts=1}}"),
             ("ValidationException", "Target option RetryPolicy is not implemented")),
            (("put-targets", "--rule", "base", "--event-bus-name", "bad", "--targets",
              *[f"Id=t{n},Arn={queue}" for n in range(6)]),
             ("LimitExceededException",
              "The requested resource exceeds the maximum number allowed (5 targets per rule).")),
            (("put-targets", "--rule", "base", "--event-bus-name", "bad", "--targets",
              f"Id=t1,Arn={fifo}"),
             ("ValidationException", "FIFO SQS targets require SqsParameters.MessageGroupId")),
            (("create-event-bus", "--name", "b" * 257),
             ("ValidationException", "1 validation error detected: Value '" + "b" * 257 +
              "' at 'Name' failed to satisfy constraint")),
        ]
        for arguments, expected in cli_cases:
            self.assertEqual(self.cli_error(*arguments), expected, arguments)
        self.assertEqual([rule["Name"] for rule in
                          self.events.list_rules(EventBusName="bad")["Rules"]], ["base"])
        self.assertEqual([rule["Name"] for rule in self.events.list_rules()["Rules"]
                          if rule["Name"] == "s"], [])
        self.assertEqual(self.events.list_targets_by_rule(
            Rule="base", EventBusName="bad")["Targets"], [])
        self.assertEqual([bus["Name"] for bus in self.events.list_event_buses()["EventBuses"]
                          if bus["Name"].startswith("bbb")], [])
        # A valid FIFO target is stored with its group.
        self.events.put_targets(Rule="base", EventBusName="bad", Targets=[
            {"Id": "f", "Arn": fifo_dedup, "SqsParameters": {"MessageGroupId": "g"}}])
        self.assertEqual(self.events.list_targets_by_rule(Rule="base", EventBusName="bad")[
            "Targets"], [{"Id": "f", "Arn": fifo_dedup, "SqsParameters": {"MessageGroupId": "g"}}])
        # A member of the wrong type is refused before the operation is known.
        self.assertEqual(self.signed("AWSEvents.Frobnicate", {"EventBusName": 5}), (400, {
            "__type": "ValidationException",
            "message": "1 validation error detected: Value at 'EventBusName' failed to satisfy "
                       "constraint: Member must be a string"}))
        self.assertEqual(self.signed("AWSEvents.Frobnicate", {}), (400, {
            "__type": "UnknownOperationException",
            "message": "Operation Frobnicate is not supported"}))
        self.assertEqual(self.signed("AWSEvents.PutEvents", {"Entries": [{"Time": 1e300}]}), (
            400, {"__type": "ValidationException",
                  "message": "Parameter Time is not a valid timestamp"}))

    def test_a_user_without_the_send_right_cannot_target_a_queue(self):
        allowed = self.queue_arn("events-allowed")
        forbidden = self.queue_arn("events-forbidden")
        self.events.put_rule(Name="guarded", EventPattern='{"source":["a"]}')
        iam = self.server.client("iam")
        iam.create_user(UserName="rule-writer")
        key = iam.create_access_key(UserName="rule-writer")["AccessKey"]
        iam.put_user_policy(UserName="rule-writer", PolicyName="events", PolicyDocument=json.dumps(
            {"Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": "events:*", "Resource": "*"},
                {"Effect": "Allow", "Action": "sqs:SendMessage", "Resource": allowed}]}))
        user = session().client(
            "events", region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        user.put_targets(Rule="guarded", Targets=[{"Id": "ok", "Arn": allowed}])
        try:
            user.put_targets(Rule="guarded", Targets=[{"Id": "no", "Arn": forbidden}])
            self.fail("the send to the forbidden queue was allowed")
        except botocore.exceptions.ClientError as error:
            self.assertEqual((error.response["ResponseMetadata"]["HTTPStatusCode"],
                              error.response["Error"]["Code"]), (403, "AccessDeniedException"))
        # The refusal's audit record names the send it was refused.
        denied = [json.loads(event["CloudTrailEvent"]) for event in
                  lookup_events(self.server.client("cloudtrail"), "PutTargets")]
        denied = [event["quoravin"]["authorization"] for event in denied
                  if event.get("errorCode") == "AccessDeniedException"]
        self.assertEqual(len(denied), 1, denied)
        self.assertEqual(
            [(target["action"], target["resource"], target["decision"])
             for target in denied[0]["targets"]],
            [("events:PutTargets", EVENTS_ARN + "rule/guarded", "Allowed"),
             ("sqs:SendMessage", forbidden, "ImplicitDeny")])
        self.assertEqual([t["Id"] for t in
                          self.events.list_targets_by_rule(Rule="guarded")["Targets"]], ["ok"])

    def test_every_acknowledged_rule_and_target_survives_sigkill(self):
        queue = self.queue_arn("events-kill-q")

        def write(client, name):
            rule = f"k{self.round}-{name}"
            client.put_rule(Name=rule, EventPattern='{"source":["k"]}')
            client.put_targets(Rule=rule, Targets=[{"Id": "t", "Arn": queue}])
            return rule

        for self.round in range(3):
            acknowledged = kill_during_writes(self.server, "events", write, writers=8,
                                              per_writer=30, kill_after=40)
            events = self.server.client("events")
            found = {rule["Name"] for page in events.get_paginator("list_rules").paginate(
                NamePrefix=f"k{self.round}-") for rule in page["Rules"]}
            self.assertEqual(sorted(set(acknowledged.values()) - found), [],
                             f"round {self.round}")
            for rule in acknowledged.values():
                self.assertEqual(events.list_targets_by_rule(Rule=rule)["Targets"],
                                 [{"Id": "t", "Arn": queue}], rule)


if __name__ == "__main__":
    unittest.main()
