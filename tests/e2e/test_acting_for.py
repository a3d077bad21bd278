"""A service acting for its caller, under enforcement "all" through boto3: a user confined to her
own resources cannot have a service send, publish or invoke on the root's for her. SQS's
dead-letter queues and move tasks need her sqs:SendMessage on the queue sent to; an alarm's SNS
actions need her sns:Publish on the topic, or the topic's leave for CloudWatch; a rotation needs
her lambda:InvokeFunction on its function and the function's leave for Secrets Manager; mail
events need her sns:Publish on their topic, or the topic's leave for SES. Each is refused with
nothing delivered or invoked, then allowed once the right is there; and an alarm's action or a
rule's target is decided again at each publication, so that a right revoked stops it. One
server for the class (functions run in the stand-in `docker`); each test plants what it needs on
it."""
import io
import json
import time
import unittest
import zipfile

import botocore.config
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, class_server, close_class_server, plant, session
from test_authorization import iam_settings
from test_lambda_invoke import RUNTIMES, STANDIN, Engine
from test_workload_sessions import LAMBDA_TRUST

REGION = REGIONS[0]
ONCE = {"retries": {"total_max_attempts": 1}, "read_timeout": 120}


def policy(*statements):
    return json.dumps({"Version": "2012-10-17", "Statement": list(statements)})


def allow(action, resource):
    return {"Effect": "Allow", "Action": action, "Resource": resource}


def queue_arn(name):
    return f"arn:aws:sqs:{REGION}:{ACCOUNT_ID}:{name}"


def refused(call):
    """The error response of the ClientError `call` raises."""
    try:
        call()
    except botocore.exceptions.ClientError as error:
        return error.response
    raise AssertionError("the call was not refused")


def refusal(call):
    """(status, code) of the ClientError `call` raises."""
    error = refused(call)
    return (error["ResponseMetadata"]["HTTPStatusCode"], error["Error"]["Code"])


def bodies(sqs, url, expected, timeout=30):
    """The bodies received from the queue once `expected` of them have come (or the time is up)."""
    got = []
    deadline = time.monotonic() + timeout
    while len(got) < expected and time.monotonic() < deadline:
        got += [m["Body"] for m in sqs.receive_message(
            QueueUrl=url, MaxNumberOfMessages=10, WaitTimeSeconds=1).get("Messages", [])]
    return got


def archive(source):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", source)
    return out.getvalue()


# A rotation function that does nothing: a rotation reaching it fails at its second step.
IDLE = "def handler(event, context):\n    return {}\n"


class ActingForTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.engine = Engine()
        iam = iam_settings("all")
        iam["workloads"] = {"credentials": "off"}
        try:
            with class_server(cls, "quoravin-acting-", iam=iam, docker_binary=STANDIN,
                              **{"lambda": {"runtimes": RUNTIMES}}) as data_dir:
                cls.server.env["DOCKER_STANDIN_STATE"] = cls.engine.state
                # Her mail identity is verified as she asks for it.
                cls.server.env["QUORAVIN_SES_VERIFY_IDENTITIES"] = "true"
                cls.server.start().stop()  # makes the data directory and its master key
                cls.alice = plant("user", data_dir, "alice")
                cls.server.start()
        except BaseException:
            cls.engine.close()
            raise
        cls.iam = cls.server.client("iam")
        # Alice has her own queues, alarms and secrets, and nothing of the root's.
        cls.grant("own", allow("sqs:*", queue_arn("alice-*")),
                  allow(["cloudwatch:PutMetricAlarm", "cloudwatch:SetAlarmState"], "*"),
                  allow("secretsmanager:*", f"arn:aws:secretsmanager:*:*:secret:alice-*"))

    @classmethod
    def tearDownClass(cls):
        try:
            close_class_server(cls)
        finally:
            cls.engine.close()

    @classmethod
    def grant(cls, name, *statements):
        cls.iam.put_user_policy(UserName="alice", PolicyName=name,
                                PolicyDocument=policy(*statements))

    def alice_client(self, service):
        return session().client(
            service, region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=self.alice["key"], aws_secret_access_key=self.alice["secret"],
            config=botocore.config.Config(retries={"total_max_attempts": 1}, read_timeout=120))

    def test_dead_letter_queues_and_move_tasks_need_send_on_the_target(self):
        root, sqs = self.server.client("sqs"), self.alice_client("sqs")
        inbox = root.create_queue(QueueName="root-inbox")["QueueUrl"]
        redrive = json.dumps({"deadLetterTargetArn": queue_arn("root-inbox"),
                              "maxReceiveCount": 1})
        # Her dead-letter queue holding one of her messages, worn out of her source queue.
        dlq = sqs.create_queue(QueueName="alice-dlq")["QueueUrl"]
        source = sqs.create_queue(QueueName="alice-src", Attributes={"RedrivePolicy": json.dumps(
            {"deadLetterTargetArn": queue_arn("alice-dlq"), "maxReceiveCount": 1})})["QueueUrl"]
        sqs.send_message(QueueUrl=source, MessageBody="hers")
        while sqs.receive_message(QueueUrl=source, VisibilityTimeout=0).get("Messages"):
            pass
        # The root's own queue redriving into her dead-letter queue: a move back returns its
        # message to the root's queue.
        root_source = root.create_queue(QueueName="root-src", Attributes={"RedrivePolicy": json.dumps(
            {"deadLetterTargetArn": queue_arn("alice-dlq"), "maxReceiveCount": 1})})["QueueUrl"]

        attempts = {
            "CreateQueue": lambda: sqs.create_queue(
                QueueName="alice-q", Attributes={"RedrivePolicy": redrive}),
            "SetQueueAttributes": lambda: sqs.set_queue_attributes(
                QueueUrl=source, Attributes={"RedrivePolicy": redrive}),
            "StartMessageMoveTask": lambda: sqs.start_message_move_task(
                SourceArn=queue_arn("alice-dlq"), DestinationArn=queue_arn("root-inbox")),
        }
        for operation, attempt in attempts.items():
            with self.subTest(operation=operation):
                self.assertEqual(refusal(attempt), (403, "AccessDenied"))
        kept = root.get_queue_attributes(QueueUrl=source, AttributeNames=["RedrivePolicy"])
        self.assertEqual(json.loads(kept["Attributes"]["RedrivePolicy"])["deadLetterTargetArn"],
                         queue_arn("alice-dlq"))
        self.assertEqual(root.list_queues(QueueNamePrefix="alice-q").get("QueueUrls", []), [])

        # A move without a destination sends to the messages' sources: the root's, here.
        root.send_message(QueueUrl=root_source, MessageBody="root's")
        while root.receive_message(QueueUrl=root_source, VisibilityTimeout=0).get("Messages"):
            pass
        self.assertEqual(refusal(lambda: sqs.start_message_move_task(
            SourceArn=queue_arn("alice-dlq"))), (403, "AccessDenied"))
        self.assertEqual(bodies(root, inbox, 0, timeout=0) +
                         bodies(root, root_source, 0, timeout=0), [])

        self.grant("send", allow("sqs:SendMessage", [queue_arn("root-inbox"),
                                                     queue_arn("root-src")]))
        sqs.create_queue(QueueName="alice-q", Attributes={"RedrivePolicy": redrive})
        sqs.set_queue_attributes(QueueUrl=source, Attributes={"RedrivePolicy": redrive})
        sqs.start_message_move_task(SourceArn=queue_arn("alice-dlq"),
                                    DestinationArn=queue_arn("root-inbox"))
        self.assertEqual(sorted(bodies(root, inbox, 2)), ["hers", "root's"])
        self.iam.delete_user_policy(UserName="alice", PolicyName="send")

    def test_alarm_actions_need_publish_or_the_topics_leave(self):
        sns, root_sqs = self.server.client("sns"), self.server.client("sqs")
        cloudwatch = self.alice_client("cloudwatch")
        alerts = root_sqs.create_queue(QueueName="root-alerts")["QueueUrl"]
        alice_arn = f"arn:aws:iam::{ACCOUNT_ID}:user/alice"
        deny_alice = {"Effect": "Deny", "Principal": {"AWS": alice_arn},
                      "Action": "sns:Publish", "Resource": "*"}
        guarded = sns.create_topic(Name="root-guarded", Attributes={
            "Policy": policy(deny_alice)})["TopicArn"]
        plain = sns.create_topic(Name="root-plain")["TopicArn"]
        for topic in (guarded, plain):
            sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=queue_arn("root-alerts"),
                          Attributes={"RawMessageDelivery": "true"})

        def put(name, topic):
            cloudwatch.put_metric_alarm(
                AlarmName=name, Namespace="Acting", MetricName="Load", Statistic="Average",
                Period=60, EvaluationPeriods=1, Threshold=1.0,
                ComparisonOperator="GreaterThanThreshold", AlarmActions=[topic])

        for name, topic in (("alice-guarded", guarded), ("alice-plain", plain)):
            with self.subTest(topic=topic):
                self.assertEqual(refusal(lambda: put(name, topic)), (403, "AccessDenied"))
        self.assertEqual(self.server.client("cloudwatch").describe_alarms(
            AlarmNamePrefix="alice-")["MetricAlarms"], [])

        # The guarded topic lets CloudWatch publish for her alarm; she may publish to the plain.
        alarm = f"arn:aws:cloudwatch:{REGION}:{ACCOUNT_ID}:alarm:alice-guarded"
        sns.set_topic_attributes(TopicArn=guarded, AttributeName="Policy", AttributeValue=policy(
            deny_alice, {"Effect": "Allow", "Principal": {"Service": "cloudwatch.amazonaws.com"},
                         "Action": "sns:Publish", "Resource": guarded,
                         "Condition": {"ArnLike": {"aws:SourceArn": alarm}}}))
        self.grant("publish", allow("sns:Publish", plain))
        for name, topic in (("alice-guarded", guarded), ("alice-plain", plain)):
            put(name, topic)
            cloudwatch.set_alarm_state(AlarmName=name, StateValue="ALARM", StateReason="test")
        delivered = [json.loads(body)["AlarmName"] for body in bodies(root_sqs, alerts, 2)]
        self.assertEqual(sorted(delivered), ["alice-guarded", "alice-plain"])
        self.iam.delete_user_policy(UserName="alice", PolicyName="publish")

    def test_rotation_needs_invoke_and_the_functions_leave(self):
        self.iam.create_role(RoleName="rotation-exec",
                             AssumeRolePolicyDocument=json.dumps(LAMBDA_TRUST))
        lam = self.server.client("lambda", **ONCE)
        function = lam.create_function(
            FunctionName="root-rotator", Runtime="python3.11", Handler="app.handler",
            Role=f"arn:aws:iam::{ACCOUNT_ID}:role/rotation-exec",
            Code={"ZipFile": archive(IDLE)}, Timeout=30)["FunctionArn"]
        sm = self.alice_client("secretsmanager")
        sm.create_secret(Name="alice-db", SecretString="s3cret")

        def rotate():
            return sm.rotate_secret(SecretId="alice-db", RotationLambdaARN=function)

        def runs():
            return len([argv for argv in self.engine.runs()
                        if any("-root-rotator-" in part for part in argv)])

        error = refused(rotate)
        self.assertEqual(refusal(rotate), (403, "AccessDeniedException"))
        self.assertIn("lambda:InvokeFunction", error["Error"]["Message"])
        # Allowed to invoke it, she is still refused while its policy does not let Secrets
        # Manager invoke it.
        self.grant("invoke", allow("lambda:InvokeFunction", function))
        error = refused(rotate)
        self.assertEqual(refusal(rotate), (400, "AccessDeniedException"))
        self.assertIn("secretsmanager.amazonaws.com", error["Error"]["Message"])
        self.assertEqual(runs(), 0)
        self.assertNotIn("RotationLambdaARN", sm.describe_secret(SecretId="alice-db"))

        lam.add_permission(FunctionName="root-rotator", StatementId="rotation",
                           Action="lambda:InvokeFunction", Principal="secretsmanager.amazonaws.com",
                           SourceArn=sm.describe_secret(SecretId="alice-db")["ARN"])
        # The function runs (and, doing nothing, fails the rotation at its second step).
        self.assertEqual(refused(rotate)["Error"]["Code"], "InvalidRequestException")
        self.assertGreater(runs(), 0)
        self.assertEqual(sm.describe_secret(SecretId="alice-db")["RotationLambdaARN"], function)
        self.iam.delete_user_policy(UserName="alice", PolicyName="invoke")

    def test_alarm_actions_and_rule_targets_are_decided_at_each_publication(self):
        sns, root_sqs = self.server.client("sns"), self.server.client("sqs")
        inbox = root_sqs.create_queue(QueueName="root-revocations")["QueueUrl"]
        topic = sns.create_topic(Name="root-revocable")["TopicArn"]
        sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=queue_arn("root-revocations"),
                      Attributes={"RawMessageDelivery": "true"})
        # Her right to publish there, and her own alarm and rule with the topic as their target.
        self.grant("revocable", allow("sns:Publish", topic),
                   allow(["events:PutRule", "events:PutTargets", "events:PutEvents"], "*"))
        cloudwatch, events = self.alice_client("cloudwatch"), self.alice_client("events")
        cloudwatch.put_metric_alarm(
            AlarmName="revocable-alarm", Namespace="Acting", MetricName="Load",
            Statistic="Average", Period=60, EvaluationPeriods=1, Threshold=1.0,
            ComparisonOperator="GreaterThanThreshold", AlarmActions=[topic])
        events.put_rule(Name="revocable-rule", EventPattern=json.dumps({"source": ["alice.app"]}))
        events.put_targets(Rule="revocable-rule", Targets=[{"Id": "t", "Arn": topic}])

        def publish(marker):
            cloudwatch.set_alarm_state(AlarmName="revocable-alarm", StateValue="OK",
                                       StateReason="calm")
            cloudwatch.set_alarm_state(AlarmName="revocable-alarm", StateValue="ALARM",
                                       StateReason=marker)
            entries = events.put_events(Entries=[{
                "Source": "alice.app", "DetailType": "note",
                "Detail": json.dumps({"marker": marker})}])
            self.assertEqual(entries["FailedEntryCount"], 0)

        publish("while-allowed")
        got = bodies(root_sqs, inbox, 2)
        self.assertEqual(len([b for b in got if "while-allowed" in b]), 2, got)

        # The root revokes her right and denies her in the topic's policy: neither her alarm's
        # reason nor her event's text reaches the root's queue any more.
        self.iam.delete_user_policy(UserName="alice", PolicyName="revocable")
        self.grant("events-only",
                   allow(["events:PutRule", "events:PutTargets", "events:PutEvents"], "*"))
        sns.set_topic_attributes(TopicArn=topic, AttributeName="Policy", AttributeValue=policy({
            "Effect": "Deny", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:user/alice"},
            "Action": "sns:Publish", "Resource": topic}))
        publish("after-revocation")
        self.assertEqual([b for b in bodies(root_sqs, inbox, 1, timeout=8)
                          if "after-revocation" in b], [])
        history = self.server.client("cloudwatch").describe_alarm_history(
            AlarmName="revocable-alarm", HistoryItemType="Action")["AlarmHistoryItems"]
        self.assertTrue([item for item in history
                         if item["HistorySummary"].startswith(f"Failed to execute action {topic}")],
                        history)
        self.iam.delete_user_policy(UserName="alice", PolicyName="events-only")

    def test_mail_events_need_publish_or_the_topics_leave(self):
        sns, root_sqs = self.server.client("sns"), self.server.client("sqs")
        inbox = root_sqs.create_queue(QueueName="root-mail-events")["QueueUrl"]
        deny_alice = {"Effect": "Deny", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:user/alice"},
                      "Action": "sns:Publish", "Resource": "*"}
        topic = sns.create_topic(Name="root-mail", Attributes={
            "Policy": policy(deny_alice)})["TopicArn"]
        sns.subscribe(TopicArn=topic, Protocol="sqs", Endpoint=queue_arn("root-mail-events"),
                      Attributes={"RawMessageDelivery": "true"})
        # SES rights only: her own publish to the topic is refused.
        self.grant("mail", allow("ses:*", "*"))
        self.assertEqual(refusal(lambda: self.alice_client("sns").publish(
            TopicArn=topic, Message="direct")), (403, "AuthorizationError"))
        ses, sesv2 = self.alice_client("ses"), self.alice_client("sesv2")
        ses.verify_email_identity(EmailAddress="mal@example.com")
        ses.create_configuration_set(ConfigurationSet={"Name": "mal-set"})
        attempts = {
            "v1 event destination": lambda: ses.create_configuration_set_event_destination(
                ConfigurationSetName="mal-set", EventDestination={
                    "Name": "to-root", "Enabled": True, "MatchingEventTypes": ["send", "delivery"],
                    "SNSDestination": {"TopicARN": topic}}),
            "v2 event destination": lambda: sesv2.create_configuration_set_event_destination(
                ConfigurationSetName="mal-set", EventDestinationName="to-root-v2",
                EventDestination={"Enabled": True, "MatchingEventTypes": ["SEND", "DELIVERY"],
                                  "SnsDestination": {"TopicArn": topic}}),
            "notification topic": lambda: ses.set_identity_notification_topic(
                Identity="mal@example.com", NotificationType="Delivery", SnsTopic=topic),
        }

        def send():
            ses.send_email(Source="mal@example.com",
                           Destination={"ToAddresses": ["someone@example.com"]},
                           Message={"Subject": {"Data": "hi"}, "Body": {"Text": {"Data": "hi"}}},
                           ConfigurationSetName="mal-set")

        for name, attempt in attempts.items():
            with self.subTest(name):
                self.assertEqual(refusal(attempt), (403, "AccessDenied"))
        self.assertEqual(sesv2.get_configuration_set_event_destinations(
            ConfigurationSetName="mal-set")["EventDestinations"], [])
        notified = ses.get_identity_notification_attributes(Identities=["mal@example.com"])
        self.assertFalse(notified["NotificationAttributes"]["mal@example.com"].get("DeliveryTopic"))
        send()
        self.assertEqual(bodies(root_sqs, inbox, 1, timeout=8), [])

        # The topic's leave for SES lets all three be set, and the mail's events go out.
        sns.set_topic_attributes(TopicArn=topic, AttributeName="Policy", AttributeValue=policy(
            deny_alice, {"Effect": "Allow", "Principal": {"Service": "ses.amazonaws.com"},
                         "Action": "sns:Publish", "Resource": topic}))
        for attempt in attempts.values():
            attempt()
        send()
        kinds = sorted(json.loads(body)["eventType"] for body in bodies(root_sqs, inbox, 5))
        self.assertEqual(kinds, ["Delivery", "Delivery", "Delivery", "Send", "Send"])
        self.iam.delete_user_policy(UserName="alice", PolicyName="mail")


if __name__ == "__main__":
    unittest.main()
