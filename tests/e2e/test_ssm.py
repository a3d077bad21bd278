"""SSM Parameter Store as the AWS CLI and boto3 use it: String, StringList and SecureString
parameters with versions, selectors, labels, tags, listings by path, history, filters, the
default-tier setting and expiry, all again after a restart; SecureStrings under a KMS key that KMS
gates for the caller; refusals that store nothing; the decision under enforcement "all"; and
acknowledged versions surviving SIGKILL with no value in the clear on disk."""

import datetime
import json
import os
import secrets
import shutil
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import (ACCOUNT_ID, REGIONS, SOURCE_DIR, Server, ServerTestCase, kill_during_writes,
                     session)
from iam_cli import CliError, aws_cli
import warm_cli

TARGET = "AmazonSSM."


def iam_settings(enforcement):
    with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
        settings = json.load(shipped)["iam"]
    settings["enforcement"] = enforcement
    return settings


def refusal(test, call):
    with test.assertRaises(botocore.exceptions.ClientError) as caught:
        call()
    error = caught.exception.response["Error"]
    return error["Code"], error["Message"]


def signed(server, operation, body, method="POST", key=None):
    """A raw SigV4-signed Parameter Store call past botocore's own checks: (status, reply)."""
    access, secret = key or (server.access_key, server.secret_key)
    data = body if isinstance(body, bytes) else json.dumps(body).encode()
    request = botocore.awsrequest.AWSRequest(
        method=method, url=server.endpoint + "/", data=data,
        headers={"x-amz-target": TARGET + operation,
                 "content-type": "application/x-amz-json-1.1"})
    botocore.auth.SigV4Auth(botocore.credentials.Credentials(access, secret), "ssm",
                            REGIONS[0]).add_auth(request)
    prepared = request.prepare()
    status, _, reply = server.request(method, "/", body=prepared.body or None,
                                      headers=dict(prepared.headers))
    return status, json.loads(reply) if reply else None


