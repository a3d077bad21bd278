"""Lambda functions over their life, driven by the AWS CLI and boto3 against the stand-in
`docker` (tests/standins/docker.py): code and configuration updates, versions and aliases, the
resource policy, tags, and deletion with the retirement of containers."""
import io
import json
import os
import shutil
import tempfile
import threading
import unittest
import zipfile

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS
from test_lambda_invoke import CONFIG, ROLE, start_with_engine, wait_until
import warm_cli

ARN = f"arn:aws:lambda:us-east-1:{ACCOUNT_ID}:function:"


def archive(answer):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", "def handler(event, context):\n"
                             f"    return {{'code': {answer!r}, 'event': event}}\n")
    return out.getvalue()


class LifecycleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_with_engine(cls)
        cls.work = tempfile.mkdtemp(prefix="lambda-lifecycle-")
        for name in ("a", "b"):
            with open(os.path.join(cls.work, f"v-{name}.zip"), "wb") as out:
                out.write(archive(name))

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.engine.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def cli(self, *args):
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGIONS[0],
                   AWS_MAX_ATTEMPTS="1")
        done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, "--output", "json",
                             "lambda", *args], env=env, capture_output=True, text=True,
                            timeout=120, cwd=self.work)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout) if done.stdout.strip() else None

    def create(self, name, version="a"):
        return self.cli("create-function", "--function-name", name, "--runtime", "python3.11",
                        "--handler", "app.handler", "--role", ROLE, "--zip-file", f"fileb://v-{version}.zip")

    def invoke(self, name, qualifier=None):
        args = {"FunctionName": name, "Payload": b'{"n": 1}'}
        if qualifier:
            args["Qualifier"] = qualifier
        reply = self.lam.invoke(**args)
        return reply["ExecutedVersion"], json.load(reply["Payload"])["code"]

    def refusal(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        response = caught.exception.response
        return (response["ResponseMetadata"]["HTTPStatusCode"], response["Error"]["Code"],
                response["Error"]["Message"])

    def raw(self, method, path, body=b""):
        request = botocore.awsrequest.AWSRequest(method=method, url=self.server.endpoint + path, data=body)
        credentials = botocore.credentials.Credentials(self.server.access_key, self.server.secret_key)
        botocore.auth.SigV4Auth(credentials, "lambda", REGIONS[0]).add_auth(request)
        status, _, reply = self.server.request(method, path, body or None, dict(request.headers))
        return status, json.loads(reply) if reply else None

    def containers(self, name, version):
        return {record["name"] for record in
                self.engine.named(f"quoravin-lambda-us-east-1-{name}-{version}-").values()}

    def test_versions_aliases_updates_and_deletion(self):
        created = self.create("echo")
        self.assertEqual(self.cli("publish-version", "--function-name", "echo")["Version"], "1")
        self.assertEqual(self.cli("publish-version", "--function-name", "echo")["Version"], "1")

        self.cli("update-function-configuration", "--function-name", "echo", "--description", "x")
        self.lam.get_waiter("function_updated_v2").wait(
            FunctionName="echo", WaiterConfig={"Delay": 1, "MaxAttempts": 1})
        self.assertEqual(self.cli("publish-version", "--function-name", "echo")["Version"], "2")

        self.cli("create-alias", "--function-name", "echo", "--name", "live", "--function-version", "1")
        self.assertEqual(self.invoke("echo", "live"), ("1", "a"))
        self.assertEqual(self.invoke("echo"), ("$LATEST", "a"))
        latest_before = self.containers("echo", "latest")
        self.assertEqual(len(latest_before), 1)

        before = self.lam.get_function_configuration(FunctionName="echo")
        updated = self.cli("update-function-code", "--function-name", "echo", "--zip-file", "fileb://v-b.zip")
        self.assertNotEqual(updated["CodeSha256"], created["CodeSha256"])
        self.assertNotEqual(updated["RevisionId"], before["RevisionId"])
        for same in ("Description", "Role", "Timeout"):
            self.assertEqual(updated[same], before[same], same)
        self.assertEqual(updated["Description"], "x")
        self.assertEqual(self.invoke("echo"), ("$LATEST", "b"))
        latest_after = self.containers("echo", "latest")
        self.assertEqual(len(latest_after), 1)
        self.assertNotEqual(latest_after, latest_before, "the container was replaced")
        self.assertEqual(self.invoke("echo", "1"), ("1", "a"))
        self.assertEqual(self.invoke("echo", "live"), ("1", "a"))

        versions = self.cli("list-versions-by-function", "--function-name", "echo")["Versions"]
        self.assertEqual([v["Version"] for v in versions], ["$LATEST", "1", "2"])
        self.assertEqual(versions[0]["FunctionArn"], ARN + "echo:$LATEST")
        aliases = self.cli("list-aliases", "--function-name", "echo", "--function-version", "1")["Aliases"]
        self.assertEqual([(a["Name"], a["AliasArn"]) for a in aliases], [("live", ARN + "echo:live")])
        self.cli("create-alias", "--function-name", "echo", "--name", "edge", "--function-version", "$LATEST")
        for operation, key, expected in [("list_versions_by_function", "Versions", ["$LATEST", "1", "2"]),
                                         ("list_aliases", "Aliases", ["edge", "live"])]:
            pages = self.lam.get_paginator(operation).paginate(
                FunctionName="echo", PaginationConfig={"PageSize": 1})
            items = [item.get("Version", item.get("Name")) for page in pages for item in page[key]]
            self.assertEqual(items, expected)
        self.assertEqual(self.cli("get-function-configuration", "--function-name", "echo",
                                  "--qualifier", "live")["Version"], "1")

        # A version an alias names stays; without the alias it goes, and its container with it.
        self.assertEqual(self.refusal(lambda: self.lam.delete_function(FunctionName="echo", Qualifier="1")),
                         (409, "ResourceConflictException",
                          "Unable to delete version because the following aliases reference it: [live]"))
        self.assertEqual(len(self.containers("echo", "1")), 1)
        self.cli("delete-alias", "--function-name", "echo", "--name", "live")
        self.cli("delete-function", "--function-name", "echo", "--qualifier", "1")
        self.assertTrue(wait_until(lambda: not self.containers("echo", "1")), "version 1's container stays")
        self.assertEqual(self.invoke("echo"), ("$LATEST", "b"))

        self.cli("delete-function", "--function-name", "echo")
        self.assertEqual(self.refusal(lambda: self.lam.invoke(FunctionName="echo")),
                         (404, "ResourceNotFoundException", "Function not found: " + ARN + "echo"))
        self.assertTrue(wait_until(lambda: not self.engine.named("quoravin-lambda-us-east-1-echo-")),
                        self.engine.named("quoravin-lambda-us-east-1-echo-"))
        self.assertFalse(os.path.exists(os.path.join(self.server.data_dir, "lambda", "us-east-1", "echo")))
        self.create("echo")
        self.assertEqual(self.cli("publish-version", "--function-name", "echo")["Version"], "1")
        self.assertEqual(self.invoke("echo", "1"), ("1", "a"))

    def test_policy_and_tags(self):
        self.create("held")
        self.cli("publish-version", "--function-name", "held")
        self.cli("create-alias", "--function-name", "held", "--name", "live", "--function-version", "1")
        added = self.cli("add-permission", "--function-name", "held", "--statement-id", "s3",
                         "--action", "lambda:InvokeFunction", "--principal", "s3.amazonaws.com",
                         "--source-arn", "arn:aws:s3:::logs-*", "--source-account", ACCOUNT_ID)
        self.assertEqual(json.loads(added["Statement"])["Sid"], "s3")
        policy = self.cli("get-policy", "--function-name", "held")
        self.assertEqual(
            policy["Policy"],
            '{"Id":"default","Statement":[{"Action":"lambda:InvokeFunction","Condition":{"ArnLike":'
            '{"AWS:SourceArn":"arn:aws:s3:::logs-*"},"StringEquals":{"AWS:SourceAccount":"' + ACCOUNT_ID +
            '"}},"Effect":"Allow","Principal":{"Service":"s3.amazonaws.com"},"Resource":"' + ARN +
            'held","Sid":"s3"}],"Version":"2012-10-17"}')
        self.assertEqual(policy["RevisionId"],
                         self.lam.get_function_configuration(FunctionName="held")["RevisionId"])
        self.assertEqual(added["Statement"], json.dumps(json.loads(policy["Policy"])["Statement"][0],
                                                        separators=(",", ":")))
        self.assertEqual(self.refusal(lambda: self.lam.get_policy(FunctionName="held", Qualifier="live")),
                         (404, "ResourceNotFoundException", "The resource you requested does not exist."))
        self.cli("remove-permission", "--function-name", "held", "--statement-id", "s3")
        self.assertEqual(self.refusal(lambda: self.lam.get_policy(FunctionName="held")),
                         (404, "ResourceNotFoundException", "The resource you requested does not exist."))

        for resource in (ARN + "held", ARN + "held:live"):
            self.cli("tag-resource", "--resource", resource, "--tags", "team=blue,stage=" + resource[-4:])
        self.assertEqual(self.cli("list-tags", "--resource", ARN + "held")["Tags"],
                         {"team": "blue", "stage": "live"})
        self.assertEqual(self.cli("list-tags", "--resource", ARN + "held:live")["Tags"],
                         {"team": "blue", "stage": "live"})
        self.assertEqual(self.cli("get-function", "--function-name", "held", "--qualifier", "1")["Tags"],
                         {"team": "blue", "stage": "live"})
        self.cli("untag-resource", "--resource", ARN + "held:live", "--tag-keys", "stage", "missing")
        self.assertEqual(self.lam.list_tags(Resource=ARN + "held")["Tags"], {"team": "blue"})
        self.cli("untag-resource", "--resource", ARN + "held", "--tag-keys", "team")
        self.assertEqual(self.lam.list_tags(Resource=ARN + "held")["Tags"], {})
        self.assertNotIn("Tags", self.lam.get_function(FunctionName="held"))

    def test_creates_and_deletes_of_one_name_keep_the_code(self):
        faults, answered = [], []
        deletes_ended = threading.Event()

        def create_and_invoke(lam):
            try:
                revision = lam.create_function(
                    FunctionName="churn", Runtime="python3.11", Handler="app.handler", Role=ROLE,
                    Code={"ZipFile": archive("a")})["RevisionId"]
            except botocore.exceptions.ClientError:
                return
            try:
                reply = lam.invoke(FunctionName="churn", Payload=b"{}")
                body = reply["Payload"].read()
                if "FunctionError" not in reply and json.loads(body)["code"] == "a":
                    answered.append(revision)
                    return
                # Kept for the failure's message: what the live function answered.
                seen = f"{reply.get('FunctionError')}: {body[:300]!r}"
            except botocore.exceptions.ClientError as error:
                seen = str(error)
            # Deleted meanwhile is fine; the same function still there without its code is not.
            try:
                if lam.get_function(FunctionName="churn")["Configuration"]["RevisionId"] == revision:
                    faults.append((revision, seen))
            except botocore.exceptions.ClientError:
                pass

        def creator():
            # Three tries among the deletes, and one more once they ended: a function that is
            # there then is answered by its own creator, however slow the invokes between.
            lam = self.server.client("lambda", **CONFIG)
            tries = 0
            while True:
                after_deletes = deletes_ended.is_set()
                create_and_invoke(lam)
                tries += 1
                if tries >= 3 and after_deletes:
                    return

        def deleter():
            lam = self.server.client("lambda", **CONFIG)
            try:
                for _ in range(4):
                    try:
                        lam.delete_function(FunctionName="churn")
                    except botocore.exceptions.ClientError:
                        pass
            finally:
                deletes_ended.set()

        threads = [threading.Thread(target=creator) for _ in range(2)] + [threading.Thread(target=deleter)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(faults, [])
        self.assertTrue(answered, "no creation was invoked")

    def test_bad_input_changes_nothing(self):
        self.create("kept")
        self.cli("publish-version", "--function-name", "kept")
        self.cli("create-alias", "--function-name", "kept", "--name", "live", "--function-version", "1")
        self.cli("add-permission", "--function-name", "kept", "--statement-id", "one",
                 "--action", "lambda:InvokeFunction", "--principal", "*")

        def state():
            function = self.lam.get_function(FunctionName="kept")
            function.pop("ResponseMetadata")
            policy = self.lam.get_policy(FunctionName="kept")
            policy.pop("ResponseMetadata")
            return function, policy, self.lam.list_aliases(FunctionName="kept")["Aliases"]

        before = state()
        refusals = [
            (lambda: self.lam.delete_function(FunctionName="kept", Qualifier="$LATEST"),
             (400, "InvalidParameterValueException",
              "$LATEST version cannot be deleted without deleting the function.")),
            (lambda: self.lam.delete_function(FunctionName="kept", Qualifier="live"),
             (400, "InvalidParameterValueException",
              "Deletion of aliases is not supported by DeleteFunction; use DeleteAlias for live.")),
            (lambda: self.lam.create_alias(FunctionName="kept", Name="123", FunctionVersion="1"),
             (400, "ValidationException",
              "1 validation error detected: Value '123' at 'name' failed to satisfy constraint: Member "
              "must satisfy regular expression pattern: (?!^[0-9]+$)([a-zA-Z0-9-_]+)")),
            (lambda: self.lam.create_alias(FunctionName="kept", Name="nine", FunctionVersion="9"),
             (404, "ResourceNotFoundException", "Function not found: " + ARN + "kept:9")),
            (lambda: self.lam.create_alias(FunctionName="kept", Name="live", FunctionVersion="1"),
             (409, "ResourceConflictException", "Alias already exists: " + ARN + "kept:live")),
            (lambda: self.lam.update_alias(FunctionName="kept", Name="live", FunctionVersion="1"),
             (404, "UnknownOperationException",
              "Unknown operation PUT /2015-03-31/functions/kept/aliases/live")),
            (lambda: self.lam.update_function_code(FunctionName="kept", ImageUri="repo/x:1"),
             (400, "InvalidParameterValueException",
              "Please don't provide ImageUri when updating a function with packageType Zip.")),
            (lambda: self.lam.add_permission(FunctionName="kept", StatementId="one", Principal="*",
                                             Action="lambda:InvokeFunction"),
             (409, "ResourceConflictException",
              "The statement id (one) provided already exists. Please provide a new statement id, or "
              "remove the existing statement.")),
            (lambda: self.lam.remove_permission(FunctionName="kept", StatementId="x"),
             (404, "ResourceNotFoundException", "Statement x is not found in resource policy.")),
            (lambda: self.lam.update_function_configuration(FunctionName="kept", Timeout=901),
             (400, "ValidationException",
              "1 validation error detected: Value '901' at 'timeout' failed to satisfy constraint: "
              "Member must have value between 1 and 900")),
        ]
        for call, expected in refusals:
            self.assertEqual(self.refusal(call), expected)
        self.assertEqual(self.raw("PUT", "/2015-03-31/functions/kept/aliases/live", b"{}"),
                         (404, {"Message": "Unknown operation PUT /2015-03-31/functions/kept/aliases/live",
                                "message": "Unknown operation PUT /2015-03-31/functions/kept/aliases/live",
                                "Type": "User"}))
        status, body = self.raw("DELETE", "/2015-03-31/functions/kept/versions/1")
        self.assertEqual(status, 404)
        status, body = self.raw("PUT", "/2015-03-31/functions/kept/code",
                                json.dumps({"ZipFile": "UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==",
                                            "Publish": "yes"}).encode())
        self.assertEqual((status, body["Message"]),
                         (400, "Could not parse request body into json: Publish must be a boolean"))
        status, body = self.raw("PUT", "/2015-03-31/functions/kept/code", b" " * 69905068)
        self.assertEqual((status, body["Message"]),
                         (413, "Request must be smaller than 69905067 bytes for the UpdateFunctionCode "
                               "operation"))
        self.assertEqual(state(), before)


if __name__ == "__main__":
    unittest.main()
