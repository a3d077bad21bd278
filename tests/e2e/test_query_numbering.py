"""Under enforcement "all", a narrow user's query calls, written every way the query protocol
lets a list or a group be numbered (a gap, leading zeros, a "+", the member form, out of order, a
group or a member given twice) and as the raw bodies botocore signs, are decided on the very
members their service then acts on, for each query-protocol service whose decisions read members:
every variant is either refused with nothing done, or allowed and served on the value it was
decided on, as its effect read back by the root shows. The request tags a decision reads are
those its service sets, and a body the service reads is the one it is decided on."""
import json
import unittest
import urllib.parse
import xml.etree.ElementTree

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import ACCOUNT_ID, REGIONS, ServerTestCase
from test_authorization import iam_settings

REGION = REGIONS[0]
FORM = "application/x-www-form-urlencoded; charset=utf-8"
VERSIONS = {"sqs": "2012-11-05", "sns": "2010-03-31", "iam": "2010-05-08", "ec2": "2016-11-15",
            "elasticloadbalancing": "2015-12-01", "rds": "2014-10-31", "sts": "2011-06-15",
            "ses": "2010-12-01", "monitoring": "2010-08-01"}


# How the services name a denied call: SNS says "AuthorizationError", EC2 "UnauthorizedOperation".
DENIALS = ("AccessDenied", "AuthorizationError", "UnauthorizedOperation")


def arn(service, resource, region=REGION):
    return f"arn:aws:{service}:{region}:{ACCOUNT_ID}:{resource}"


def policy(*statements):
    return json.dumps({"Version": "2012-10-17", "Statement": list(statements)})


def allow(action, resource, **condition):
    statement = {"Effect": "Allow", "Action": action, "Resource": resource}
    if condition:
        statement["Condition"] = condition
    return statement


# Refuses any request tag whose key is not "env".
ONLY_ENV = {"Effect": "Deny", "Action": "*", "Resource": "*",
            "Condition": {"ForAnyValue:StringNotEquals": {"aws:TagKeys": ["env"]}}}


def numbered(prefix, n, fields):
    """The pairs of group `n` (a text: "2", "01", "member.1" …) of the list `prefix`."""
    return [(f"{prefix}.{n}.{name}", value) for name, value in fields]


def code_of(body):
    """The error code of an XML error document (query or EC2), else None."""
    try:
        root = xml.etree.ElementTree.fromstring(body)
    except xml.etree.ElementTree.ParseError:
        return None
    codes = [e.text for e in root.iter() if e.tag.rsplit("}", 1)[-1] == "Code"]
    return codes[0] if codes else None


