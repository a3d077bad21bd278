"""Object Lambda access points through their real clients: the AWS CLI v1 creates one over an
access point and a function, and boto3, `aws s3api get-object` and curl (signed for
"s3-object-lambda" on the access point's AWS host name) read through it what the function wrote
with WriteGetObjectResponse. The function runs on the stand-in `docker` (its container is a host
process reaching the server at 127.0.0.1), under enforcement "all". The configuration, the
policy operations, the listing in pages, a restart and the deletion follow; bad input stores
nothing; a SIGKILL amid creations keeps every acknowledged record. A last class runs the read on
the real engine when one answers."""

import io
import json
import os
import subprocess
import tempfile
import unittest
import uuid
import zipfile

import botocore.config

from harness import (ACCOUNT_ID, REGIONS, Server, kill_during_writes, require_engine, session,
                     start_on_free_port)
from iam_cli import CliError, aws_cli
from test_authorization import iam_settings
from test_lambda_invoke import RUNTIMES, STANDIN, Engine
from test_s3_access_points import _with_proxies
from test_s3control import control_client, proxied_cli, refusal
from test_workload_sessions import LAMBDA_TRUST

REGION = REGIONS[0]
SUPPORTING = f"arn:aws:s3:{REGION}:{ACCOUNT_ID}:accesspoint/pics"
FUNCTION = f"arn:aws:lambda:{REGION}:{ACCOUNT_ID}:function:upper"
WRITE_POLICY = {"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Action": "s3-object-lambda:WriteGetObjectResponse", "Resource": "*"}]}
HANDLER = '''
import os, urllib.request

import boto3
import botocore.config


def upper(event, context):
    request = event["getObjectContext"]
    with urllib.request.urlopen(request["inputS3Url"], timeout=20) as reply:
        body = reply.read()
    # The endpoint is an IP address: the route cannot become part of the host name.
    config = botocore.config.Config(inject_host_prefix=False, connect_timeout=5, read_timeout=20,
                                    retries={"total_max_attempts": 1})
    s3 = boto3.client("s3", endpoint_url=os.environ["AWS_ENDPOINT_URL_S3_OBJECT_LAMBDA"],
                      region_name=os.environ.get("AWS_REGION", "us-east-1"), config=config)
    s3.write_get_object_response(RequestRoute=request["outputRoute"],
                                 RequestToken=request["outputToken"], Body=body.upper(),
                                 Metadata={"color": "red"})
'''
ONCE = botocore.config.Config(retries={"total_max_attempts": 1}, read_timeout=120)


def olap_arn(name):
    return f"arn:aws:s3-object-lambda:{REGION}:{ACCOUNT_ID}:accesspoint/{name}"


def configuration(supporting=SUPPORTING, transformations=1):
    one = {"Actions": ["GetObject"],
           "ContentTransformation": {"AwsLambda": {"FunctionArn": FUNCTION}}}
    return {"SupportingAccessPoint": supporting,
            "TransformationConfigurations": [one] * transformations}


def archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", HANDLER)
    return out.getvalue()


def prepare(server, grant=("olap",)):
    """The bucket media with a.txt, the access point pics on it and the function upper, whose
    role may write responses and which the Object Lambda access points `grant` may invoke."""
    iam = server.client("iam")
    iam.create_role(RoleName="upper-role", AssumeRolePolicyDocument=json.dumps(LAMBDA_TRUST))
    iam.put_role_policy(RoleName="upper-role", PolicyName="write",
                        PolicyDocument=json.dumps(WRITE_POLICY))
    s3 = server.client("s3")
    s3.create_bucket(Bucket="media")
    s3.put_object(Bucket="media", Key="a.txt", Body=b"hello object lambda")
    control_client(server).create_access_point(AccountId=ACCOUNT_ID, Name="pics", Bucket="media")
    lam = server.client("lambda", read_timeout=120)
    lam.create_function(FunctionName="upper", Runtime="python3.11", Handler="app.upper",
                        Role=f"arn:aws:iam::{ACCOUNT_ID}:role/upper-role",
                        Code={"ZipFile": archive()}, Timeout=60)
    for number, name in enumerate(grant):
        lam.add_permission(FunctionName="upper", StatementId=f"object-lambda-{number}",
                           Action="lambda:InvokeFunction",
                           Principal="s3-object-lambda.amazonaws.com",
                           SourceArn=olap_arn(name), SourceAccount=ACCOUNT_ID)


def with_origin(port, **config):
    return {"s3": {"object_lambda_origin": f"http://127.0.0.1:{port}"},
            "lambda": {"runtimes": RUNTIMES}, "iam": iam_settings("all"), **config}


