"""Lambda functions created from zip archives and read back, by the AWS CLI and boto3."""
import base64
import hashlib
import io
import json
import os
import shutil
import signal
import tempfile
import threading
import unittest
import zipfile

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, Server, ServerTestCase, SOURCE_DIR, lookup_events, session
import warm_cli

ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/lambda-exec"
RUNTIMES = {"python3.11": "quoravin/lambda-python3.11", "python3.12": "quoravin/lambda-python3.12"}


def archive(files=None):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        if files is None:
            files = {"app.py": "def handler(e, c):\n    return e\n"}
        for name, content in files.items():
            z.writestr(name, content)
    return out.getvalue()


def iam_settings(enforcement):
    with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
        settings = json.load(shipped)["iam"]
    settings["enforcement"] = enforcement
    return settings


def code_dirs(server):
    root = os.path.join(server.data_dir, "lambda")
    found = []
    for base, dirs, _ in os.walk(root):
        found.extend(os.path.relpath(os.path.join(base, d), root) for d in dirs)
    return sorted(found)


def create_args(name, **extra):
    args = dict(FunctionName=name, Runtime="python3.12", Handler="app.handler", Role=ROLE,
                Code={"ZipFile": archive()})
    args.update(extra)
    return args


class LambdaFunctionsTest(ServerTestCase):
    server_config = {"lambda": {"runtimes": RUNTIMES}}

    def setUp(self):
        self.lam = self.server.client("lambda")

    def refusal(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        response = caught.exception.response
        return (response["ResponseMetadata"]["HTTPStatusCode"], response["Error"]["Code"],
                response["Error"]["Message"])

    def signed(self, method, path, body=b""):
        request = botocore.awsrequest.AWSRequest(method=method, url=self.server.endpoint + path,
                                                 data=body)
        credentials = botocore.credentials.Credentials(self.server.access_key,
                                                       self.server.secret_key)
        botocore.auth.SigV4Auth(credentials, "lambda", REGIONS[0]).add_auth(request)
        # Bodies of up to 70 MB go through here: on a loaded machine they take more than the
        # harness's usual 10 s.
        status, _, reply = self.server.request(method, path, body or None, dict(request.headers),
                                               timeout=120)
        return status, json.loads(reply) if reply else None

    def test_cli_create_and_get(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        zip_path = os.path.join(work, "fn.zip")
        with open(zip_path, "wb") as out:
            out.write(archive())
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGIONS[0])

        def cli(*args):
            done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, "lambda", *args],
                                env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            return json.loads(done.stdout)

        created = cli("create-function", "--function-name", "echo", "--runtime", "python3.11",
                      "--handler", "app.handler", "--role", ROLE,
                      "--zip-file", "fileb://" + zip_path)
        with open(zip_path, "rb") as source:
            data = source.read()
        expected = {
            "FunctionArn": f"arn:aws:lambda:us-east-1:{ACCOUNT_ID}:function:echo",
            "Version": "$LATEST", "State": "Active", "LastUpdateStatus": "Successful",
            "PackageType": "Zip", "CodeSize": len(data),
            "CodeSha256": base64.b64encode(hashlib.sha256(data).digest()).decode(),
            "Timeout": 3, "MemorySize": 128,
            "LoggingConfig": {"LogFormat": "Text", "LogGroup": "/aws/lambda/echo"}}
        self.assertEqual({k: created.get(k) for k in expected}, expected)
        self.assertRegex(created["LastModified"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+0000$")
        dirs = [d for d in code_dirs(self.server) if d.startswith("us-east-1/echo/")]
        self.assertEqual(len(dirs), 1)
        self.assertTrue(os.path.isfile(os.path.join(self.server.data_dir, "lambda", dirs[0],
                                                    "app.py")))
        got = cli("get-function", "--function-name", "echo")
        self.assertEqual(got["Code"], {"RepositoryType": "S3"})
        self.assertNotIn("Tags", got)
        self.assertEqual(got["Configuration"], created)

    def test_boto3_publish_tags_waiters_and_paging(self):
        created = self.lam.create_function(**create_args(
            f"arn:aws:lambda:us-east-1:{ACCOUNT_ID}:function:pub", Publish=True,
            Tags={"team": "a"}, Environment={"Variables": {"MODE": "x"}}))
        self.assertEqual(created["Version"], "1")
        self.assertEqual(created["FunctionName"], "pub")
        self.assertEqual(created["FunctionArn"], f"arn:aws:lambda:us-east-1:{ACCOUNT_ID}:function:pub:1")
        got = self.lam.get_function(FunctionName="pub")
        self.assertEqual(got["Tags"], {"team": "a"})
        self.assertEqual(got["Configuration"]["Environment"], {"Variables": {"MODE": "x"}})
        self.assertEqual(self.lam.get_function_configuration(FunctionName="pub", Qualifier="1")
                         ["Version"], "1")
        waiter_config = {"Delay": 1, "MaxAttempts": 1}
        self.lam.get_waiter("function_exists").wait(FunctionName="pub", WaiterConfig=waiter_config)
        self.lam.get_waiter("function_active_v2").wait(FunctionName="pub",
                                                       WaiterConfig=waiter_config)

        for name in ("page-a", "page-b"):
            self.lam.create_function(**create_args(name))
        every = sorted(f["FunctionName"] for f in self.lam.list_functions()["Functions"])
        paged = [f["FunctionName"] for page in self.lam.get_paginator("list_functions").paginate(
            PaginationConfig={"PageSize": 1}) for f in page["Functions"]]
        self.assertEqual(sorted(paged), every)
        first = self.lam.get_paginator("list_functions").paginate(
            PaginationConfig={"MaxItems": 1}).build_full_result()
        names = [f["FunctionName"] for f in first["Functions"]]
        if "NextToken" in first:
            rest = self.lam.get_paginator("list_functions").paginate(
                PaginationConfig={"StartingToken": first["NextToken"]}).build_full_result()
            names += [f["FunctionName"] for f in rest["Functions"]]
        self.assertEqual(sorted(names), every)
        one = self.lam.list_functions(MaxItems=1)
        self.assertEqual([f["FunctionName"] for f in one["Functions"]], every[:1])
        self.assertEqual([f["FunctionName"] for f in self.lam.list_functions(
            Marker=one["NextMarker"])["Functions"]], every[1:])
        self.assertEqual(self.server.client("lambda", region=REGIONS[1])
                         .list_functions()["Functions"], [])

    def test_bad_input_stores_nothing(self):
        self.lam.create_function(**create_args("taken"))
        before = code_dirs(self.server)
        unpadded = base64.b64encode(archive()).decode().rstrip("=")
        valid = {"FunctionName": "bad", "Runtime": "python3.12", "Handler": "app.handler",
                 "Role": ROLE, "Code": {"ZipFile": base64.b64encode(archive()).decode()}}

        def body(**changes):
            value = dict(valid)
            for key, member in changes.items():
                if member is None:
                    value.pop(key, None)
                else:
                    value[key] = member
            return json.dumps(value).encode()

        def boto(**changes):
            return lambda: self.lam.create_function(**dict(create_args("bad"), **changes))

        role_pattern = (" at 'role' failed to satisfy constraint: Member must satisfy regular "
                        "expression pattern: arn:(aws[a-zA-Z-]*)?:iam::\\d{12}:role/?"
                        "[a-zA-Z_0-9+=,.@\\-_/]+")
        unzip = ("Could not unzip uploaded file. Please check your file, then try to upload "
                 "again.")
        env_error = ("1 validation error detected: Value at 'environment.variables' failed to "
                     "satisfy constraint: Map keys must satisfy constraint: [Member must satisfy "
                     "regular expression pattern: [a-zA-Z]([a-zA-Z0-9_])+]")
        missing_image = f"{ACCOUNT_ID}.dkr.ecr.us-east-1.amazonaws.com/absent:1"
        cases = [
            (boto(FunctionName="taken"), (409, "ResourceConflictException",
                                          "Function already exist: taken")),
            (boto(Role=f"arn:aws:iam::{ACCOUNT_ID}:user/x"),
             (400, "ValidationException", "1 validation error detected: Value "
              f"'arn:aws:iam::{ACCOUNT_ID}:user/x'" + role_pattern)),
            (boto(Runtime="nope"), (400, "InvalidParameterValueException",
                                    "The runtime parameter of nope is not supported by this "
                                    "installation. Configured runtimes: [python3.11, python3.12]")),
            (boto(Code={"ZipFile": b""}), (400, "InvalidParameterValueException", unzip)),
            (boto(Code={"ZipFile": archive({})}), (400, "InvalidParameterValueException", unzip)),
            (boto(Environment={"Variables": {"A=B": "x"}}),
             (400, "ValidationException", env_error)),
            (boto(Tags={"aws:team": "a"}),
             (400, "InvalidParameterValueException",
              "Tag keys cannot start with the reserved prefix aws:")),
            (boto(Tags={f"k{n}": "v" for n in range(51)}),
             (400, "InvalidParameterValueException",
              "Number of tags exceeds resource tag limit.")),
            (boto(FileSystemConfigs=[{"Arn": "arn:x", "LocalMountPath": "/mnt/x"}]),
             (400, "UnsupportedOperation",
              "Lambda EFS mounts require a configured filesystem runtime")),
            (boto(PackageType="Image", Code={"ImageUri": missing_image}, Runtime="python3.12"),
             (400, "InvalidParameterValueException",
              f"Source image {missing_image} does not exist. Provide a valid source image.")),
        ]
        for call, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(self.refusal(call), expected)

        raw = [
            (body(Handler=None), 400, "InvalidParameterValueException",
             "Runtime and Handler are mandatory parameters for functions created with "
             "deployment packages."),
            (b"[1]", 400, "InvalidRequestContentException",
             "Could not parse request body into json"),
            (body(Timeout=3.0), 400, "InvalidRequestContentException",
             "Could not parse request body into json: Timeout must be a whole number"),
            (body(Role=None), 400, "ValidationException",
             "1 validation error detected: Value null at 'role' failed to satisfy constraint: "
             "Member must not be null"),
            (body(PackageType="zip"), 400, "ValidationException",
             "1 validation error detected: Value 'zip' at 'packageType' failed to satisfy "
             "constraint: Member must satisfy enum value set: [Image, Zip]"),
            (body(FileSystemConfigs=[{}]), 400, "UnsupportedOperation",
             "Lambda EFS mounts require a configured filesystem runtime"),
            (body(Code={"ZipFile": unpadded}), 400, "InvalidRequestContentException",
             "Could not parse request body into json: ZipFile is not valid base64"),
            (body(Code={"ZipFile": base64.b64encode(archive({"big": "x" * 262144001}))
                        .decode()}), 400, "InvalidParameterValueException",
             "Unzipped size must be smaller than 262144000 bytes"),
            (b" " * 69905068, 413, "RequestEntityTooLargeException",
             "Request must be smaller than 69905067 bytes for the CreateFunction operation"),
        ]
        for payload, status, code, message in raw:
            reply_status, reply = self.signed("POST", "/2015-03-31/functions", payload)
            self.assertEqual((reply_status, reply and reply.get("Type"), reply and
                              reply.get("message")), (status, "User", message), code)
        for method, path in (("PATCH", "/2015-03-31/functions/f"),
                             ("GET", "/2015-3-31/functions")):
            self.assertEqual(self.signed(method, path),
                             (404, {"Message": f"Unknown operation {method} {path}",
                                    "message": f"Unknown operation {method} {path}",
                                    "Type": "User"}))
        self.assertEqual(code_dirs(self.server), before)
        self.assertEqual([f["FunctionName"] for f in self.lam.list_functions()["Functions"]
                          if f["FunctionName"] == "bad"], [])


class LambdaEnforcementTest(unittest.TestCase):
    def test_create_needs_pass_role(self):
        server = Server(config={"iam": iam_settings("all"), "lambda": {"runtimes": RUNTIMES}})
        self.addCleanup(server.close)
        server.start()
        iam = server.client("iam")
        iam.create_user(UserName="dev")
        key = iam.create_access_key(UserName="dev")["AccessKey"]
        create = {"Effect": "Allow", "Action": "lambda:CreateFunction", "Resource": "*"}
        iam.put_user_policy(UserName="dev", PolicyName="p", PolicyDocument=json.dumps(
            {"Version": "2012-10-17", "Statement": [create]}))
        lam = session().client(
            "lambda", region_name=REGIONS[0], endpoint_url=server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"])
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            lam.create_function(**create_args("guarded"))
        self.assertEqual(caught.exception.response["ResponseMetadata"]["HTTPStatusCode"], 403)
        self.assertEqual(code_dirs(server), [])
        iam.put_user_policy(UserName="dev", PolicyName="p", PolicyDocument=json.dumps(
            {"Version": "2012-10-17", "Statement": [create, {
                "Effect": "Allow", "Action": "iam:PassRole", "Resource": ROLE}]}))
        self.assertEqual(lam.create_function(**create_args("guarded"))["FunctionName"], "guarded")
        events = lookup_events(server.client("cloudtrail"), "CreateFunction")
        self.assertTrue(events)


    def test_code_from_s3_needs_the_callers_get_object(self):
        server = Server(config={"iam": iam_settings("all"), "lambda": {"runtimes": RUNTIMES}})
        self.addCleanup(server.close)
        server.start()
        s3 = server.client("s3")
        s3.create_bucket(Bucket="code")
        s3.put_object(Bucket="code", Key="fn/app.zip", Body=archive())
        s3_code = {"S3Bucket": "code", "S3Key": "fn/app.zip"}
        # The root reads any object; a missing one names S3's error.
        root = server.client("lambda")
        made = root.create_function(**create_args("from-s3", Code=s3_code))
        self.assertEqual(made["CodeSize"], len(archive()))
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            root.create_function(**create_args("missing", Code={"S3Bucket": "code", "S3Key": "nope"}))
        self.assertEqual(caught.exception.response["Error"]["Message"],
                         "Error occurred while GetObject. S3 Error Code: NoSuchKey.")

        iam = server.client("iam")
        iam.create_user(UserName="dev")
        key = iam.create_access_key(UserName="dev")["AccessKey"]
        allowed = [{"Effect": "Allow", "Action": ["lambda:CreateFunction", "iam:PassRole"],
                    "Resource": "*"}]

        def allow(statements):
            iam.put_user_policy(UserName="dev", PolicyName="p", PolicyDocument=json.dumps(
                {"Version": "2012-10-17", "Statement": statements}))

        allow(allowed)
        lam = session().client(
            "lambda", region_name=REGIONS[0], endpoint_url=server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"])
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            lam.create_function(**create_args("dev-fn", Code=s3_code))
        error = caught.exception.response
        self.assertEqual((error["ResponseMetadata"]["HTTPStatusCode"], error["Error"]["Code"],
                          error["Error"]["Message"]),
                         (400, "InvalidParameterValueException",
                          "Error occurred while GetObject. S3 Error Code: AccessDenied."))
        self.assertFalse([d for d in code_dirs(server) if "dev-fn" in d])
        allow(allowed + [{"Effect": "Allow", "Action": "s3:GetObject",
                          "Resource": "arn:aws:s3:::code/fn/*"}])
        self.assertEqual(lam.create_function(**create_args("dev-fn", Code=s3_code))["FunctionName"],
                         "dev-fn")


class LambdaRestartTest(unittest.TestCase):
    def test_restart_and_kill_leave_no_functions_and_no_code(self):
        server = Server(config={"lambda": {"runtimes": RUNTIMES}})
        self.addCleanup(server.close)
        server.start()
        server.client("lambda").create_function(**create_args("kept"))
        self.assertTrue(code_dirs(server))
        server.stop()
        server.start()
        self.assertEqual(server.client("lambda").list_functions()["Functions"], [])
        self.assertEqual(code_dirs(server), [])

        # A kill while creations are under way.
        lam = server.client("lambda")
        def create_many():
            for i in range(50):
                try:
                    lam.create_function(**create_args(f"f{i}"))
                except Exception:  # the server goes away mid-way
                    return
        worker = threading.Thread(target=create_many)
        worker.start()
        while not code_dirs(server):
            pass
        server.process.send_signal(signal.SIGKILL)
        server.process.wait()
        worker.join()
        server.start()
        self.assertEqual(server.client("lambda").list_functions()["Functions"], [])
        self.assertEqual(code_dirs(server), [])


if __name__ == "__main__":
    unittest.main()
