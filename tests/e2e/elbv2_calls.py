"""ELBv2 calls for the end-to-end tests: `aws elbv2 …` through the AWS CLI, boto3's client and
signed raw query requests, against a server whose start made EC2's default network (where the
balancers' subnets come from); and a snapshot of a region's whole ELBv2 state, for refusals
that must change nothing. Mix `Elbv2Calls` into a ServerTestCase (or any test class with a
started `server`) whose `server_env` holds DEFAULT_NETWORK.
"""

import json
import os
import re
import shutil
import unittest
import urllib.parse
import xml.etree.ElementTree

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from ec2_cli import Ec2CliError, service_cli
from harness import ACCOUNT_ID, REGIONS

API_VERSION = "2015-12-01"
FORM = "application/x-www-form-urlencoded; charset=utf-8"
# What a server's start needs to make EC2's default network.
DEFAULT_NETWORK = {"NO_DEFAULTS": "false"}
DNS_NAME = r"^{name}-[0-9a-f]{{16}}\.{region}\.elb\.localhost$"
ZONE_ID = "ZLOCALALB"
NOT_FOUND = "Resource not found"
ARN_PREFIX = f"arn:aws:elasticloadbalancing:{REGIONS[0]}:{ACCOUNT_ID}:"


class Elbv2CliError(Ec2CliError):
    """A failed `aws elbv2` call: the error `code` and `message` parsed from the CLI's standard
    error (None each when the CLI failed before the server answered), and the whole `stderr`."""


def elbv2_cli(server, *arguments, region=REGIONS[0]):
    """The parsed JSON reply of `aws elbv2 ARGUMENTS…` signed as the server's root, in `region`
    (no other configuration read, no retries); Elbv2CliError on failure."""
    return service_cli(server.endpoint, server.access_key, server.secret_key, "elbv2",
                       *arguments, region=region, error=Elbv2CliError)


def signed_query(server, params, region=REGIONS[0]):
    """(status, body text) of one ELBv2 query POST carrying exactly `params` (a dict or a list
    of pairs, in that order), signed for "elasticloadbalancing"; nothing checked client-side."""
    pairs = list(params.items()) if isinstance(params, dict) else list(params)
    body = urllib.parse.urlencode(pairs, quote_via=urllib.parse.quote).encode()
    request = botocore.awsrequest.AWSRequest(method="POST", url=server.endpoint + "/", data=body,
                                             headers={"Content-Type": FORM})
    botocore.auth.SigV4Auth(botocore.credentials.Credentials(server.access_key,
                                                             server.secret_key),
                            "elasticloadbalancing", region).add_auth(request)
    prepared = request.prepare()
    status, _, reply = server.request("POST", "/", body=body, headers=dict(prepared.headers))
    return status, reply.decode("utf-8")


def xml_texts(body, name):
    """The texts of every element named `name` (namespace ignored) of an XML document."""
    root = xml.etree.ElementTree.fromstring(body)
    return [e.text or "" for e in root.iter() if e.tag.rsplit("}", 1)[-1] == name]


def default_network(ec2):
    """The default VPC's ID and the IDs of its subnets in zone order."""
    vpc = ec2.describe_vpcs(Filters=[{"Name": "is-default", "Values": ["true"]}])["Vpcs"][0]
    subnets = ec2.describe_subnets(Filters=[{"Name": "vpc-id", "Values": [vpc["VpcId"]]}])
    ordered = sorted(subnets["Subnets"], key=lambda s: s["AvailabilityZone"])
    return vpc["VpcId"], [s["SubnetId"] for s in ordered]


def in_use(directory):
    """The stand-in's in_use.json: {certificate ARN: sorted resource ARNs}, without empty
    entries; {} before the first attach."""
    try:
        with open(os.path.join(directory, "in_use.json")) as source:
            uses = json.load(source)
    except FileNotFoundError:
        return {}
    return {arn: sorted(resources) for arn, resources in uses.items() if resources}


def snapshot(elb):
    """Everything a region's ELBv2 state shows through the describe actions: balancers, target
    groups with their balancers, listeners, rules, target health and the tags of each."""
    balancers = elb.describe_load_balancers()["LoadBalancers"]
    groups = elb.describe_target_groups()["TargetGroups"]
    listeners = [listener for balancer in balancers
                 for listener in elb.describe_listeners(
                     LoadBalancerArn=balancer["LoadBalancerArn"])["Listeners"]]
    rules = {listener["ListenerArn"]: elb.describe_rules(
        ListenerArn=listener["ListenerArn"])["Rules"] for listener in listeners}
    health = {group["TargetGroupArn"]: elb.describe_target_health(
        TargetGroupArn=group["TargetGroupArn"])["TargetHealthDescriptions"] for group in groups}
    arns = ([b["LoadBalancerArn"] for b in balancers] + [g["TargetGroupArn"] for g in groups]
            + [l["ListenerArn"] for l in listeners]
            + [r["RuleArn"] for listed in rules.values() for r in listed if not r["IsDefault"]])
    tags = elb.describe_tags(ResourceArns=arns)["TagDescriptions"] if arns else []
    return {"balancers": balancers, "groups": groups, "listeners": listeners, "rules": rules,
            "health": health, "tags": tags}


class Elbv2Calls:
    """ELBv2 calls as the root against `self.server`; the default network in `cls.vpc` and
    `cls.subnets` (the default VPC's subnets in zone order)."""

    @classmethod
    def setUpClass(cls):
        """Starts the class's server (through the next class in line) and reads the default
        network; skips the class when the AWS CLI is missing."""
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        super().setUpClass()
        cls.vpc, cls.subnets = default_network(cls.server.client("ec2"))

    def elb(self, region=REGIONS[0], **config):
        return self.server.client("elbv2", region=region, **config)

    def cli(self, *arguments, region=REGIONS[0]):
        return elbv2_cli(self.server, *arguments, region=region)

    def cli_refusal(self, *arguments, region=REGIONS[0]):
        """The Elbv2CliError of an `aws elbv2` call that the server must refuse."""
        with self.assertRaises(Elbv2CliError) as caught:
            self.cli(*arguments, region=region)
        refusal = caught.exception
        self.assertIsNotNone(refusal.code, f"the server did not answer: {refusal.stderr}")
        return refusal

    def query(self, params, region=REGIONS[0]):
        return signed_query(self.server, params, region=region)

    # -- small builders over boto3 ------------------------------------------------------------

    def balancer(self, name, elb=None):
        elb = elb or self.elb()
        return elb.create_load_balancer(Name=name, Subnets=self.subnets[:2])["LoadBalancers"][0]

    def group(self, name, port=8081, elb=None):
        elb = elb or self.elb()
        return elb.create_target_group(Name=name, Protocol="HTTP", Port=port, VpcId=self.vpc,
                                       TargetType="ip")["TargetGroups"][0]

    def listener(self, balancer, group, elb=None):
        elb = elb or self.elb()
        return elb.create_listener(
            LoadBalancerArn=balancer["LoadBalancerArn"], Protocol="HTTP", Port=self.server.port,
            DefaultActions=[{"Type": "forward", "TargetGroupArn": group["TargetGroupArn"]}],
        )["Listeners"][0]

    def rule(self, listener, group, priority, path="/api/*", elb=None):
        elb = elb or self.elb()
        return elb.create_rule(
            ListenerArn=listener["ListenerArn"], Priority=priority,
            Conditions=[{"Field": "path-pattern", "Values": [path]}],
            Actions=[{"Type": "forward", "TargetGroupArn": group["TargetGroupArn"]}],
        )["Rules"][0]


CREATED_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")
