"""Object Lambda transforms run for real: the server, as tests/drivers/object_lambda_transform
assembles it, runs GETs through ObjectLambdaBroker::transform with LocalTransform, whose
functions run in the real engine's python3.11 image (scripts/lambda-images) as a role with a
path. A function that fetches its input and writes it upper-cased with boto3 answers the GET
with 200, its metadata and its content type; one that writes nothing gives 502, one that raises
502 "LambdaInvocationFailed", one that stalls 504; a function the access point's service may not
invoke, or whose role may not write responses, is refused before it runs. The event withholds
the caller's signature and session token. Skipped where no
engine answers (failed under CI).
"""

import errno
import hashlib
import io
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

from harness import ACCOUNT_ID, BUILD_DIR, SOURCE_DIR, Server, require_engine, start_on_free_port
from test_lambda_invoke import RUNTIMES
from test_workload_sessions import LAMBDA_TRUST

DRIVER = os.path.join(BUILD_DIR, "drivers", "object_lambda_transform")
# A cold start of the python image with boto3 takes about 2 s on an idle machine, but has taken
# over 10 s with six of them starting at once beside a full test run: room for that. The
# stalling function outlives it.
LIFETIME_MS = 30000
ACCESS_POINT = f"arn:aws:s3-object-lambda:us-east-1:{ACCOUNT_ID}:accesspoint/shout"
SUPPORTING = f"arn:aws:s3:us-east-1:{ACCOUNT_ID}:accesspoint/plain"
WRITER = f"arn:aws:iam::{ACCOUNT_ID}:role/team/transformer"
NO_WRITER = f"arn:aws:iam::{ACCOUNT_ID}:role/reader"
WRITE_POLICY = {"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Action": "s3-object-lambda:WriteGetObjectResponse", "Resource": "*"}]}
HANDLERS = '''
import os, time, urllib.error, urllib.request

import boto3
import botocore.config


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=20) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as reply:
        return reply.code, reply.read()


def write(event, body, **extra):
    # The endpoint is an IP address: the route cannot become part of the host name.
    config = botocore.config.Config(inject_host_prefix=False, connect_timeout=5, read_timeout=20,
                                    retries={"total_max_attempts": 1})
    s3 = boto3.client("s3", endpoint_url=os.environ["AWS_ENDPOINT_URL_S3_OBJECT_LAMBDA"],
                      region_name=os.environ.get("AWS_REGION", "us-east-1"), config=config)
    context = event["getObjectContext"]
    s3.write_get_object_response(RequestRoute=context["outputRoute"],
                                 RequestToken=context["outputToken"], Body=body, **extra)


def shout(event, context):
    url = event["getObjectContext"]["inputS3Url"]
    wrong, _ = fetch(url[:url.rindex("/") + 1] + "wrong-token")
    status, body = fetch(url)
    again, _ = fetch(url)
    write(event, body.upper(), ContentType="text/plain; charset=utf-8",
          Metadata={"color": "red", "fetches": f"{wrong} {status} {again}",
                    "origin": os.environ["AWS_ENDPOINT_URL_S3_OBJECT_LAMBDA"],
                    "headers": " ".join(sorted(event["userRequest"]["headers"])),
                    "caller": event["userIdentity"]["arn"]})


def silent(event, context):
    fetch(event["getObjectContext"]["inputS3Url"])


def raises(event, context):
    write(event, b"written before the failure")
    raise ValueError("transform failed")


def stalls(event, context):
    time.sleep(120)
'''


def archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", HANDLERS)
    return out.getvalue()


def configuration(function):
    return {"SupportingAccessPoint": SUPPORTING, "TransformationConfigurations": [{
        "Actions": ["GetObject"],
        "ContentTransformation": {"AwsLambda": {
            "FunctionArn": f"arn:aws:lambda:us-east-1:{ACCOUNT_ID}:function:{function}"}}}]}


