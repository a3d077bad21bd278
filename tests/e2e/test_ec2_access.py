"""EC2 calls under enforcement "all", through the AWS CLI: IAM users' policies decide each action
before EC2 looks at the request, a Deny on a resource pattern refuses only the resources it
names, and CloudTrail shows who called. One server for the module."""

import json
import time
import unittest

from ec2_cli import Ec2Cli
from harness import ACCOUNT_ID, ServerTestCase, error_of
from iam_cli import aws_cli

ENFORCED = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}
# How long a policy change may take to reach the decisions.
POLICY_PATIENCE = 30.0


def document(*statements):
    return json.dumps({"Version": "2012-10-17", "Statement": list(statements)})


def statement(effect, action, resource="*"):
    return {"Effect": effect, "Action": action, "Resource": resource}


class Ec2AccessTest(Ec2Cli, ServerTestCase):
    server_config = ENFORCED

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.iam = cls.server.client("iam")

    def user(self, name, **policies):
        """A new IAM user with these inline policies (name → document); its access key."""
        self.iam.create_user(UserName=name)
        for policy, text in policies.items():
            self.iam.put_user_policy(UserName=name, PolicyName=policy, PolicyDocument=text)
        return self.iam.create_access_key(UserName=name)["AccessKey"]

    def configured_regions(self):
        with open(self.server.config_path) as written:
            return json.load(written)["regions"]

    def test_only_the_allowed_action_is_served_and_cloudtrail_names_the_caller(self):
        reader = self.user("reader", own=document(statement("Allow", "ec2:DescribeRegions")))
        regions = self.configured_regions()
        query = ("--query", "Regions[].RegionName")
        self.assertEqual(self.ec2("describe-regions", *query, key=reader), regions)
        refused = [
            ("describe-availability-zones",),
            # An instance that does not exist: refused before EC2 would say so.
            ("stop-instances", "--instance-ids", "i-0a"),
        ]
        for arguments in refused:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.ec2_refusal(*arguments, key=reader).code, "UnauthorizedOperation")
        # EC2 sends a denied call as UnauthorizedOperation with 403, as the real service does.
        code, _, status = error_of(
            self.ec2_client(key=reader).describe_availability_zones)
        self.assertEqual((code, status), ("UnauthorizedOperation", 403))

        # The root needs no policy.
        self.assertEqual(self.ec2("describe-regions", *query), regions)
        zones = self.ec2("describe-availability-zones", "--query", "AvailabilityZones[].ZoneName")
        self.assertEqual(zones, ["us-east-1a", "us-east-1b", "us-east-1c"])

        arn = f"arn:aws:iam::{ACCOUNT_ID}:user/reader"
        deadline = time.monotonic() + 30
        while True:
            events = aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                             "cloudtrail", "lookup-events", "--lookup-attributes",
                             "AttributeKey=EventName,AttributeValue=DescribeRegions")["Events"]
            by_reader = [event for event in events if event.get("Username") == "reader"]
            if by_reader or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(len(by_reader), 1, events)
        event = by_reader[0]
        self.assertEqual(event["EventSource"], "ec2.amazonaws.com")
        self.assertEqual(event["AccessKeyId"], reader["AccessKeyId"])
        record = json.loads(event["CloudTrailEvent"])
        self.assertEqual(record["userIdentity"]["arn"], arn)
        self.assertEqual(record["userIdentity"]["type"], "IAMUser")
        self.assertEqual(record["awsRegion"], "us-east-1")
        # The root's call is listed too, as the root's.
        self.assertTrue(any(json.loads(e["CloudTrailEvent"])["userIdentity"]["type"] == "Root"
                            for e in events), events)

    def test_a_deny_on_vpcs_refuses_their_tags_until_it_is_removed(self):
        vpcs = f"arn:aws:ec2:us-east-1:{ACCOUNT_ID}:vpc/*"
        tagger = self.user(
            "tagger", everything=document(statement("Allow", "ec2:*")),
            vpcs=document(statement("Deny", "ec2:CreateTags", vpcs)))
        arguments = ("create-tags", "--resources", "vpc-0abc", "--tags", "Key=a,Value=b")
        self.assertEqual(self.ec2_refusal(*arguments, key=tagger).code, "UnauthorizedOperation")
        # Other actions are allowed by ec2:*.
        self.assertEqual(self.ec2("describe-tags", key=tagger), {"Tags": []})

        self.iam.delete_user_policy(UserName="tagger", PolicyName="vpcs")
        deadline = time.monotonic() + POLICY_PATIENCE
        while True:
            refused = self.ec2_refusal(*arguments, key=tagger)
            if refused.code != "UnauthorizedOperation" or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(refused.code, "InvalidVpcID.NotFound", refused.stderr)
        self.assertEqual(self.ec2("describe-tags"), {"Tags": []})

    def test_a_user_allowed_only_to_create_vpcs_cannot_delete_one(self):
        builder = self.user("builder", vpcs=document(statement("Allow", "ec2:CreateVpc")))
        vpc = self.ec2("create-vpc", "--cidr-block", "10.9.0.0/16", key=builder)["Vpc"]["VpcId"]
        refused = self.ec2_refusal("delete-vpc", "--vpc-id", vpc, key=builder)
        self.assertEqual(refused.code, "UnauthorizedOperation")
        # Refused before EC2 looked: the VPC is still there.
        self.assertEqual(self.ec2("describe-vpcs", "--vpc-ids", vpc)["Vpcs"][0]["VpcId"], vpc)

    def test_a_user_allowed_to_authorize_on_one_group_is_refused_on_another(self):
        vpc = self.ec2("create-vpc", "--cidr-block", "10.8.0.0/16")["Vpc"]["VpcId"]
        mine, theirs = (self.ec2("create-security-group", "--group-name", name, "--description",
                                 "d", "--vpc-id", vpc)["GroupId"] for name in ("mine", "theirs"))
        arn = f"arn:aws:ec2:us-east-1:{ACCOUNT_ID}:security-group/{mine}"
        opener = self.user("opener", one=document(
            statement("Allow", "ec2:AuthorizeSecurityGroupIngress", arn)))
        rule = ("--protocol", "tcp", "--port", "22", "--cidr", "10.0.0.0/8")
        added = self.ec2("authorize-security-group-ingress", "--group-id", mine, *rule, key=opener)
        self.assertIs(added["Return"], True)
        refused = self.ec2_refusal("authorize-security-group-ingress", "--group-id", theirs, *rule,
                                   key=opener)
        self.assertEqual(refused.code, "UnauthorizedOperation", refused.stderr)
        listed = self.ec2("describe-security-group-rules", "--filters",
                          f"Name=group-id,Values={mine},{theirs}", "--query",
                          "SecurityGroupRules[?!IsEgress].GroupId")
        self.assertEqual(listed, [mine])

    def test_a_user_allowed_one_key_pair_name_is_refused_another(self):
        k1 = f"arn:aws:ec2:us-east-1:{ACCOUNT_ID}:key-pair/k1"
        maker = self.user("keymaker", keys=document(statement("Allow", "ec2:CreateKeyPair", k1)))
        made = self.ec2("create-key-pair", "--key-name", "k1", "--key-type", "ed25519",
                        key=maker)
        self.assertEqual(made["KeyName"], "k1")
        refused = self.ec2_refusal("create-key-pair", "--key-name", "k2", "--key-type", "ed25519",
                                   key=maker)
        self.assertEqual(refused.code, "UnauthorizedOperation")
        # Refused before a key was made: there is no k2.
        self.assertEqual(self.ec2_refusal("describe-key-pairs", "--key-names", "k2").code,
                         "InvalidKeyPair.NotFound")

    def test_a_launch_needs_the_image_allowed(self):
        image = "arn:aws:ec2:us-east-1::image/ami-0debian12"
        launches = f"arn:aws:ec2:us-east-1:{ACCOUNT_ID}:*"
        barred = self.user("no-image",
                           own=document(statement("Allow", "ec2:RunInstances", launches)))
        allowed = self.user("with-image", own=document(
            statement("Allow", "ec2:RunInstances", [launches, image])))
        launch = ("run-instances", "--image-id", "ami-0debian12", "--count", "1")
        self.assertEqual(self.ec2_refusal(*launch, key=barred).code, "UnauthorizedOperation")
        # Allowed, the request reaches EC2, which finds no such subnet: nothing is launched.
        self.assertEqual(self.ec2_refusal(*launch, "--subnet-id", "subnet-0000000000000000f",
                                          key=allowed).code, "InvalidSubnetID.NotFound")
        self.assertEqual(self.ec2("describe-instances")["Reservations"], [])


if __name__ == "__main__":
    unittest.main()
