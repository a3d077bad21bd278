"""IAM calls as the account root through the AWS CLI and as raw signed query requests, for the
end-to-end tests of IAM credentials. Mix into a ServerTestCase."""

import json
import os
import shutil
import subprocess
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import REGIONS
import warm_cli


class CliError(AssertionError):
    def __init__(self, stderr):
        super().__init__(stderr)
        self.stderr = stderr


def aws_cli(endpoint, access, secret, *arguments, cwd=None, text=False, env=None):
    """The parsed JSON reply of an AWS CLI call signed with this key (no other configuration
    read, no retries, the variables of `env` added), or with `text` its output as the CLI's text
    form writes it, stripped; CliError on failure."""
    extra = env or {}
    env = dict(os.environ, AWS_ACCESS_KEY_ID=access, AWS_SECRET_ACCESS_KEY=secret,
               AWS_DEFAULT_REGION=REGIONS[0], AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
               AWS_SHARED_CREDENTIALS_FILE=os.devnull, AWS_MAX_ATTEMPTS="1")
    env.pop("AWS_SESSION_TOKEN", None)
    env.update(extra)
    done = warm_cli.run(["aws", "--endpoint-url", endpoint, "--output",
                         "text" if text else "json", *arguments],
                        env=env, capture_output=True, text=True, timeout=120, cwd=cwd)
    if done.returncode != 0:
        raise CliError(done.stderr)
    if text:
        return done.stdout.strip()
    return json.loads(done.stdout) if done.stdout.strip() else None


class IamCli:
    # The working directory of CLI calls (where files they name are read and written).
    cli_directory = None

    @classmethod
    def setUpClass(cls):
        """Starts the class's server; skips the class when the AWS CLI is missing. `cls.iam` is
        a boto3 IAM client signed as the root."""
        super().setUpClass()
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        cls.iam = cls.server.client("iam")

    def aws(self, *arguments, key=None):
        """The parsed JSON reply of an AWS CLI call, as the root or with the access key `key`;
        CliError on failure."""
        access, secret = ((key["AccessKeyId"], key["SecretAccessKey"]) if key
                          else (self.server.access_key, self.server.secret_key))
        return aws_cli(self.server.endpoint, access, secret, *arguments, cwd=self.cli_directory)

    def refused(self, *arguments, key=None):
        """The CLI's error output of a call that must fail."""
        with self.assertRaises(CliError) as caught:
            self.aws(*arguments, key=key)
        return caught.exception.stderr

    def raw(self, headers=None, **params):
        """(status, body) of a root-signed IAM query with exactly these parameters, past the
        client-side checks of botocore; `headers` travel unsigned, as a client would add them on
        its own."""
        params = {"Version": "2010-05-08", **params}
        request = botocore.awsrequest.AWSRequest(
            method="POST", url=self.server.endpoint + "/", data=params,
            headers={"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"})
        credentials = botocore.credentials.Credentials(self.server.access_key,
                                                       self.server.secret_key)
        botocore.auth.SigV4Auth(credentials, "iam", "us-east-1").add_auth(request)
        prepared = request.prepare()
        data = prepared.body.encode() if isinstance(prepared.body, str) else prepared.body
        status, _, body = self.server.request("POST", "/", body=data,
                                              headers={**prepared.headers, **(headers or {})})
        return status, body.decode() if isinstance(body, bytes) else body


def run(*command, cwd=None):
    """Runs a fixture tool (openssl, ssh-keygen) and returns its standard output."""
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise AssertionError(f"{command[0]} failed: {done.stderr}")
    return done.stdout