class ObjectLambdaTransformsTest(unittest.TestCase):

    def setUp(self):
        require_engine(self, RUNTIMES["python3.11"])
        work = tempfile.mkdtemp(prefix="object-lambda-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        commands = os.path.join(work, "commands")
        os.mkfifo(commands)
        with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
            iam = dict(json.load(shipped)["iam"], enforcement="all")
        # The functions see the origin as configured, its trailing slash kept.
        self.origin = None

        def make(port):
            self.origin = f"http://127.0.0.1:{port}/"
            return Server(executable=DRIVER, arguments=[commands, str(LIFETIME_MS)], port=port,
                          config={"iam": iam, "lambda": {"runtimes": RUNTIMES},
                                  "s3": {"object_lambda_origin": self.origin}})

        self.server = start_on_free_port(make)
        self.addCleanup(self.remove_containers)  # after the close: what a failure left
        self.addCleanup(self.server.close)
        # The driver opens the FIFO once its service is installed, on a thread that may come to
        # it after the server answers: until it has, opening for writing fails (ENXIO) instead
        # of blocking, which is tried again until a deadline rather than waiting on a driver
        # that died.
        deadline = time.monotonic() + 30
        while True:
            try:
                fd = os.open(commands, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError as error:
                if error.errno != errno.ENXIO or time.monotonic() > deadline:
                    raise
                self.assertIsNone(self.server.process.poll(), self.server.output())
                time.sleep(0.02)
        os.set_blocking(fd, True)
        self.commands = os.fdopen(fd, "w")
        self.addCleanup(self.commands.close)

    def prepare(self):
        iam = self.server.client("iam")
        iam.create_role(RoleName="transformer", Path="/team/",
                        AssumeRolePolicyDocument=json.dumps(LAMBDA_TRUST))
        iam.put_role_policy(RoleName="transformer", PolicyName="write",
                            PolicyDocument=json.dumps(WRITE_POLICY))
        iam.create_role(RoleName="reader", AssumeRolePolicyDocument=json.dumps(LAMBDA_TRUST))
        s3 = self.server.client("s3")
        s3.create_bucket(Bucket="src")
        s3.put_object(Bucket="src", Key="doc.txt", Body=b"hello world", ContentType="text/csv")
        lam = self.server.client("lambda", read_timeout=120)
        code = archive()
        for name, role, granted in (("shout", WRITER, True), ("silent", WRITER, True),
                                    ("raises", WRITER, True), ("stalls", WRITER, True),
                                    ("ungranted", WRITER, False), ("unwriting", NO_WRITER, True)):
            handler = name if name in ("shout", "silent", "raises", "stalls") else "shout"
            # The stalling function's own timeout ends it soon after the transform's deadline.
            lam.create_function(FunctionName=name, Runtime="python3.11", Role=role,
                                Handler=f"app.{handler}", Code={"ZipFile": code},
                                Timeout=LIFETIME_MS // 1000 + 3)
            if granted:
                lam.add_permission(FunctionName=name, StatementId="object-lambda",
                                   Action="lambda:InvokeFunction",
                                   Principal="s3-object-lambda.amazonaws.com",
                                   SourceArn=ACCESS_POINT, SourceAccount=ACCOUNT_ID)

    def transform_all(self, names):
        for name in names:
            self.commands.write(json.dumps({
                "id": name, "configuration": configuration(name), "bucket": "src",
                "key": "doc.txt", "headers": {
                    "authorization": "AWS4-HMAC-SHA256 Credential=x, Signature=y",
                    "x-amz-security-token": "token", "range": "bytes=0-4",
                    "x-quoravin-s3-access-point": ACCESS_POINT,
                    "x-quoravin-verified-arn": f"arn:aws:iam::{ACCOUNT_ID}:root"}}) + "\n")
        self.commands.flush()
        deadline = time.monotonic() + LIFETIME_MS / 1000 + 60
        while time.monotonic() < deadline:
            results = {}
            for line in self.server.output().splitlines():
                if line.startswith("transform-result "):
                    result = json.loads(line[len("transform-result "):])
                    results[result["id"]] = result
            if len(results) == len(names):
                return results
            time.sleep(0.2)
        self.fail("not every transform answered:\n" + self.server.output())

    def test_transforms_through_real_functions(self):
        self.prepare()
        rows = {
            "silent": (502, "InvalidRequest", "Transform did not write its response"),
            "raises": (502, "LambdaInvocationFailed", "Object Lambda transformation failed"),
            "stalls": (504, "RequestTimeout", "Object Lambda transform timed out"),
            "ungranted": (403, "AccessDenied", "Object Lambda execution permission denied"),
            "unwriting": (403, "AccessDenied", "Service role permission denied"),
        }
        results = self.transform_all(["shout", *rows])

        shout = results["shout"]
        self.assertEqual(shout["status"], 200, shout)
        self.assertEqual(shout["body"], "HELLO WORLD")
        self.assertEqual(shout["content_type"], "text/plain; charset=utf-8")
        headers = dict(shout["headers"])
        self.assertEqual(headers.get("x-amz-meta-color"), "red")
        # A wrong token and a second fetch of the input are refused; the first fetch is served.
        self.assertEqual(headers.get("x-amz-meta-fetches"), "403 200 403")
        self.assertEqual(headers.get("x-amz-meta-origin"), self.origin)
        # The function sees the caller and its headers, but not its signature, its session
        # token or the gateway's own facts.
        self.assertEqual(headers.get("x-amz-meta-headers"), "range")
        self.assertEqual(headers.get("x-amz-meta-caller"), f"arn:aws:iam::{ACCOUNT_ID}:root")

        for name, (status, code, message) in rows.items():
            with self.subTest(function=name):
                got = results[name]
                self.assertEqual((got["status"], got.get("code"), got.get("message")),
                                 (status, code, message), got)
        # Each transform had a container of its own, reaped once its invocation ended (the
        # stalling one at its own timeout).
        self.assertEqual(self.containers_left(deadline=60), [])

    def listed_containers(self):
        """The containers of this server's functions (their owner label names its data
        directory)."""
        path = os.path.normpath(os.path.abspath(self.server.data_dir))
        owner = hashlib.sha256(path.encode()).hexdigest()[:16]
        return subprocess.run(
            ["docker", "ps", "-aq", "--filter", f"label=quoravin.owner={owner}"],
            capture_output=True, text=True, timeout=60)

    def remove_containers(self):
        left = self.listed_containers().stdout.split()
        if left:
            subprocess.run(["docker", "rm", "-f", *left], capture_output=True, timeout=60)

    def containers_left(self, deadline):
        end = time.monotonic() + deadline
        while True:
            listed = self.listed_containers()
            left = listed.stdout.split()
            if listed.returncode == 0 and not left or time.monotonic() > end:
                return left
            time.sleep(0.5)


if __name__ == "__main__":
    unittest.main()
