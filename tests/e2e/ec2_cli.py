"""EC2 calls for the end-to-end tests: `aws ec2 …` through the AWS CLI, boto3's EC2 client and
raw signed query requests, all against one test server. Mix `Ec2Cli` into a ServerTestCase (or
any test class with a started `server`).

    class ZonesTest(Ec2Cli, ServerTestCase):
        def test_zones(self):
            zones = self.ec2("describe-availability-zones")["AvailabilityZones"]
            refused = self.ec2_refusal("describe-regions", "--region-names", "nowhere-1")
            self.assertEqual(refused.code, "InvalidParameterValue")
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
import botocore.config
import botocore.credentials

from harness import REGIONS, session
import warm_cli

API_VERSION = "2016-11-15"
FORM = "application/x-www-form-urlencoded; charset=utf-8"
# What CLI v1 writes on standard error when the server refuses a call.
REFUSAL = re.compile(r"An error occurred \((?P<code>[^)]*)\) when calling the (?P<operation>\w+) "
                     r"operation(?: \(reached max retries: \d+\))?: (?P<message>.*)", re.S)


class Ec2CliError(AssertionError):
    """A failed `aws ec2` call: the error `code`, `message` and `operation` parsed from the
    CLI's standard error (None each when the CLI failed before the server answered), and the
    whole `stderr`."""

    def __init__(self, stderr):
        super().__init__(stderr)
        self.stderr = stderr
        found = REFUSAL.search(stderr)
        self.code = found.group("code") if found else None
        self.operation = found.group("operation") if found else None
        self.message = found.group("message").strip() if found else None


def service_cli(endpoint, access, secret, service, *arguments, region=REGIONS[0], text=False,
                cwd=None, error=Ec2CliError):
    """The parsed JSON reply of `aws SERVICE ARGUMENTS…` signed with this key, in `region` (no
    other configuration read, no retries), or with `text` its output in the CLI's text form,
    stripped; `error` (the CLI's refusal, parsed) on failure."""
    env = dict(os.environ, AWS_ACCESS_KEY_ID=access, AWS_SECRET_ACCESS_KEY=secret,
               AWS_DEFAULT_REGION=region, AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
               AWS_SHARED_CREDENTIALS_FILE=os.devnull, AWS_MAX_ATTEMPTS="1")
    env.pop("AWS_SESSION_TOKEN", None)
    env.pop("AWS_PROFILE", None)
    done = warm_cli.run(["aws", "--endpoint-url", endpoint, "--region", region, "--output",
                         "text" if text else "json", service, *arguments],
                        env=env, capture_output=True, text=True, timeout=120, cwd=cwd)
    if done.returncode != 0:
        raise error(done.stderr)
    if text:
        return done.stdout.strip()
    return json.loads(done.stdout) if done.stdout.strip() else None


def ec2_cli(endpoint, access, secret, *arguments, region=REGIONS[0], text=False, cwd=None):
    """`aws ec2 ARGUMENTS…` as `service_cli` runs it; Ec2CliError on failure."""
    return service_cli(endpoint, access, secret, "ec2", *arguments, region=region, text=text,
                       cwd=cwd)


def credentials_of(server, key=None):
    """(access key id, secret) of `key` (an IAM AccessKey dict), else of the server's root."""
    if key is None:
        return server.access_key, server.secret_key
    return key["AccessKeyId"], key["SecretAccessKey"]


def ec2_client(server, key=None, region=REGIONS[0], **config):
    """A boto3 EC2 client on the server's endpoint, signed with `key` or as the root."""
    access, secret = credentials_of(server, key)
    settings = {"retries": {"max_attempts": 1, "mode": "standard"},
                "connect_timeout": 5, "read_timeout": 60}
    settings.update(config)
    return session().client("ec2", region_name=region, endpoint_url=server.endpoint,
                            aws_access_key_id=access, aws_secret_access_key=secret,
                            config=botocore.config.Config(**settings))


def signed_query(server, params, method="GET", content_type=FORM, key=None, region=REGIONS[0]):
    """(status, lower-case headers, body text) of one EC2 query request carrying exactly
    `params` (a dict or a list of pairs, sent in that order), signed for "ec2" in `region`: as
    the query string of a GET, or as the body of a POST of `content_type`. Nothing is checked
    on the client side."""
    pairs = list(params.items()) if isinstance(params, dict) else list(params)
    query = urllib.parse.urlencode(pairs, quote_via=urllib.parse.quote)
    if method == "GET":
        request = botocore.awsrequest.AWSRequest(
            method="GET", url=server.endpoint + "/" + ("?" + query if query else ""))
    else:
        request = botocore.awsrequest.AWSRequest(
            method=method, url=server.endpoint + "/", data=query.encode(),
            headers={"Content-Type": content_type})
    access, secret = credentials_of(server, key)
    botocore.auth.SigV4Auth(botocore.credentials.Credentials(access, secret), "ec2",
                            region).add_auth(request)
    prepared = request.prepare()
    body = prepared.body
    if isinstance(body, str):
        body = body.encode()
    path = prepared.url[len(server.endpoint):]
    status, headers, reply = server.request(method, path, body=body or None,
                                            headers=dict(prepared.headers))
    return status, headers, reply.decode("utf-8")


def local_name(element):
    """The tag of an XML element without its namespace."""
    return element.tag.rsplit("}", 1)[-1]


def parse_xml(body):
    return xml.etree.ElementTree.fromstring(body)


class Ec2Cli:
    """EC2 calls as the root (or with an IAM access key) against `self.server`."""

    # The working directory of CLI calls (where files they name are read and written).
    cli_directory = None

    @classmethod
    def setUpClass(cls):
        """Starts the class's server (through the next class in line); skips the class when the
        AWS CLI is missing."""
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        super().setUpClass()

    def ec2(self, *arguments, key=None, region=REGIONS[0], text=False):
        """The parsed JSON reply of `aws ec2 ARGUMENTS…` (with `text`, its text output), as the
        root or with the access key `key`; Ec2CliError on failure."""
        access, secret = credentials_of(self.server, key)
        return ec2_cli(self.server.endpoint, access, secret, *arguments, region=region,
                       text=text, cwd=self.cli_directory)

    def ec2_refusal(self, *arguments, key=None, region=REGIONS[0]):
        """The Ec2CliError of an `aws ec2` call that the server must refuse."""
        with self.assertRaises(Ec2CliError) as caught:
            self.ec2(*arguments, key=key, region=region)
        refusal = caught.exception
        self.assertIsNotNone(refusal.code, f"the server did not answer: {refusal.stderr}")
        return refusal

    def ec2_client(self, key=None, region=REGIONS[0], **config):
        return ec2_client(self.server, key=key, region=region, **config)

    def signed_query(self, params, method="GET", content_type=FORM, key=None,
                     region=REGIONS[0]):
        return signed_query(self.server, params, method=method, content_type=content_type,
                            key=key, region=region)