class SsmCliTest(unittest.TestCase):
    """The parameters' life through the AWS CLI, read again with boto3 after a restart."""

    def setUp(self):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        self.server = Server().start()
        self.addCleanup(self.server.close)

    def aws(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments, cwd=self.server.root)

    def text(self, *arguments):
        """The CLI's output of a call printed as text."""
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGIONS[0],
                   AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull, AWS_MAX_ATTEMPTS="1")
        done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, *arguments,
                             "--output", "text"], env=env, capture_output=True, text=True,
                            timeout=120, cwd=self.server.root)
        if done.returncode != 0:
            raise CliError(done.stderr)
        return done.stdout.strip()

    def refused(self, *arguments):
        with self.assertRaises(CliError) as caught:
            self.aws(*arguments)
        return caught.exception.stderr

    def test_parameter_life_through_the_cli_and_after_a_restart(self):
        url = ["ssm", "put-parameter", "--name", "/app/db/url", "--value", "db.local",
               "--type", "String"]
        self.assertEqual(self.aws(*url), {"Version": 1, "Tier": "Standard"})
        self.assertIn("ParameterAlreadyExists", self.refused(*url))
        self.assertEqual(self.aws(*url, "--overwrite")["Version"], 2)

        ssm, kms = self.server.client("ssm"), self.server.client("kms")
        key_id = kms.create_key()["KeyMetadata"]["KeyId"]
        self.aws("ssm", "put-parameter", "--name", "/app/db/password", "--value", "s3cr3t-pw",
                 "--type", "SecureString", "--key-id", key_id)
        read = ["ssm", "get-parameter", "--name", "/app/db/password", "--query",
                "Parameter.Value"]
        self.assertEqual(self.text(*read, "--with-decryption"), "s3cr3t-pw")
        self.assertTrue(self.text(*read).startswith("quoravin:v1:"))
        sealed = lambda: ssm.get_parameter(Name="/app/db/password")["Parameter"]["Value"]
        described = ssm.describe_parameters(ParameterFilters=[
            {"Key": "Name", "Values": ["/app/db/password"]}])["Parameters"]
        self.assertEqual([p["KeyId"] for p in described], [key_id])
        self.aws("kms", "disable-key", "--key-id", key_id)
        self.assertIn("DisabledException", self.refused(*read, "--with-decryption"))
        self.assertTrue(sealed().startswith("quoravin:v1:"))
        kms.enable_key(KeyId=key_id)

        first = self.aws("ssm", "get-parameter", "--name", "/app/db/url:1")["Parameter"]
        self.assertEqual((first["Value"], first["Version"], first["Selector"]),
                         ("db.local", 1, ":1"))
        self.assertEqual(self.aws("ssm", "label-parameter-version", "--name", "/app/db/url",
                                  "--parameter-version", "1", "--labels", "live"),
                         {"InvalidLabels": [], "ParameterVersion": 1})
        self.assertEqual(self.text("ssm", "get-parameter", "--name", "/app/db/url:live",
                                   "--query", "Parameter.Value"), "db.local")
        both = self.aws("ssm", "get-parameters", "--names", "/app/db/url", "/nope")
        self.assertEqual(both["InvalidParameters"], ["/nope"])
        self.assertEqual([p["Value"] for p in both["Parameters"]], ["db.local"])

        for n in range(12):
            ssm.put_parameter(Name=f"/p/n{n:02}", Value=f"v{n}",
                              Type="StringList" if n % 2 else "String")
        ssm.put_parameter(Name="/app/x", Value="x", Type="String")
        ssm.put_parameter(Name="/app/x/y", Value="y", Type="String")
        by_path = self.aws("ssm", "get-parameters-by-path", "--path", "/p")["Parameters"]
        self.assertEqual([p["Name"] for p in by_path], [f"/p/n{n:02}" for n in range(12)])
        page = ssm.get_parameters_by_path(Path="/p")
        self.assertEqual((len(page["Parameters"]), "NextToken" in page), (10, True))
        rest = ssm.get_parameters_by_path(Path="/p", NextToken=page["NextToken"])
        self.assertEqual(([p["Name"] for p in rest["Parameters"]], "NextToken" in rest),
                         (["/p/n10", "/p/n11"], False))
        paged = [p["Name"] for page in ssm.get_paginator("get_parameters_by_path").paginate(
            Path="/p", PaginationConfig={"PageSize": 5}) for p in page["Parameters"]]
        self.assertEqual(len(paged), 12)
        typed = ssm.get_parameters_by_path(Path="/p", ParameterFilters=[
            {"Key": "Type", "Values": ["StringList"]}], MaxResults=4)
        self.assertEqual([p["Name"] for p in typed["Parameters"]],
                         ["/p/n01", "/p/n03", "/p/n05", "/p/n07"])
        self.assertEqual(len(ssm.get_parameters_by_path(
            Path="/p", ParameterFilters=[{"Key": "Type", "Values": ["StringList"]}],
            NextToken=typed["NextToken"])["Parameters"]), 2)

        history = self.aws("ssm", "get-parameter-history", "--name", "/app/db/url")["Parameters"]
        self.assertEqual([(h["Version"], h["Value"], h["Labels"]) for h in history],
                         [(1, "db.local", ["live"]), (2, "db.local", [])])
        one_level = self.aws("ssm", "describe-parameters", "--parameter-filters",
                             "Key=Path,Option=OneLevel,Values=/app")["Parameters"]
        self.assertEqual([p["Name"] for p in one_level], ["/app/x"])
        recursive = ssm.describe_parameters(ParameterFilters=[
            {"Key": "Path", "Option": "Recursive", "Values": ["/app"]}])["Parameters"]
        self.assertEqual([p["Name"] for p in recursive],
                         ["/app/db/password", "/app/db/url", "/app/x", "/app/x/y"])

        self.aws("ssm", "add-tags-to-resource", "--resource-type", "Parameter", "--resource-id",
                 "/app/x", "--tags", "Key=team,Value=core", "Key=env,Value=dev")
        ssm.remove_tags_from_resource(ResourceType="Parameter", ResourceId="/app/x",
                                      TagKeys=["env"])
        deleted = self.aws("ssm", "delete-parameters", "--names", "/p/n00", "/p/n00", "/nope")
        self.assertEqual(deleted, {"DeletedParameters": ["/p/n00"],
                                   "InvalidParameters": ["/p/n00", "/nope"]})

        setting = ["--setting-id", "/ssm/parameter-store/default-parameter-tier"]
        self.aws("ssm", "update-service-setting", *setting, "--setting-value", "Advanced")
        self.assertEqual(self.aws("ssm", "put-parameter", "--name", "/big", "--value", "b",
                                  "--type", "String")["Tier"], "Advanced")
        past = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=5))
        policy = json.dumps([{"Type": "Expiration", "Version": "1.0",
                              "Attributes": {"Timestamp": past.isoformat()}}])
        self.aws("ssm", "put-parameter", "--name", "/gone", "--value", "g", "--type", "String",
                 "--policies", policy)
        self.assertEqual(refusal(self, lambda: ssm.get_parameter(Name="/gone"))[0],
                         "ParameterNotFound")

        # A reference reads the secret through Secrets Manager, by its name and a staging label.
        secret = self.server.client("secretsmanager").create_secret(
            Name="db", SecretString="pg-password")
        referenced = self.aws("ssm", "get-parameter", "--name",
                              "/aws/reference/secretsmanager/db", "--with-decryption")["Parameter"]
        self.assertEqual((referenced["Value"], referenced["Type"], referenced["Version"],
                          referenced["ARN"], referenced["Name"]),
                         ("pg-password", "SecureString", 0, secret["ARN"],
                          "/aws/reference/secretsmanager/db"))
        source = json.loads(referenced["SourceResult"])
        self.assertEqual((source["Name"], source["SecretString"], source["VersionId"]),
                         ("db", "pg-password", secret["VersionId"]))
        labelled = ssm.get_parameter(Name="/aws/reference/secretsmanager/db:AWSCURRENT")
        self.assertEqual((labelled["Parameter"]["Value"], labelled["Parameter"]["Selector"]),
                         ("pg-password", ":AWSCURRENT"))
        by_version = ssm.get_parameter(
            Name="/aws/reference/secretsmanager/db:" + secret["VersionId"])["Parameter"]
        self.assertEqual(by_version["Value"], "pg-password")
        self.assertEqual(refusal(self, lambda: ssm.get_parameters(
            Names=["/app/db/url", "/aws/reference/secretsmanager/nope"]))[0],
            "ResourceNotFoundException")

        self.server.stop()
        self.server.start()
        self.assertEqual(self.aws(*url, "--overwrite")["Version"], 3)
        ssm = self.server.client("ssm")
        self.assertEqual(ssm.get_parameter(Name="/app/db/password", WithDecryption=True)
                         ["Parameter"]["Value"], "s3cr3t-pw")
        self.assertEqual(ssm.get_parameter(Name="/app/db/url:live")["Parameter"]["Version"], 1)
        self.assertEqual(ssm.list_tags_for_resource(ResourceType="Parameter",
                                                    ResourceId="/app/x")["TagList"],
                         [{"Key": "team", "Value": "core"}])
        stored = ssm.get_service_setting(SettingId=setting[1])["ServiceSetting"]
        self.assertEqual((stored["SettingValue"], stored["Status"]), ("Advanced", "Customized"))
        self.assertEqual(ssm.reset_service_setting(SettingId=setting[1])["ServiceSetting"]
                         ["Status"], "Default")
        names = {p["Name"] for p in ssm.describe_parameters()["Parameters"]}
        self.assertNotIn("/gone", names)
        self.assertNotIn("/p/n00", names)
        self.assertIn("/big", names)
        self.assertEqual(refusal(self, lambda: ssm.get_parameter(Name="/gone")),
                         ("ParameterNotFound", "Parameter was not found"))