class QueryNumberingTest(ServerTestCase):
    server_config = {"iam": iam_settings("all")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        iam = cls.server.client("iam")
        iam.create_user(UserName="eve")
        key = iam.create_access_key(UserName="eve")["AccessKey"]
        cls.eve = (key["AccessKeyId"], key["SecretAccessKey"])
        # Two VPCs of the root's: eve may tag the first.
        ec2 = cls.server.client("ec2")
        cls.vpcs = [ec2.create_vpc(CidrBlock=f"10.{n}.0.0/16")["Vpc"]["VpcId"] for n in (1, 2)]
        grants = {
            "queues": [allow("sqs:*", arn("sqs", "eve-*")), allow("sns:*", arn("sns", "eve-*"))],
            "tags": [ONLY_ENV],
            "iam": [allow(["iam:TagUser", "iam:ListUserTags"],
                          f"arn:aws:iam::{ACCOUNT_ID}:user/eve")],
            "others": [allow("ec2:CreateTags", arn("ec2", f"vpc/{cls.vpcs[0]}")),
                       allow(["elasticloadbalancing:AddTags", "rds:*", "ses:DeleteIdentity",
                              "cloudwatch:PutMetricAlarm"], "*"),
                       {"Effect": "Deny", "Action": "rds:DeleteDBSubnetGroup",
                        "Resource": arn("rds", "subgrp:root-group")},
                       {"Effect": "Deny", "Action": "ses:DeleteIdentity",
                        "Resource": arn("ses", "identity/root.example")},
                       allow("dynamodb:CreateTable", "*",
                             StringEquals={"aws:RequestTag/env": "eve"})],
        }
        for name, statements in grants.items():
            made = iam.create_policy(PolicyName=f"eve-{name}", PolicyDocument=policy(*statements))
            iam.attach_user_policy(UserName="eve", PolicyArn=made["Policy"]["Arn"])

    def call(self, service, action, pairs=(), query="", content_type=FORM):
        """(status, error code or None, body) of one POST signed by eve whose form body carries
        `action` (none: no Action) and the service's Version, then exactly `pairs`, in that order;
        `query` is its query string."""
        head = [("Action", action), ("Version", VERSIONS[service])] if action else []
        body = urllib.parse.urlencode(head + list(pairs), quote_via=urllib.parse.quote).encode()
        target = "/" + ("?" + query if query else "")
        request = botocore.awsrequest.AWSRequest(method="POST", url=self.server.endpoint + target,
                                                 data=body, headers={"Content-Type": content_type})
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(*self.eve), service,
                                REGION).add_auth(request)
        status, _, reply = self.server.request("POST", target, body=body,
                                               headers=dict(request.prepare().headers))
        text = reply.decode("utf-8", "replace")
        return status, (code_of(text) if status >= 400 else None), text

    def assertRefused(self, outcome):
        """A denial, in the words of the service's protocol."""
        self.assertEqual(outcome[0], 403, outcome[2][:400])
        self.assertIn(outcome[1], DENIALS, outcome[2][:400])

    def assertServed(self, outcome):
        self.assertEqual(outcome[:2], (200, None), outcome[2][:400])

    # -- SQS: the dead-letter queue of a RedrivePolicy is hers to send to -----------------------

    def test_a_redrive_policy_is_decided_on_the_queue_it_sets(self):
        sqs = self.server.client("sqs")
        root_q = sqs.create_queue(QueueName="root-q")["QueueUrl"]
        for name in ("eve-src", "eve-dlq"):
            self.assertServed(self.call("sqs", "CreateQueue", [("QueueName", name)]))
        url = sqs.get_queue_url(QueueName="eve-src")["QueueUrl"]

        def redrive(queue):
            return json.dumps({"deadLetterTargetArn": arn("sqs", queue), "maxReceiveCount": 1})

        def group(n, queue):
            return numbered("Attribute", n, [("Name", "RedrivePolicy"), ("Value", redrive(queue))])

        delay = numbered("Attribute", "1", [("Name", "DelaySeconds"), ("Value", "0")])
        # Attributes from which SQS sets `dlq` as the dead-letter queue; `other` stands in the
        # group or member that SQS does not keep.
        variants = {
            "a gap": lambda dlq, other: group("2", dlq),
            "leading zeros": lambda dlq, other: group("001", dlq),
            "a plus sign": lambda dlq, other: group("+1", dlq),
            "the member form": lambda dlq, other: group("member.1", dlq),
            "out of order": lambda dlq, other: group("2", dlq) + delay,
            "a second group": lambda dlq, other: group("1", other) + group("2", dlq),
            "a Value given twice": lambda dlq, other: (
                group("1", dlq) + [("Attribute.1.Value", redrive(other))]),
        }

        def dead_letter_queue(queue):
            if queue is None:
                return None
            found = sqs.get_queue_attributes(QueueUrl=queue, AttributeNames=["RedrivePolicy"])
            policy_text = found.get("Attributes", {}).get("RedrivePolicy")
            return json.loads(policy_text)["deadLetterTargetArn"] if policy_text else None

        for number, (name, variant) in enumerate(variants.items()):
            for dlq, other, allowed in (("root-q", "eve-dlq", False), ("eve-dlq", "root-q", True)):
                for operation in ("SetQueueAttributes", "CreateQueue"):
                    with self.subTest(variant=name, dlq=dlq, operation=operation):
                        sqs.set_queue_attributes(QueueUrl=url, Attributes={"RedrivePolicy": ""})
                        created = f"eve-new-{number}-{dlq}"
                        named = (("QueueUrl", url) if operation == "SetQueueAttributes"
                                 else ("QueueName", created))
                        outcome = self.call("sqs", operation, [named] + variant(dlq, other))
                        queue = url
                        if operation == "CreateQueue":
                            found = sqs.list_queues(QueueNamePrefix=created).get("QueueUrls", [])
                            queue = found[0] if found else None
                        if allowed:
                            self.assertServed(outcome)
                            self.assertEqual(dead_letter_queue(queue), arn("sqs", dlq))
                        else:
                            self.assertRefused(outcome)
                            self.assertIsNone(dead_letter_queue(queue))

        # And so her messages move: into her dead-letter queue, none into the root's.
        self.assertServed(self.call("sqs", "SetQueueAttributes",
                                    [("QueueUrl", url)] + variants["a gap"]("eve-dlq", "root-q")))
        sqs.send_message(QueueUrl=url, MessageBody="hers")
        while sqs.receive_message(QueueUrl=url, VisibilityTimeout=0).get("Messages"):
            pass
        dlq_url = sqs.get_queue_url(QueueName="eve-dlq")["QueueUrl"]
        moved = sqs.receive_message(QueueUrl=dlq_url, MaxNumberOfMessages=10).get("Messages", [])
        self.assertEqual([m["Body"] for m in moved], ["hers"])
        self.assertEqual(sqs.receive_message(QueueUrl=root_q).get("Messages", []), [])

    def test_single_members_given_twice_are_decided_as_served(self):
        sqs = self.server.client("sqs")
        root_q = sqs.create_queue(QueueName="root-inbox")["QueueUrl"]
        self.assertServed(self.call("sqs", "CreateQueue", [("QueueName", "eve-inbox")]))
        eve_q = sqs.get_queue_url(QueueName="eve-inbox")["QueueUrl"]
        self.assertServed(self.call("sqs", "SendMessage", [("QueueUrl", eve_q),
                                            ("QueueUrl", root_q), ("MessageBody", "first")]))
        self.assertRefused(self.call("sqs", "SendMessage", [("QueueUrl", root_q),
                                             ("QueueUrl", eve_q), ("MessageBody", "second")]))
        got = sqs.receive_message(QueueUrl=eve_q, MaxNumberOfMessages=10).get("Messages", [])
        self.assertEqual([m["Body"] for m in got], ["first"])
        self.assertEqual(sqs.receive_message(QueueUrl=root_q).get("Messages", []), [])

        # STS: the first Action is the one decided and the one served.
        served = self.call("sts", "GetCallerIdentity", [("Action", "GetSessionToken")])
        self.assertServed(served)
        self.assertIn("GetCallerIdentityResult", served[2])
        self.assertRefused(self.call("sts", "GetSessionToken", [("Action", "GetCallerIdentity")]))

        # SES reads a name given twice as its last: so is it decided.
        ses = self.server.client("ses")
        for domain in ("eve.example", "root.example"):
            ses.verify_domain_identity(Domain=domain)
        self.assertRefused(self.call("ses", "DeleteIdentity", [("Identity", "eve.example"),
                                             ("Identity", "root.example")]))
        self.assertServed(self.call("ses", "DeleteIdentity", [("Identity", "root.example"),
                                            ("Identity", "eve.example")]))
        self.assertEqual(ses.list_identities()["Identities"], ["root.example"])

    # -- SNS: a subscription's dead-letter queue; the tags a topic gets --------------------------

    def test_sns_subscriptions_and_tags_are_decided_as_set(self):
        sqs, sns = self.server.client("sqs"), self.server.client("sns")
        sqs.create_queue(QueueName="root-dead")
        for name in ("eve-subscriber", "eve-dead"):
            self.assertServed(self.call("sqs", "CreateQueue", [("QueueName", name)]))
        self.assertServed(self.call("sns", "CreateTopic", [("Name", "eve-topic")]))
        topic = arn("sns", "eve-topic")

        def group(n, queue):
            return numbered("Attributes.entry", n, [
                ("key", "RedrivePolicy"),
                ("value", json.dumps({"deadLetterTargetArn": arn("sqs", queue)}))])

        subscribe = [("TopicArn", topic), ("Protocol", "sqs"),
                     ("Endpoint", arn("sqs", "eve-subscriber")), ("ReturnSubscriptionArn", "true")]
        # (variant, its attributes naming `queue`, with `other` in the group it overrides)
        variants = {"a gap": lambda q, other: group("2", q),
                    "leading zeros": lambda q, other: group("01", q),
                    "the member form": lambda q, other: group("member.1", q),
                    "a second group": lambda q, other: group("1", other) + group("2", q)}
        for name, variant in variants.items():
            with self.subTest(variant=name):
                refused = self.call("sns", "Subscribe",
                                    subscribe + variant("root-dead", "eve-dead"))
                self.assertRefused(refused)
                self.assertEqual(sns.list_subscriptions_by_topic(TopicArn=topic)["Subscriptions"],
                                 [])
                served = self.call("sns", "Subscribe", subscribe + variant("eve-dead", "root-dead"))
                self.assertServed(served)
                [subscription] = sns.list_subscriptions_by_topic(TopicArn=topic)["Subscriptions"]
                attributes = sns.get_subscription_attributes(
                    SubscriptionArn=subscription["SubscriptionArn"])["Attributes"]
                self.assertEqual(json.loads(attributes["RedrivePolicy"])["deadLetterTargetArn"],
                                 arn("sqs", "eve-dead"))
                sns.unsubscribe(SubscriptionArn=subscription["SubscriptionArn"])

        # A tag without a Value is set with the empty one, and so decided.
        tag_env = numbered("Tags.member", "1", [("Key", "env"), ("Value", "dev")])
        for name, tags in {"a Value-less tag": tag_env + [("Tags.member.2.Key", "admin")],
                           "leading zeros": tag_env + numbered("Tags.member", "02",
                                                               [("Key", "admin"), ("Value", "x")])
                           }.items():
            with self.subTest(tags=name):
                self.assertRefused(self.call("sns", "TagResource", [("ResourceArn", topic)] + tags))
                self.assertEqual(sns.list_tags_for_resource(ResourceArn=topic)["Tags"], [])
        self.assertServed(self.call("sns", "TagResource", [("ResourceArn", topic)]
                                    + numbered("Tags.member", "07", [("Key", "env"),
                                                                     ("Value", "dev")])))
        self.assertEqual(sns.list_tags_for_resource(ResourceArn=topic)["Tags"],
                         [{"Key": "env", "Value": "dev"}])

    # -- request tags: IAM, ELBv2, RDS and a JSON call's query string ---------------------------

    def test_request_tags_are_those_the_service_sets(self):
        iam = self.server.client("iam")
        env = numbered("Tags.member", "1", [("Key", "env"), ("Value", "dev")])
        for name, tags in {"a gap": env + numbered("Tags.member", "5", [("Key", "admin"),
                                                                          ("Value", "x")]),
                           "a plus sign": env + numbered("Tags.member", "+2", [
                               ("Key", "admin"), ("Value", "x")])}.items():
            with self.subTest(iam=name):
                self.assertRefused(self.call("iam", "TagUser", [("UserName", "eve")] + tags))
                self.assertEqual(iam.list_user_tags(UserName="eve")["Tags"], [])
        self.assertServed(self.call("iam", "TagUser", [("UserName", "eve")]
                                    + numbered("Tags.member", "09", [("Key", "env"),
                                                                     ("Value", "dev")])))
        self.assertEqual(iam.list_user_tags(UserName="eve")["Tags"],
                         [{"Key": "env", "Value": "dev"}])

        elb, rds = self.server.client("elbv2"), self.server.client("rds")
        group = elb.create_target_group(Name="root-targets", Protocol="HTTP", Port=8080,
                                        VpcId=self.vpcs[1], TargetType="ip")["TargetGroups"][0]
        with self.subTest(service="ELBv2, a tag without Value"):
            self.assertRefused(self.call("elasticloadbalancing", "AddTags", [
                ("ResourceArns.member.1", group["TargetGroupArn"])]
                + env + [("Tags.member.2.Key", "admin")]))
            described = elb.describe_tags(ResourceArns=[group["TargetGroupArn"]])
            self.assertEqual(described["TagDescriptions"][0]["Tags"], [])
        with self.subTest(service="RDS, Tags.Tag.N"):
            self.assertRefused(self.call("rds", "CreateDBSubnetGroup", [
                ("DBSubnetGroupName", "eve-group"),
                ("DBSubnetGroupDescription", "d"), ("SubnetIds.SubnetIdentifier.1", "subnet-1")]
                + numbered("Tags.Tag", "1", [("Key", "admin"), ("Value", "x")])))
            self.assertNotIn("eve-group", [g["DBSubnetGroupName"] for g in
                                           rds.describe_db_subnet_groups()["DBSubnetGroups"]])
        with self.subTest(service="DynamoDB, tags in a JSON call's query string"):
            status, code, _ = self.json_call(
                "dynamodb", "DynamoDB_20120810.CreateTable",
                {"TableName": "eve-table", "BillingMode": "PAY_PER_REQUEST",
                 "AttributeDefinitions": [{"AttributeName": "k", "AttributeType": "S"}],
                 "KeySchema": [{"AttributeName": "k", "KeyType": "HASH"}]},
                query="Tags.1.Key=env&Tags.1.Value=eve")
            self.assertEqual(status, 403, code)
            self.assertEqual(self.server.client("dynamodb").list_tables()["TableNames"], [])

    def json_call(self, service, target, document, query=""):
        body = json.dumps(document).encode()
        path = "/" + ("?" + query if query else "")
        request = botocore.awsrequest.AWSRequest(
            method="POST", url=self.server.endpoint + path, data=body,
            headers={"Content-Type": "application/x-amz-json-1.0", "X-Amz-Target": target})
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(*self.eve), service,
                                REGION).add_auth(request)
        status, _, reply = self.server.request("POST", path, body=body,
                                               headers=dict(request.prepare().headers))
        return status, json.loads(reply or b"{}").get("__type"), reply

    # -- EC2 lists, RDS and EC2 bodies of another content type ----------------------------------

    def test_listed_resources_are_decided_as_acted_on(self):
        ec2 = self.server.client("ec2")
        mine, roots = self.vpcs
        tag = [("Tag.1.Key", "seen"), ("Tag.1.Value", "yes")]

        def seen(vpc):
            found = ec2.describe_tags(Filters=[{"Name": "resource-id", "Values": [vpc]},
                                               {"Name": "key", "Values": ["seen"]}])
            return bool(found["Tags"])

        variants = {"a gap": [("ResourceId.3", roots)],
                    "leading zeros": [("ResourceId.01", roots)],
                    "out of order": [("ResourceId.2", mine), ("ResourceId.1", roots)],
                    "a number given twice": [("ResourceId.1", mine), ("ResourceId.1", roots)]}
        for name, ids in variants.items():
            with self.subTest(variant=name):
                self.assertRefused(self.call("ec2", "CreateTags", ids + tag))
                self.assertFalse(seen(roots))
        self.assertServed(self.call("ec2", "CreateTags", [("ResourceId.1", roots),
                                            ("ResourceId.1", mine)] + tag))
        self.assertTrue(seen(mine))
        self.assertFalse(seen(roots))

        # The body a service reads whatever its type is the body its call is decided on.
        rds = self.server.client("rds")
        rds.create_db_subnet_group(DBSubnetGroupName="root-group", DBSubnetGroupDescription="d",
                                   SubnetIds=["subnet-1"])
        self.assertRefused(self.call("rds", None, [("DBSubnetGroupName", "root-group")],
                                     query="Action=DeleteDBSubnetGroup&Version=2014-10-31",
                                     content_type="text/plain"))
        self.assertEqual([g["DBSubnetGroupName"] for g in
                          rds.describe_db_subnet_groups()["DBSubnetGroups"]], ["root-group"])

    # -- CloudWatch's query form: an alarm's actions --------------------------------------------

    def test_alarm_actions_are_decided_as_stored(self):
        sns, cloudwatch = self.server.client("sns"), self.server.client("cloudwatch")
        sns.create_topic(Name="root-alarms")
        self.assertServed(self.call("sns", "CreateTopic", [("Name", "eve-alarms")]))
        alarm = [("MetricName", "m"), ("Namespace", "eve"),
                 ("Statistic", "Average"), ("Period", "60"), ("EvaluationPeriods", "1"),
                 ("Threshold", "1"), ("ComparisonOperator", "GreaterThanThreshold")]
        variants = {"a gap": [("AlarmActions.member.2", arn("sns", "root-alarms"))],
                    "leading zeros": [("AlarmActions.member.01", arn("sns", "root-alarms"))],
                    "out of order": [("AlarmActions.member.2", arn("sns", "eve-alarms")),
                                     ("AlarmActions.member.1", arn("sns", "root-alarms"))]}
        for number, (name, actions) in enumerate(variants.items()):
            with self.subTest(variant=name):
                outcome = self.call("monitoring", "PutMetricAlarm",
                                    alarm + [("AlarmName", f"eve-{number}")] + actions)
                self.assertNotEqual(outcome[0], 200, outcome[2][:400])
                self.assertEqual(cloudwatch.describe_alarms(
                    AlarmNames=[f"eve-{number}"])["MetricAlarms"], [])
        self.assertServed(self.call("monitoring", "PutMetricAlarm", alarm + [
            ("AlarmName", "eve-served"), ("AlarmActions.member.1", arn("sns", "eve-alarms"))]))
        [stored] = cloudwatch.describe_alarms(AlarmNames=["eve-served"])["MetricAlarms"]
        self.assertEqual(stored["AlarmActions"], [arn("sns", "eve-alarms")])


if __name__ == "__main__":
    unittest.main()