class ObjectLambdaAccessPointsTest(unittest.TestCase):
    """One server with Object Lambda on, its functions on the stand-in engine."""

    @classmethod
    def setUpClass(cls):
        cls.engine = Engine()

        def make(port):
            return Server(config=with_origin(port, docker_binary=STANDIN),
                          env={"DOCKER_STANDIN_STATE": cls.engine.state}, port=port)

        try:
            cls.server = start_on_free_port(make)
            prepare(cls.server, grant=("olap", "listed", "big", "queried"))
        except BaseException:
            cls.engine.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.engine.close()

    def setUp(self):
        self.control = control_client(self.server)

    def create(self, name, config=None):
        created = proxied_cli(self.server, "s3control", "create-access-point-for-object-lambda",
                              "--account-id", ACCOUNT_ID, "--name", name, "--configuration",
                              json.dumps(config or configuration()))
        self.addCleanup(self.forget, name)
        return created

    def forget(self, name):
        try:
            self.control.delete_access_point_for_object_lambda(AccountId=ACCOUNT_ID, Name=name)
        except self.control.exceptions.ClientError:
            pass

    def test_reads_through_the_alias_with_boto3_the_cli_and_curl(self):
        created = self.create("olap")
        self.assertEqual(created["ObjectLambdaAccessPointArn"], olap_arn("olap"))
        alias = created["Alias"]["Value"]
        self.assertRegex(alias, r"^olap-[0-9a-f]{32}--ol-s3$")
        self.assertEqual(created["Alias"]["Status"], "READY")

        read = self.server.client("s3", read_timeout=120).get_object(Bucket=alias, Key="a.txt")
        self.assertEqual(read["Body"].read(), b"HELLO OBJECT LAMBDA")
        self.assertEqual(read["Metadata"], {"color": "red"})

        with tempfile.TemporaryDirectory() as directory:
            out = os.path.join(directory, "out")
            head = aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                           "s3api", "get-object", "--bucket", alias, "--key", "a.txt", out)
            with open(out, "rb") as handle:
                self.assertEqual(handle.read(), b"HELLO OBJECT LAMBDA")
        self.assertEqual(head["Metadata"], {"color": "red"})

        host = f"olap-{ACCOUNT_ID}.s3-accesspoint.{REGION}.amazonaws.com"
        port = self.server.port
        done = subprocess.run(
            ["curl", "-s", "--noproxy", "*", "--aws-sigv4", f"aws:amz:{REGION}:s3-object-lambda",
             "--user", f"{self.server.access_key}:{self.server.secret_key}",
             "--resolve", f"{host}:{port}:127.0.0.1", "-D", "-", "-w", "\n%{http_code}",
             f"http://{host}:{port}/a.txt"],
            capture_output=True, timeout=120, check=True)
        reply, _, status = done.stdout.rpartition(b"\n")
        self.assertEqual(int(status), 200, reply)
        self.assertTrue(reply.endswith(b"\r\n\r\nHELLO OBJECT LAMBDA"), reply)
        self.assertIn(b"x-amz-meta-color: red", reply.lower())

    def test_query_names_that_select_no_operation_are_signed_and_ignored(self):
        alias = self.create("queried")["Alias"]["Value"]
        s3 = self.server.client("s3", read_timeout=120)
        for extra in ("x-amz-checksum-mode=ENABLED", "x-id=GetObject&unknown-name=1"):
            with self.subTest(extra):
                def add_query(request, **_):
                    request.url += ("&" if "?" in request.url else "?") + extra
                s3.meta.events.register("before-sign.s3.GetObject", add_query)
                try:
                    read = s3.get_object(Bucket=alias, Key="a.txt")
                finally:
                    s3.meta.events.unregister("before-sign.s3.GetObject", add_query)
                self.assertEqual(read["Body"].read(), b"HELLO OBJECT LAMBDA")
        # A subresource the access point does not serve is still refused.
        self.assertEqual(refusal(lambda: s3.get_object_tagging(Bucket=alias, Key="a.txt")),
                         (501, "NotImplemented", "Operation is not supported"))

    # Runs last of the class (in name order): its restart keeps the records but not the
    # functions, which Lambda holds in memory.
    def test_records_configuration_policies_listing_restart_and_deletion(self):
        sent = dict(configuration(), AllowedFeatures=["GetObject-Range"],
                    CloudWatchMetricsEnabled=False)
        created = self.create("listed", sent)
        got = proxied_cli(self.server, "s3control", "get-access-point-configuration-for-object-lambda",
                          "--account-id", ACCOUNT_ID, "--name", "listed")
        self.assertEqual(got["Configuration"], sent)
        with self.assertRaises(CliError):
            proxied_cli(self.server, "s3control", "put-access-point-configuration-for-object-lambda",
                        "--account-id", ACCOUNT_ID, "--name", "listed", "--configuration",
                        json.dumps(configuration(transformations=2)))
        self.assertEqual(self.control.get_access_point_configuration_for_object_lambda(
            AccountId=ACCOUNT_ID, Name="listed")["Configuration"], sent)

        policy = json.dumps({"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:root"},
            "Action": "s3-object-lambda:GetObject", "Resource": olap_arn("listed")}]})
        self.control.put_access_point_policy_for_object_lambda(
            AccountId=ACCOUNT_ID, Name="listed", Policy=policy)
        self.assertEqual(json.loads(self.control.get_access_point_policy_for_object_lambda(
            AccountId=ACCOUNT_ID, Name="listed")["Policy"]), json.loads(policy))
        self.assertFalse(self.control.get_access_point_policy_status_for_object_lambda(
            AccountId=ACCOUNT_ID, Name="listed")["PolicyStatus"]["IsPublic"])
        self.control.delete_access_point_policy_for_object_lambda(
            AccountId=ACCOUNT_ID, Name="listed")
        self.assertEqual(refusal(lambda: self.control.get_access_point_policy_for_object_lambda(
            AccountId=ACCOUNT_ID, Name="listed"))[:2], (404, "NoSuchAccessPointPolicy"))

        self.create("second")
        listed = proxied_cli(self.server, "s3control", "list-access-points-for-object-lambda",
                             "--account-id", ACCOUNT_ID, "--page-size", "1")
        names = [record["Name"] for record in listed["ObjectLambdaAccessPointList"]]
        self.assertEqual(sorted(set(names) & {"listed", "second"}), ["listed", "second"])
        self.assertEqual(len(names), len(set(names)))
        page = self.control.list_access_points_for_object_lambda(AccountId=ACCOUNT_ID,
                                                                 MaxResults=1)
        self.assertEqual(len(page["ObjectLambdaAccessPointList"]), 1)
        self.assertIn("NextToken", page)

        self.server.stop()
        self.server.start()
        self.control = control_client(self.server)
        kept = self.control.get_access_point_for_object_lambda(AccountId=ACCOUNT_ID, Name="listed")
        self.assertEqual(kept["Alias"]["Value"], created["Alias"]["Value"])
        self.control.delete_access_point_for_object_lambda(AccountId=ACCOUNT_ID, Name="listed")
        self.assertEqual(refusal(lambda: self.control.get_access_point_for_object_lambda(
            AccountId=ACCOUNT_ID, Name="listed"))[:2], (404, "NoSuchAccessPoint"))

    def test_bad_input_stores_nothing(self):
        def listed():
            return [record["Name"] for record in self.control.list_access_points_for_object_lambda(
                AccountId=ACCOUNT_ID)["ObjectLambdaAccessPointList"]]

        before = listed()
        self.assertEqual(refusal(lambda: self.control.create_access_point_for_object_lambda(
            AccountId=ACCOUNT_ID, Name="twice", Configuration=configuration(transformations=2))),
            (501, "NotImplemented", "Only GetObject transforms are supported"))
        self.assertEqual(refusal(lambda: self.control.create_access_point_for_object_lambda(
            AccountId=ACCOUNT_ID, Name="nowhere", Configuration=configuration(
                f"arn:aws:s3:eu-west-1:{ACCOUNT_ID}:accesspoint/pics")))[:2],
            (404, "NoSuchAccessPoint"))
        self.assertEqual(listed(), before)

        alias = self.create("big")["Alias"]["Value"]
        s3 = self.server.client("s3", read_timeout=120)
        status = subprocess.run(
            ["curl", "-s", "--noproxy", "*", "--aws-sigv4", f"aws:amz:{REGION}:s3",
             "--user", f"{self.server.access_key}:{self.server.secret_key}", "-I", "-o",
             "/dev/null", "-w", "%{http_code}", f"{self.server.endpoint}/{alias}/a.txt"],
            capture_output=True, timeout=60, check=True).stdout
        self.assertEqual(status, b"501")
        self.assertEqual(refusal(lambda: s3.get_object(Bucket=alias, Key="a.txt", PartNumber=1)),
                         (501, "NotImplemented", "Operation is not supported"))
        s3.put_object(Bucket="media", Key="big", Body=b"x" * (16 * 1024 * 1024 + 1))
        self.assertEqual(refusal(lambda: s3.get_object(Bucket=alias, Key="big")),
                         (413, "EntityTooLarge", "Object Lambda input exceeds local limit"))

        self.control.create_access_point(AccountId=ACCOUNT_ID, Name="brief", Bucket="media")
        brief = self.create("overbrief", configuration(
            f"arn:aws:s3:{REGION}:{ACCOUNT_ID}:accesspoint/brief"))["Alias"]["Value"]
        self.control.delete_access_point(AccountId=ACCOUNT_ID, Name="brief")
        self.assertEqual(refusal(lambda: s3.get_object(Bucket=brief, Key="a.txt"))[:2],
                         (404, "NoSuchAccessPoint"))

    def test_a_reader_needs_the_object_lambda_access_point_too(self):
        alias = self.create("olap")["Alias"]["Value"]
        iam = self.server.client("iam")
        user = "reader-" + uuid.uuid4().hex[:6]
        iam.create_user(UserName=user)
        key = iam.create_access_key(UserName=user)["AccessKey"]
        reader = session().client(
            "s3", region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=ONCE)

        def allow(*resources):
            statements = [{"Effect": "Allow", "Action": "s3:GetObject",
                           "Resource": ["arn:aws:s3:::media/*", SUPPORTING + "/object/*"]}]
            if resources:
                statements.append({"Effect": "Allow", "Action": "s3-object-lambda:GetObject",
                                   "Resource": list(resources)})
            iam.put_user_policy(UserName=user, PolicyName="read", PolicyDocument=json.dumps({
                "Version": "2012-10-17", "Statement": statements}))

        allow()
        self.assertEqual(refusal(lambda: reader.get_object(Bucket=alias, Key="a.txt"))[:2],
                         (403, "AccessDenied"))
        allow(olap_arn("olap"))
        self.assertEqual(reader.get_object(Bucket=alias, Key="a.txt")["Body"].read(),
                         b"HELLO OBJECT LAMBDA")