class SsmRefusalTest(ServerTestCase):
    """Bad input gets the Part's error, and nothing is stored."""

    def test_refusals_store_nothing(self):
        ssm = self.server.client("ssm")
        ssm.put_parameter(Name="/keep", Value="k", Type="String")
        before = ssm.describe_parameters()["Parameters"]
        invalid_name = ("ValidationException", "Invalid parameter name or hierarchy")
        deep = "/" + "/".join(f"l{n}" for n in range(16))
        put = [
            ({"Name": "/a//b", "Value": "v", "Type": "String"}, invalid_name),
            ({"Name": "a/b", "Value": "v", "Type": "String"}, invalid_name),
            ({"Name": "/aws/x", "Value": "v", "Type": "String"}, invalid_name),
            ({"Name": deep, "Value": "v", "Type": "String"}, invalid_name),
            ({"Name": "/big", "Value": "x" * 4097, "Type": "String"},
             ("ValidationException", "Value exceeds the parameter tier size limit or is empty")),
            ({"Name": "/ref", "Value": "{{x}}", "Type": "String"},
             ("ValidationException", "Parameter values cannot contain nested parameter "
                                     "references")),
            ({"Name": "/note", "Value": "v", "Type": "String", "Tier": "Advanced",
              "Policies": json.dumps([{"Type": "NoChangeNotification", "Version": "1.0",
                                       "Attributes": {"After": "2", "Unit": "Days"}}])},
             ("UnsupportedOperation", "Notification policies require an event delivery "
                                      "backend")),
            ({"Name": "/digits", "Value": "12a", "Type": "String", "AllowedPattern": r"\d+"},
             ("ParameterPatternMismatchException", "Value does not match AllowedPattern")),
            # The pattern is judged alone: wrapped, it would compile and let "axyz" through.
            ({"Name": "/either", "Value": "axyz", "Type": "String", "AllowedPattern": "a)|(b"},
             ("InvalidAllowedPatternException",
              "AllowedPattern is not a supported regular expression")),
            ({"Name": "/tier", "Value": "v", "Type": "String", "Tier": "standard"},
             ("ValidationException", "Tier must be Standard, Advanced or Intelligent-Tiering")),
            ({"Name": "/key", "Value": "v", "Type": "SecureString", "KeyId": "no-such-key"},
             ("InvalidKeyId", "KeyId does not name a KMS key")),
            ({"Name": "/keep", "Value": "v"},
             ("ParameterAlreadyExists", "Parameter already exists; set Overwrite to update it")),
        ]
        for body, expected in put:
            status, reply = signed(self.server, "PutParameter", body)
            self.assertEqual((status, reply["__type"], reply["message"]), (400, *expected), body)
        others = [
            ("LabelParameterVersion", {"Name": "/keep", "Labels": [f"l{n}" for n in range(11)]},
             ("ValidationException", "Specify 1 to 10 labels")),
            ("AddTagsToResource", {"ResourceType": "Document", "Tags": [{"Key": "k"}]},
             ("InvalidResourceType", "Only Parameter resources are supported")),
            ("GetParametersByPath", {"Path": "/", "MaxResults": 11},
             ("ValidationException", "MaxResults is out of range")),
            ("DescribeParameters", {"ParameterFilters": [{"Key": "Path", "Values": ["/"]}]},
             ("InvalidFilterKey", "Unsupported parameter filter or option")),
            ("GetParameter", {"Name": "/keep:"},
             ("ValidationException", "Selector must not be empty")),
            ("UnlabelParameterVersion", {"Labels": ["x"]},
             ("ValidationException", "ParameterVersion is required")),
            ("SendCommand", {}, ("UnknownOperationException",
                                 "Operation is not implemented by Parameter Store")),
        ]
        for operation, body, expected in others:
            status, reply = signed(self.server, operation, body)
            self.assertEqual((status, reply["__type"], reply["message"]), (400, *expected),
                             operation)
        # A token of one listing is refused by another, and by the same one with other filters.
        for n in range(3):
            ssm.put_parameter(Name=f"/t/n{n}", Value="v", Type="String")
        token = ssm.describe_parameters(MaxResults=1)["NextToken"]
        foreign = [("GetParameterHistory", {"Name": "/keep", "NextToken": token}),
                   ("DescribeParameters", {"NextToken": token, "ParameterFilters": [
                       {"Key": "Name", "Option": "BeginsWith", "Values": ["/t"]}]}),
                   ("GetParametersByPath", {"Path": "/t", "NextToken": "bm90IGEgdG9rZW4"})]
        for operation, body in foreign:
            status, reply = signed(self.server, operation, body)
            self.assertEqual((status, reply["__type"]), (400, "InvalidNextToken"), operation)
        status, reply = signed(self.server, "GetParameter", {"Name": "/keep"}, method="GET")
        self.assertEqual((status, reply["__type"], reply["message"]),
                         (400, "UnknownOperationException",
                          "Invalid JSON operation target or HTTP path"))
        after = ssm.describe_parameters(ParameterFilters=[
            {"Key": "Name", "Option": "BeginsWith", "Values": ["/t/"]}])["Parameters"]
        self.assertEqual(len(after), 3)
        for parameter in after:
            ssm.delete_parameter(Name=parameter["Name"])
        self.assertEqual(ssm.describe_parameters()["Parameters"], before)
        self.assertEqual(ssm.get_parameter_history(Name="/keep")["Parameters"][-1]["Version"], 1)


