"""DynamoDB table settings end to end, with the AWS CLI and boto3: time to live enabled on a
table with a stream deletes an expired item within seconds (a REMOVE stream record by the
DynamoDB service) and keeps the others; tags are set, listed and removed; a resource-based policy
that denies alice GetItem is honoured under enforcement "all" until it is deleted, and its
revision ids guard writers; contributor insights switch and are listed; bad requests get
DynamoDB's errors and change nothing.
"""

import json
import os
import shutil
import time
import unittest

import botocore.exceptions

from harness import ACCOUNT_ID, class_server, plant
from test_authorization import EnforcedServer, iam_settings
from test_dynamodb_tables import EAST
import warm_cli

ARN = f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/Music"


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class TableSettingsTest(EnforcedServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # Sweeps every second, so that an expired item goes within the test's patience.
        with class_server(cls, "quoravin-ttl-", iam=iam_settings("all"),
                          dynamodb={"ttl_sweep_seconds": 1}) as data_dir:
            cls.data_dir = data_dir
            cls.server.start().stop()
            cls.alice = plant("user", data_dir, "alice")
            cls.server.start()
        dynamodb = cls.client(cls, "dynamodb")
        dynamodb.create_table(
            TableName="Music", BillingMode="PAY_PER_REQUEST",
            AttributeDefinitions=[{"AttributeName": "Artist", "AttributeType": "S"},
                                  {"AttributeName": "SongTitle", "AttributeType": "S"}],
            KeySchema=[{"AttributeName": "Artist", "KeyType": "HASH"},
                       {"AttributeName": "SongTitle", "KeyType": "RANGE"}],
            GlobalSecondaryIndexes=[{
                "IndexName": "BySong",
                "KeySchema": [{"AttributeName": "SongTitle", "KeyType": "HASH"}],
                "Projection": {"ProjectionType": "KEYS_ONLY"}}],
            StreamSpecification={"StreamEnabled": True, "StreamViewType": "NEW_AND_OLD_IMAGES"})
        dynamodb.get_waiter("table_exists").wait(
            TableName="Music", WaiterConfig={"Delay": 1, "MaxAttempts": 60})

    def aws_json(self, *arguments):
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=EAST,
                   AWS_MAX_ATTEMPTS="1", AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, "--output", "json",
                             *arguments], env=env, capture_output=True, text=True, timeout=180)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout) if done.stdout.strip() else {}

    def until(self, check, patience=20):
        """Polls `check` until it returns something true; fails after `patience` seconds."""
        deadline = time.monotonic() + patience
        while True:
            seen = check()
            if seen:
                return seen
            if time.monotonic() > deadline:
                self.fail(f"still {seen!r} after {patience} s")
            time.sleep(0.2)

    def test_expired_items_go_with_a_service_remove_record(self):
        spec = self.aws_json("dynamodb", "update-time-to-live", "--table-name", "Music",
                             "--time-to-live-specification", "Enabled=true,AttributeName=expires")
        self.assertEqual(spec, {"TimeToLiveSpecification": {"Enabled": True,
                                                            "AttributeName": "expires"}})
        self.until(lambda: self.aws_json("dynamodb", "describe-time-to-live", "--table-name",
                                         "Music")["TimeToLiveDescription"] ==
                   {"TimeToLiveStatus": "ENABLED", "AttributeName": "expires"})

        # Each deletion is a committed change on the default bus.
        sqs, events = self.client("sqs"), self.client("events")
        url = sqs.create_queue(QueueName="ttl-deletes")["QueueUrl"]
        queue = sqs.get_queue_attributes(QueueUrl=url,
                                         AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
        events.put_rule(Name="ttl-deletes", EventPattern=json.dumps(
            {"source": ["quoravin.dynamodb"], "detail": {"operation": ["TTLDelete"]}}))
        events.put_targets(Rule="ttl-deletes", Targets=[{"Id": "q", "Arn": queue}])

        dynamodb = self.client("dynamodb")
        now = int(time.time())
        items = {"past": {"N": str(now - 60)}, "future": {"N": str(now + 3600)},
                 "text": {"S": str(now - 60)}}
        for title, expires in items.items():
            dynamodb.put_item(TableName="Music", Item={"Artist": {"S": "Acme"},
                                                       "SongTitle": {"S": title},
                                                       "expires": expires})

        def titles():
            return sorted(item["SongTitle"]["S"]
                          for item in dynamodb.scan(TableName="Music")["Items"]
                          if item["Artist"]["S"] == "Acme")
        started = time.monotonic()
        self.until(lambda: titles() == ["future", "text"], patience=30)
        self.assertLess(time.monotonic() - started, 5 + 10, "the sweep took far too long")

        streams = self.server.client("dynamodbstreams", region=EAST)
        arn = dynamodb.describe_table(TableName="Music")["Table"]["LatestStreamArn"]
        shard = streams.describe_stream(StreamArn=arn)["StreamDescription"]["Shards"][0]
        iterator = streams.get_shard_iterator(StreamArn=arn, ShardId=shard["ShardId"],
                                              ShardIteratorType="TRIM_HORIZON")["ShardIterator"]
        records = streams.get_records(ShardIterator=iterator)["Records"]
        removes = [r for r in records if r["eventName"] == "REMOVE"]
        self.assertEqual(len(removes), 1, records)
        self.assertEqual(removes[0]["userIdentity"],
                         {"Type": "Service", "PrincipalId": "dynamodb.amazonaws.com"})
        self.assertEqual(removes[0]["dynamodb"]["Keys"]["SongTitle"], {"S": "past"})
        inserts = [r for r in records if r["eventName"] == "INSERT"]
        self.assertTrue(all("userIdentity" not in r for r in inserts))

        def delivered():
            return [json.loads(m["Body"]) for m in sqs.receive_message(
                QueueUrl=url, MaxNumberOfMessages=10, WaitTimeSeconds=1).get("Messages", [])]
        event = self.until(delivered, patience=60)[0]
        self.assertEqual((event["detail-type"], event["resources"], event["detail"]["identity"]),
                         ("Resource Change", ["Music"], "Service"))

        # The state checks come before the interval; a change within the hour is refused.
        for spec, message in [
                ("Enabled=true,AttributeName=expires", "TimeToLive is already enabled"),
                ("Enabled=true,AttributeName=other", "TimeToLive is active on a different "
                 "AttributeName: current AttributeName is expires"),
                ("Enabled=false,AttributeName=expires", "Time to live has been modified multiple "
                 "times within a fixed interval")]:
            with self.assertRaises(botocore.exceptions.ClientError) as caught:
                dynamodb.update_time_to_live(TableName="Music", TimeToLiveSpecification={
                    "Enabled": spec.startswith("Enabled=true"),
                    "AttributeName": spec.split("AttributeName=")[1]})
            self.assertEqual(caught.exception.response["Error"]["Message"], message)
        self.assertEqual(dynamodb.describe_time_to_live(TableName="Music")["TimeToLiveDescription"],
                         {"TimeToLiveStatus": "ENABLED", "AttributeName": "expires"})

    def test_tags_are_set_listed_and_removed(self):
        self.aws_json("dynamodb", "tag-resource", "--resource-arn", ARN, "--tags",
                      "Key=team,Value=a")
        listed = self.aws_json("dynamodb", "list-tags-of-resource", "--resource-arn", ARN)
        self.assertEqual(listed["Tags"], [{"Key": "team", "Value": "a"}])
        self.aws_json("dynamodb", "untag-resource", "--resource-arn", ARN, "--tag-keys", "absent")
        listed = self.aws_json("dynamodb", "list-tags-of-resource", "--resource-arn", ARN)
        self.assertEqual(listed["Tags"], [{"Key": "team", "Value": "a"}])

        dynamodb = self.client("dynamodb")
        foreign = f"arn:aws:dynamodb:{EAST}:999999999999:table/Music"
        stream = dynamodb.describe_table(TableName="Music")["Table"]["LatestStreamArn"]
        for arn, tags, message in [
                (ARN, [{"Key": "aws:x", "Value": "v"}], "One or more parameter values were "
                 "invalid: Tag keys starting with 'aws:' are reserved for system use"),
                (ARN, [{"Key": f"k{n}", "Value": "v"} for n in range(50)], "One or more "
                 "parameter values were invalid: The number of tags on the resource exceeds "
                 "the limit of 50"),
                (foreign, [{"Key": "x", "Value": "v"}],
                 f"Requested resource not found: ResourcArn: {foreign} not found"),
                (stream, [{"Key": "x", "Value": "v"}],
                 f"Invalid TableArn: Invalid ResourceArn provided as input {stream}")]:
            with self.assertRaises(botocore.exceptions.ClientError) as caught:
                dynamodb.tag_resource(ResourceArn=arn, Tags=tags)
            self.assertEqual(caught.exception.response["Error"]["Message"], message)
        self.assertEqual(dynamodb.list_tags_of_resource(ResourceArn=ARN)["Tags"],
                         [{"Key": "team", "Value": "a"}])
        dynamodb.untag_resource(ResourceArn=ARN, TagKeys=["team"])
        self.assertEqual(dynamodb.list_tags_of_resource(ResourceArn=ARN)["Tags"], [])

    def test_a_resource_policy_decides_until_it_is_deleted(self):
        iam = self.client("iam")
        iam.put_user_policy(UserName="alice", PolicyName="all", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": "dynamodb:*", "Resource": "*"}]}))
        alice = self.client("dynamodb", caller=self.alice)
        key = {"Artist": {"S": "Policy"}, "SongTitle": {"S": "one"}}
        alice.put_item(TableName="Music", Item=key)
        self.assertEqual(alice.get_item(TableName="Music", Key=key)["Item"], key)

        document = json.dumps({"Version": "2012-10-17", "Statement": [{
            "Effect": "Deny", "Principal": {"AWS": self.alice["arn"]},
            "Action": "dynamodb:GetItem", "Resource": ARN}]})
        first = self.aws_json("dynamodb", "put-resource-policy", "--resource-arn", ARN,
                              "--policy", document)["RevisionId"]
        again = self.aws_json("dynamodb", "put-resource-policy", "--resource-arn", ARN,
                              "--policy", document)["RevisionId"]
        self.assertEqual(first, again)
        status, code, _ = self.refusal(lambda: alice.get_item(TableName="Music", Key=key))
        self.assertEqual((status, code), (403, "AccessDeniedException"))
        alice.put_item(TableName="Music", Item={**key, "more": {"S": "x"}})

        dynamodb = self.client("dynamodb")
        stale = str(int(first) - 1)
        for call, message in [
                (lambda: dynamodb.put_resource_policy(
                    ResourceArn=ARN, Policy=json.dumps(json.loads(document), indent=1),
                    ExpectedRevisionId=stale),
                 "Resource-based policy not found for the provided ResourceArn: Requested update "
                 f"for policy with revision id {stale}, but the policy associated to target "
                 f"table Music has revision id {first}."),
                (lambda: dynamodb.put_resource_policy(ResourceArn=ARN, Policy="[]"),
                 "Invalid policy document: the policy must be a JSON object")]:
            with self.assertRaises(botocore.exceptions.ClientError) as caught:
                call()
            self.assertEqual(caught.exception.response["Error"]["Message"], message)
        got = dynamodb.get_resource_policy(ResourceArn=ARN)
        self.assertEqual((got["Policy"], got["RevisionId"]), (document, first))

        deleted = self.aws_json("dynamodb", "delete-resource-policy", "--resource-arn", ARN)
        self.assertEqual(deleted["RevisionId"], first)
        self.assertEqual(alice.get_item(TableName="Music", Key=key)["Item"]["more"], {"S": "x"})

    def test_contributor_insights_switch_and_list(self):
        status = self.aws_json("dynamodb", "update-contributor-insights", "--table-name", "Music",
                               "--contributor-insights-action", "ENABLE")
        self.assertEqual(status, {"TableName": "Music", "ContributorInsightsStatus": "ENABLING"})
        dynamodb = self.client("dynamodb")
        dynamodb.get_waiter("contributor_insights_enabled").wait(
            TableName="Music", WaiterConfig={"Delay": 1, "MaxAttempts": 30})
        listed = self.aws_json("dynamodb", "list-contributor-insights")
        self.assertEqual(listed["ContributorInsightsSummaries"],
                         [{"TableName": "Music", "ContributorInsightsStatus": "ENABLED"}])
        described = dynamodb.describe_contributor_insights(TableName="Music", IndexName="BySong")
        self.assertEqual(described["ContributorInsightsStatus"], "DISABLED")
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            dynamodb.describe_contributor_insights(TableName="Music", IndexName="Missing")
        self.assertEqual(caught.exception.response["Error"]["Message"],
                         "Requested resource not found")


if __name__ == "__main__":
    unittest.main()