class WithoutObjectLambdaTest(unittest.TestCase):
    """A server without `s3.object_lambda_origin` creates no Object Lambda access point."""

    def test_creation_is_not_served(self):
        with Server(config={"iam": iam_settings("all")}) as server:
            control = control_client(server)
            self.assertEqual(refusal(lambda: control.create_access_point_for_object_lambda(
                AccountId=ACCOUNT_ID, Name="olap", Configuration=configuration())),
                (501, "NotImplemented", "Object Lambda response broker is not configured"))
            self.assertEqual(control.list_access_points_for_object_lambda(
                AccountId=ACCOUNT_ID)["ObjectLambdaAccessPointList"], [])


class KilledWhileCreatingObjectLambdaTest(unittest.TestCase):
    """SIGKILL amid concurrent creations: every acknowledged record is there after the start."""

    def test_every_acknowledged_record_is_kept(self):
        engine = Engine()
        self.addCleanup(engine.close)
        server = start_on_free_port(lambda port: Server(
            config=with_origin(port, docker_binary=STANDIN),
            env={"DOCKER_STANDIN_STATE": engine.state}, port=port))
        self.addCleanup(server.close)
        prepare(server, grant=())
        server.client = _with_proxies(server.client, {"http": server.endpoint})

        def write(control, name):
            return control.create_access_point_for_object_lambda(
                AccountId=ACCOUNT_ID, Name="ol-" + name,
                Configuration=configuration())["Alias"]["Value"]

        acknowledged = kill_during_writes(server, "s3control", write, writers=4, per_writer=200,
                                          kill_after=60)
        control = control_client(server)
        for name, alias in acknowledged.items():
            with self.subTest(name):
                self.assertEqual(control.get_access_point_for_object_lambda(
                    AccountId=ACCOUNT_ID, Name="ol-" + name)["Alias"]["Value"], alias)


class RealEngineObjectLambdaTest(unittest.TestCase):
    """The same read with the function in the real engine's python3.11 image, on the host
    network, reaching the origin at 127.0.0.1."""

    def test_reads_through_the_alias(self):
        require_engine(self, RUNTIMES["python3.11"])
        server = start_on_free_port(lambda port: Server(config=with_origin(port), port=port))
        self.addCleanup(server.close)
        prepare(server)
        alias = control_client(server).create_access_point_for_object_lambda(
            AccountId=ACCOUNT_ID, Name="olap", Configuration=configuration())["Alias"]["Value"]
        read = server.client("s3", read_timeout=120).get_object(Bucket=alias, Key="a.txt")
        self.assertEqual(read["Body"].read(), b"HELLO OBJECT LAMBDA")
        self.assertEqual(read["Metadata"], {"color": "red"})


if __name__ == "__main__":
    unittest.main()