class SsmAuthorizationTest(unittest.TestCase):
    """Parameter targets and KMS keys decided for the caller under enforcement "all"."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(config={"iam": iam_settings("all")}).start()
        iam = cls.server.client("iam")
        iam.create_user(UserName="reader")
        cls.key = iam.create_access_key(UserName="reader")["AccessKey"]
        parameters = f"arn:aws:ssm:{REGIONS[0]}:{ACCOUNT_ID}:parameter/"
        iam.put_user_policy(UserName="reader", PolicyName="ssm", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Action": ["ssm:GetParameter", "ssm:GetParameters"],
                "Resource": [parameters + "app/*",
                             parameters + "aws/reference/secretsmanager/*"]}]}))
        cls.ssm = cls.server.client("ssm")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def reader(self):
        return session().client(
            "ssm", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=self.key["AccessKeyId"],
            aws_secret_access_key=self.key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

    def test_parameters_and_keys_are_decided_for_the_caller(self):
        key_id = self.server.client("kms").create_key()["KeyMetadata"]["KeyId"]
        self.ssm.put_parameter(Name="/app/plain", Value="p", Type="String")
        self.ssm.put_parameter(Name="/app/local", Value="l", Type="SecureString")
        self.ssm.put_parameter(Name="/app/kms", Value="k", Type="SecureString", KeyId=key_id)
        self.ssm.put_parameter(Name="/other", Value="o", Type="String")
        reader = self.reader()
        self.assertEqual(reader.get_parameter(Name="/app/plain")["Parameter"]["Value"], "p")
        self.assertEqual(reader.get_parameter(Name="/app/local", WithDecryption=True)
                         ["Parameter"]["Value"], "l")
        self.assertEqual(refusal(self, lambda: reader.get_parameter(Name="/other"))[0],
                         "AccessDeniedException")
        self.assertEqual(refusal(self, lambda: reader.get_parameters(
            Names=["/app/plain", "/other"]))[0], "AccessDeniedException")
        # The parameter is the reader's; its key is not, until KMS lets the reader decrypt.
        self.assertTrue(reader.get_parameter(Name="/app/kms")["Parameter"]["Value"]
                        .startswith("quoravin:v1:"))
        self.assertEqual(refusal(self, lambda: reader.get_parameter(
            Name="/app/kms", WithDecryption=True)), ("AccessDeniedException", "KMS access denied"))
        self.server.client("iam").put_user_policy(
            UserName="reader", PolicyName="kms", PolicyDocument=json.dumps({
                "Version": "2012-10-17", "Statement": [{
                    "Effect": "Allow", "Action": "kms:Decrypt", "Resource": "*",
                    "Condition": {"StringEquals": {
                        "kms:EncryptionContext:PARAMETER_ARN":
                            f"arn:aws:ssm:{REGIONS[0]}:{ACCOUNT_ID}:parameter/app/kms"}}}]}))
        self.assertEqual(reader.get_parameter(Name="/app/kms", WithDecryption=True)
                         ["Parameter"]["Value"], "k")


    def test_a_reference_needs_the_right_to_read_the_secret(self):
        secret = self.server.client("secretsmanager").create_secret(
            Name="db", SecretString="pg-password")
        reader = self.reader()
        read = lambda: reader.get_parameter(Name="/aws/reference/secretsmanager/db",
                                            WithDecryption=True)
        self.assertEqual(refusal(self, read)[0], "AccessDeniedException")
        self.assertEqual(refusal(self, lambda: reader.get_parameters(
            Names=["/app/plain", "/aws/reference/secretsmanager/db"]))[0],
            "AccessDeniedException")
        self.server.client("iam").put_user_policy(
            UserName="reader", PolicyName="secret", PolicyDocument=json.dumps({
                "Version": "2012-10-17", "Statement": [{
                    "Effect": "Allow", "Action": "secretsmanager:GetSecretValue",
                    "Resource": secret["ARN"]}]}))
        self.assertEqual(read()["Parameter"]["Value"], "pg-password")


class SsmKillTest(unittest.TestCase):
    """SIGKILL under eight writers overwriting SecureStrings: every acknowledged version is there
    after the restart and decrypts, and the data directory holds no value in the clear."""

    def test_acknowledged_versions_survive_sigkill(self):
        with Server() as server:
            def write(ssm, name):
                writer = name.split("-")[0]
                value = "clear-" + secrets.token_hex(12)
                version = ssm.put_parameter(Name=f"/kill/{writer}", Value=value,
                                            Type="SecureString", Overwrite=True)["Version"]
                return writer, version, value

            acknowledged = kill_during_writes(server, "ssm", write, writers=8, per_writer=60,
                                              kill_after=120)
            ssm = server.client("ssm")
            for writer, version, value in acknowledged.values():
                read = ssm.get_parameter(Name=f"/kill/{writer}:{version}",
                                         WithDecryption=True)["Parameter"]
                self.assertEqual(read["Value"], value, (writer, version))
            server.stop()
            clear = [value.encode() for _, _, value in acknowledged.values()]
            stored = [os.path.join(folder, name)
                      for folder, _, files in os.walk(server.data_dir) for name in files]
            self.assertTrue(any("ssm" in path for path in stored), stored)
            for path in stored:
                with open(path, "rb") as file:
                    content = file.read()
                for text in clear + [b'"versions"', b'"policies"']:
                    self.assertNotIn(text, content, path)
            output = server.output()
            for value in clear:
                self.assertNotIn(value.decode(), output)


if __name__ == "__main__":
    unittest.main()
