"""ECS calls for the end-to-end tests: `aws ecs …` through the AWS CLI, boto3's ECS client and
raw signed JSON requests, all against one test server. Mix `EcsCli` into a ServerTestCase (or
any test class with a started `server`)."""

import json
import os
import shutil
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

from ec2_cli import Ec2CliError
from harness import REGIONS, session
import warm_cli

TARGET = "AmazonEC2ContainerServiceV20141113."


def ecs_cli(endpoint, access, secret, *arguments, region=REGIONS[0]):
    """The parsed JSON reply of `aws ecs ARGUMENTS…` signed with this key, in `region` (no other
    configuration read, no retries); Ec2CliError (the CLI's refusal, parsed) on failure."""
    env = dict(os.environ, AWS_ACCESS_KEY_ID=access, AWS_SECRET_ACCESS_KEY=secret,
               AWS_DEFAULT_REGION=region, AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
               AWS_SHARED_CREDENTIALS_FILE=os.devnull, AWS_MAX_ATTEMPTS="1")
    env.pop("AWS_SESSION_TOKEN", None)
    env.pop("AWS_PROFILE", None)
    done = warm_cli.run(["aws", "--endpoint-url", endpoint, "--region", region, "--output",
                         "json", "ecs", *arguments],
                        env=env, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise Ec2CliError(done.stderr)
    return json.loads(done.stdout) if done.stdout.strip() else None


def ecs_client(server, access=None, secret=None, region=REGIONS[0]):
    """A boto3 ECS client on the server's endpoint, signed as the root unless a key is given,
    with no client-side validation and no retries."""
    return session().client(
        "ecs", region_name=region, endpoint_url=server.endpoint,
        aws_access_key_id=access or server.access_key,
        aws_secret_access_key=secret or server.secret_key,
        config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                      parameter_validation=False))


def signed_json(server, body, target=None, region=REGIONS[0]):
    """(status, lower-case headers, parsed JSON reply) of one POST to "/" carrying exactly
    `body` (bytes) with `target` as X-Amz-Target (none: no header), signed for "ecs"."""
    headers = {"Content-Type": "application/x-amz-json-1.1"}
    if target is not None:
        headers["X-Amz-Target"] = target
    request = botocore.awsrequest.AWSRequest(method="POST", url=server.endpoint + "/",
                                             data=body, headers=headers)
    botocore.auth.SigV4Auth(botocore.credentials.Credentials(server.access_key,
                                                             server.secret_key),
                            "ecs", region).add_auth(request)
    prepared = request.prepare()
    status, reply_headers, reply = server.request("POST", "/", body=body,
                                                  headers=dict(prepared.headers))
    return status, reply_headers, json.loads(reply) if reply else None


class EcsCli:
    """ECS calls as the root against `self.server`."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        super().setUpClass()

    def ecs(self, *arguments, region=REGIONS[0]):
        return ecs_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments, region=region)

    def ecs_refusal(self, *arguments, region=REGIONS[0]):
        with self.assertRaises(Ec2CliError) as caught:
            self.ecs(*arguments, region=region)
        refusal = caught.exception
        self.assertIsNotNone(refusal.code, f"the server did not answer: {refusal.stderr}")
        return refusal

    def ecs_client(self, region=REGIONS[0]):
        return ecs_client(self.server, region=region)
