"""Calls to deployed API Gateway stages in the path form, set up with the AWS CLI and boto3 and
made by unsigned curl and urllib: resources matched literal before variable, HEAD served only by
a HEAD or ANY method (never by GET, so that a HEAD is decided as the method it runs),
MOCK and S3 integrations through their integration responses, the data plane's refusals (a
payload past 10 MiB among them), and
under enforcement "all" signed calls decided as execute-api:Invoke and S3 reads judged as the
integration's role (or, without one, as an unsigned caller), roles handed on only with
iam:PassRole, and the REST API's resource policy deciding signed and unsigned calls."""
import json
import os
import socket
import subprocess
import tempfile
import unittest

import boto3
import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

from harness import REGIONS, ServerTestCase, error_of, poll, read_reply
from iam_cli import aws_cli
from test_authorization import iam_settings

NOT_FOUND = {"message": "Not Found"}
FORBIDDEN = {"message": "Forbidden"}
NO_TOKEN = {"message": "Missing Authentication Token"}
FAILED = {"message": "Internal server error"}
TRUST = json.dumps({"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Principal": {"Service": "apigateway.amazonaws.com"},
    "Action": "sts:AssumeRole"}]})


class ApiGatewayInvokeTest(ServerTestCase):
    server_config = {"iam": iam_settings("all")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.gateway = cls.server.client("apigateway")
        cls.account = cls.server.client("sts").get_caller_identity()["Account"]
        cls.s3 = cls.server.client("s3")
        cls.s3.create_bucket(Bucket="site")
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "a.txt"), "wb") as out:
                out.write(b"hello, stage\n")
            cls.cli("s3api", "put-object", "--bucket", "site", "--key", "docs/a.txt",
                    "--content-type", "text/plain", "--body", "a.txt", cwd=folder)
        # Anyone may read "docs/"; "private/" only those whose policies say so.
        cls.s3.put_bucket_policy(Bucket="site", Policy=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
                "Resource": "arn:aws:s3:::site/docs/*"}]}))
        cls.s3.put_object(Bucket="site", Key="private/b.txt", Body=b"private\n",
                          ContentType="text/plain")
        cls.pets = cls.pets_api()

    @classmethod
    def cli(cls, *arguments, cwd=None):
        return aws_cli(cls.server.endpoint, cls.server.access_key, cls.server.secret_key,
                       *arguments, cwd=cwd)

    # -- set-up ----------------------------------------------------------------------------

    @classmethod
    def resource(cls, api, path):
        """The identifier of the resource at `path`, made part by part below the root."""
        items = {r["path"]: r["id"] for r in cls.gateway.get_resources(restApiId=api)["items"]}
        parent = items["/"]
        built = ""
        for part in path.strip("/").split("/"):
            built += "/" + part
            if built not in items:
                items[built] = cls.gateway.create_resource(
                    restApiId=api, parentId=parent, pathPart=part)["id"]
            parent = items[built]
        return parent

    @classmethod
    def mock(cls, api, resource, method="GET", authorization="NONE", headers=None):
        """A MOCK method whose default integration response answers 200 with `headers`
        (name to source) mapped; the method declares 200 and those headers."""
        call = {"restApiId": api, "resourceId": resource, "httpMethod": method}
        headers = headers or {}
        cls.gateway.put_method(**call, authorizationType=authorization)
        cls.gateway.put_method_response(**call, statusCode="200", responseParameters={
            f"method.response.header.{name}": False for name in headers})
        cls.gateway.put_integration(**call, type="MOCK")
        cls.gateway.put_integration_response(**call, statusCode="200", responseParameters={
            f"method.response.header.{name}": source for name, source in headers.items()})
        return call

    @classmethod
    def s3_method(cls, api, path, uri, credentials=None, method="GET"):
        """`method` on `path` reading `uri` from S3, set up with the CLI: method responses 200
        (with Content-Type), 403, 404 and 500; integration responses 200 as the default with the
        object's Content-Type, 403, 404 and 5xx by pattern."""
        resource = cls.resource(api, path)
        common = ["--rest-api-id", api, "--resource-id", resource, "--http-method", method]
        cls.cli("apigateway", "put-method", *common, "--authorization-type", "NONE")
        variables = [part[1:-1].rstrip("+") for part in path.split("/") if part.startswith("{")]
        integration = ["apigateway", "put-integration", *common, "--type", "AWS",
                       "--integration-http-method", "GET", "--uri", uri]
        if variables:
            integration += ["--request-parameters", ",".join(
                f"integration.request.path.{v}=method.request.path.{v}" for v in variables)]
        if credentials:
            integration += ["--credentials", credentials]
        cls.cli(*integration)
        cls.cli("apigateway", "put-method-response", *common, "--status-code", "200",
                "--response-parameters", "method.response.header.Content-Type=true")
        for status in ("403", "404", "500"):
            cls.cli("apigateway", "put-method-response", *common, "--status-code", status)
        cls.cli("apigateway", "put-integration-response", *common, "--status-code", "200",
                "--response-parameters", json.dumps({
                    "method.response.header.Content-Type":
                        "integration.response.header.Content-Type"}))
        for status, pattern in (("403", "403"), ("404", "404"), ("500", r"5\d\d")):
            cls.cli("apigateway", "put-integration-response", *common, "--status-code", status,
                    "--selection-pattern", pattern)

    @classmethod
    def open_but(cls, name, *denied):
        """A new REST API whose policy lets anyone invoke it but on the `denied` resources."""
        return cls.gateway.create_rest_api(name=name, policy=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Principal": "*", "Action": "execute-api:Invoke",
                 "Resource": "execute-api:/*"},
                {"Effect": "Deny", "Principal": "*", "Action": "execute-api:Invoke",
                 "Resource": list(denied)}]}))["id"]

    @classmethod
    def deploy(cls, api, stage="beta"):
        cls.gateway.create_deployment(restApiId=api, stageName=stage)

    @classmethod
    def pets_api(cls):
        api = cls.gateway.create_rest_api(name="pets")["id"]
        cls.mock(api, cls.resource(api, "/pets"))
        # The {petId} method tells itself apart by a header.
        cls.mock(api, cls.resource(api, "/pets/{petId}"), headers={"X-Pet": "'one'"})
        cls.mock(api, cls.resource(api, "/private"), authorization="AWS_IAM")
        cls.s3_method(api, "/files/{key+}", "arn:aws:apigateway:us-east-1:s3:path/site/{key}")
        cls.s3_method(api, "/files/{key+}", "arn:aws:apigateway:us-east-1:s3:path/site/{key}",
                      method="HEAD")
        cls.s3_method(api, "/tenants/{tenant}",
                      "arn:aws:apigateway:us-east-1:s3:path/{tenant}-data/docs/a.txt")
        cls.deploy(api)
        return api

    # -- calls -----------------------------------------------------------------------------

    def call(self, api, path, method="GET", stage="beta", headers=None):
        """(status, lower-case headers, body) of an unsigned call to the stage."""
        return self.server.request(method, f"/restapis/{api}/{stage}/_user_request_{path}",
                                   headers=headers)

    def refusal(self, api, path, method="GET", stage="beta"):
        status, headers, body = self.call(api, path, method, stage)
        self.assertEqual(headers.get("content-type"), "application/json")
        return status, json.loads(body)

    def curl(self, *arguments):
        """curl's output (headers included with -i or -I) for the stage's URL, unsigned."""
        done = subprocess.run(["curl", "-s", "--max-time", "20", *arguments],
                              capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode("utf-8", "replace")

    def url(self, api, path, stage="beta"):
        return f"{self.server.endpoint}/restapis/{api}/{stage}/_user_request_{path}"

    # -- (a) MOCK methods ------------------------------------------------------------------

    def test_mock_methods_by_curl(self):
        head, _, body = self.curl("-i", self.url(self.pets, "/pets")).partition("\r\n\r\n")
        self.assertTrue(head.startswith("HTTP/1.1 200"), head)
        self.assertIn("content-type: application/json", head.lower())
        self.assertEqual(body, "")
        status, headers, body = self.call(self.pets, "/pets/7")
        self.assertEqual((status, headers.get("x-pet"), body), (200, "one", b""))
        # HEAD has no GET to fall back to: /pets/{petId} has no HEAD (or ANY) method.
        status, headers, body = self.call(self.pets, "/pets/7", method="HEAD")
        self.assertEqual((status, headers.get("x-pet"), body), (403, None, b""))
        self.assertEqual(self.refusal(self.pets, "/pets", method="POST"), (403, NO_TOKEN))

    # -- (a) S3 integrations ---------------------------------------------------------------

    def test_s3_object_through_the_stage(self):
        status, headers, body = self.call(self.pets, "/files/docs/a.txt")
        self.assertEqual((status, headers.get("content-type"), body),
                         (200, "text/plain", b"hello, stage\n"))
        status, headers, body = self.call(self.pets, "/files/docs/missing.txt")
        self.assertEqual(status, 404)
        self.assertIn(b"<Code>NoSuchKey</Code>", body)
        head = self.curl("-I", self.url(self.pets, "/files/docs/a.txt"))
        lengths = [line for line in head.split("\r\n")
                   if line.lower().startswith("content-length:")]
        self.assertEqual(lengths, ["content-length: 13"], head)
        self.assertTrue(head.startswith("HTTP/1.1 200"), head)
        self.assertTrue(head.endswith("\r\n\r\n"), head)

    def test_a_plain_parameter_holding_a_slash_reads_nothing(self):
        self.s3.create_bucket(Bucket="evil")
        self.s3.put_object(Bucket="evil", Key="x-data/docs/a.txt", Body=b"secret")
        status, _, body = self.call(self.pets, "/tenants/evil%2Fx")
        self.assertEqual((status, json.loads(body)), (500, FAILED))

    # -- (c) refusals ----------------------------------------------------------------------

    def test_refusals(self):
        self.assertEqual(self.refusal("0000000000", "/pets"), (404, NOT_FOUND))
        self.assertEqual(self.refusal(self.pets, "/pets", stage="gamma"), (403, FORBIDDEN))
        self.assertEqual(self.refusal(self.pets, "/cats"), (403, NO_TOKEN))
        self.assertEqual(self.refusal(self.pets, "/private"), (403, FORBIDDEN))

    def put(self, path, size, host=None, key=None):
        """(status, body) of a PUT declaring `size` bytes, signed with `key` when one is given:
        the body is sent only when it is within the quota (a refusal answers before it)."""
        host = host or f"127.0.0.1:{self.server.port}"
        body = b"x" * size
        headers = {"Host": host}
        if key:
            request = botocore.awsrequest.AWSRequest(
                method="PUT", url=f"http://{host}{path}", headers=headers, data=body)
            botocore.auth.SigV4Auth(botocore.credentials.Credentials(
                key["AccessKeyId"], key["SecretAccessKey"]), "execute-api",
                REGIONS[0]).add_auth(request)
            headers = dict(request.headers)
        lines = [f"PUT {path} HTTP/1.1", f"Content-Length: {size}"]
        lines += [f"{name}: {value}" for name, value in headers.items()
                  if name.lower() != "content-length"]
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as sock:
            sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
            if size <= 10 * 1024 * 1024:
                sock.sendall(body)
            status, _, answer = read_reply(sock)
        return status, json.loads(answer)

    def test_a_payload_past_10_mib_is_refused_before_it_is_read(self):
        """The stage's quota, in the path form and on the API's own host, signed or not: at it
        the call reaches the stage (whose GET-only /pets has no PUT), past it 413 before the
        body is sent."""
        own_host = f"{self.pets}.execute-api.localhost:{self.server.port}"
        key = self.user_key("payload", "*")
        cases = [
            ("path form", f"/restapis/{self.pets}/beta/_user_request_/pets", None, None),
            ("own host", "/beta/pets", own_host, None),
            ("own host signed", "/beta/pets", own_host, key),
        ]
        for label, path, host, signer in cases:
            for size, expected in ((10 * 1024 * 1024, (403, NO_TOKEN)),
                                   (10 * 1024 * 1024 + 1, (413, {"message": "Request Too Long"}))):
                with self.subTest(label, size=size):
                    self.assertEqual(self.put(path, size, host, signer), expected)

    def test_disabled_execute_api_endpoint(self):
        api = self.gateway.create_rest_api(name="closed")["id"]
        self.mock(api, self.resource(api, "/open"))
        self.deploy(api)
        self.assertEqual(self.call(api, "/open")[0], 200)
        self.gateway.update_rest_api(restApiId=api, patchOperations=[
            {"op": "replace", "path": "/disableExecuteApiEndpoint", "value": "true"}])
        self.assertEqual(self.refusal(api, "/open"), (403, FORBIDDEN))

    def test_integrations_that_fail(self):
        # (A method without an integration cannot be deployed; the unit tables cover it.)
        api = self.gateway.create_rest_api(name="failing")["id"]
        for path, kind in (("/proxy", "AWS_PROXY"), ("/http", "HTTP_PROXY")):
            call = {"restApiId": api, "resourceId": self.resource(api, path),
                    "httpMethod": "GET"}
            self.gateway.put_method(**call, authorizationType="NONE")
            self.gateway.put_integration(**call, type=kind, integrationHttpMethod="POST",
                                         uri="http://127.0.0.1:9/")
        # 201 selected once its method response is gone.
        created = {"restApiId": api, "resourceId": self.resource(api, "/created"),
                   "httpMethod": "GET"}
        self.gateway.put_method(**created, authorizationType="NONE")
        self.gateway.put_method_response(**created, statusCode="201")
        self.gateway.put_integration(**created, type="MOCK")
        self.gateway.put_integration_response(**created, statusCode="201")
        self.gateway.delete_method_response(**created, statusCode="201")
        self.deploy(api)
        self.assertEqual(self.refusal(api, "/created"), (500, FAILED))
        for path in ("/proxy", "/http"):
            before = self.server.output().count("unsupported integration")
            self.assertEqual(self.refusal(api, path), (500, FAILED))
            # The warning reaches the server's output after the reply does.
            warnings = poll(lambda: self.server.output().count("unsupported integration") - before)
            self.assertEqual(warnings, 1)

    def test_a_mapped_header_with_a_carriage_return_is_left_out(self):
        api = self.gateway.create_rest_api(name="headers")["id"]
        self.mock(api, self.resource(api, "/h"), headers={"X-Bad": "'a\rb'", "X-Good": "'ok'"})
        self.deploy(api)
        status, headers, _ = self.call(api, "/h")
        self.assertEqual((status, headers.get("x-good"), "x-bad" in headers), (200, "ok", False))

    # -- under "all" -----------------------------------------------------------------------

    def user_key(self, name, resource, denied=()):
        """An access key of a new user allowed execute-api:Invoke on `resource` and denied it on
        each of `denied`."""
        iam = self.server.client("iam")
        iam.create_user(UserName=name)
        statements = [{"Effect": "Allow", "Action": "execute-api:Invoke", "Resource": resource}]
        if denied:
            statements.append(
                {"Effect": "Deny", "Action": "execute-api:Invoke", "Resource": list(denied)})
        iam.put_user_policy(UserName=name, PolicyName="invoke", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": statements}))
        return iam.create_access_key(UserName=name)["AccessKey"]

    def signed_call(self, key, api, path, stage="beta", method="GET"):
        url = self.url(api, path, stage)
        request = botocore.awsrequest.AWSRequest(method=method, url=url)
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(
            key["AccessKeyId"], key["SecretAccessKey"]), "execute-api",
            REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        return self.server.request(method, prepared.url[len(self.server.endpoint):],
                                   headers=dict(prepared.headers))

    def own_host_call(self, api, path, key=None, method="GET"):
        """(status, lower-case headers, body) of a call on the API's own host, "/{stage}{path}",
        signed with `key` when one is given."""
        headers = {"Host": f"{api}.execute-api.localhost:{self.server.port}"}
        if key:
            request = botocore.awsrequest.AWSRequest(
                method=method, url=f"http://{headers['Host']}{path}", headers=headers)
            botocore.auth.SigV4Auth(botocore.credentials.Credentials(
                key["AccessKeyId"], key["SecretAccessKey"]), "execute-api",
                REGIONS[0]).add_auth(request)
            headers = dict(request.prepare().headers)
        return self.server.request(method, path, headers=headers)

    def test_an_apis_own_host_serves_its_stages(self):
        status, headers, body = self.own_host_call(self.pets, "/beta/pets/7")
        self.assertEqual((status, headers.get("x-pet"), body), (200, "one", b""))
        self.assertEqual(self.own_host_call(self.pets.upper(), "/beta/pets/")[0], 200)
        for path, expected in (("/gamma/pets", FORBIDDEN), ("/", NO_TOKEN),
                               ("/beta/nothing", NO_TOKEN)):
            status, _, body = self.own_host_call(self.pets, path)
            self.assertEqual((status, json.loads(body)), (403, expected), path)
        self.assertEqual(self.own_host_call("nosuchapi1", "/beta/pets")[0], 404)
        # Decided as on the path form: the API's policy for unsigned calls, the caller's for
        # signed ones.
        api = self.open_but("own-host", "execute-api:/beta/GET/closed")
        for path in ("/open", "/closed"):
            self.mock(api, self.resource(api, path))
        self.deploy(api)
        arn = f"arn:aws:execute-api:{REGIONS[0]}:{self.account}:{api}/beta/GET"
        self.assertEqual(self.own_host_call(api, "/beta/open")[0], 200)
        status, _, body = self.own_host_call(api, "/beta/closed")
        self.assertEqual((status, json.loads(body)), (403, {"Message": (
            f"User: anonymous is not authorized to perform: execute-api:Invoke on resource: "
            f"{arn}/closed with an explicit deny")}))
        # An API without a policy: its AWS_IAM method takes only the callers allowed on it.
        pets = f"arn:aws:execute-api:{REGIONS[0]}:{self.account}:{self.pets}/beta/GET"
        allowed = self.user_key("own-host-invoker", f"{pets}/private")
        other = self.user_key("own-host-bystander", f"{pets}/pets")
        self.assertEqual(self.own_host_call(self.pets, "/beta/private", allowed)[0], 200)
        status, _, body = self.own_host_call(self.pets, "/beta/private", other)
        self.assertEqual((status, json.loads(body)["Message"]), (403, (
            f"User: arn:aws:iam::{self.account}:user/own-host-bystander is not authorized to "
            f"perform: execute-api:Invoke on resource: {pets}/private")))
        self.assertEqual(self.own_host_call(self.pets, "/beta/private")[0], 403)

    def test_signed_calls_are_decided_as_invoke(self):
        api = self.gateway.create_rest_api(name="signed")["id"]
        self.mock(api, self.resource(api, "/pets"), authorization="AWS_IAM")
        self.deploy(api)
        allowed = self.user_key(
            "invoker", f"arn:aws:execute-api:{REGIONS[0]}:{self.account}:{api}/beta/GET/pets")
        other = self.user_key(
            "bystander", f"arn:aws:execute-api:{REGIONS[0]}:{self.account}:{api}/beta/GET/cats")
        self.assertEqual(self.signed_call(allowed, api, "/pets")[0], 200)
        self.assertEqual(self.signed_call(other, api, "/pets")[0], 403)
        self.assertEqual(self.refusal(api, "/pets"), (403, FORBIDDEN))

    def narrow_user(self, name, passes=None):
        """boto3 clients (API Gateway, S3) of a new user allowed only apigateway:*, and
        iam:PassRole on the role `passes` when given."""
        iam = self.server.client("iam")
        iam.create_user(UserName=name)
        statements = [{"Effect": "Allow", "Action": "apigateway:*", "Resource": "*"}]
        if passes:
            statements.append({"Effect": "Allow", "Action": "iam:PassRole", "Resource": passes})
        iam.put_user_policy(UserName=name, PolicyName="p", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": statements}))
        key = iam.create_access_key(UserName=name)["AccessKey"]
        made = {}
        for service in ("apigateway", "s3"):
            made[service] = boto3.client(
                service, endpoint_url=self.server.endpoint, region_name=REGIONS[0],
                aws_access_key_id=key["AccessKeyId"],
                aws_secret_access_key=key["SecretAccessKey"],
                config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        return made["apigateway"], made["s3"]

    def signed_control(self, user, method, path, body):
        """(status, headers, body) of a control-plane call on `path` as sent, signed with a new
        access key of `user`."""
        key = self.server.client("iam").create_access_key(UserName=user)["AccessKey"]
        data = json.dumps(body).encode()
        request = botocore.awsrequest.AWSRequest(
            method=method, url=self.server.endpoint + path, data=data,
            headers={"Content-Type": "application/json"})
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(
            key["AccessKeyId"], key["SecretAccessKey"]), "apigateway",
            REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        return self.server.request(method, prepared.url[len(self.server.endpoint):], body=data,
                                   headers=dict(prepared.headers))

    def s3_integration(self, gateway, api, path, credentials=None):
        """GET on `path` (ending in "{key+}") reading site/{key} through `gateway`, answering the
        object with 200 and S3's refusals with their status; gives the method's call."""
        call = {"restApiId": api, "resourceId": self.resource(api, path), "httpMethod": "GET"}
        gateway.put_method(**call, authorizationType="NONE")
        extra = {"credentials": credentials} if credentials else {}
        gateway.put_integration(
            **call, type="AWS", integrationHttpMethod="GET",
            uri="arn:aws:apigateway:us-east-1:s3:path/site/{key}",
            requestParameters={"integration.request.path.key": "method.request.path.key"},
            **extra)
        for status, pattern in (("200", None), ("403", "403"), ("404", "404")):
            gateway.put_method_response(**call, statusCode=status)
            more = {"selectionPattern": pattern} if pattern else {}
            gateway.put_integration_response(**call, statusCode=status, **more)
        return call

    def test_an_integration_without_credentials_reads_only_what_anyone_may(self):
        gateway, s3 = self.narrow_user("builder")
        self.assertEqual(error_of(lambda: s3.get_object(Bucket="site", Key="private/b.txt"))[2],
                         403)
        api = gateway.create_rest_api(name="anonymous-reads")["id"]
        self.s3_integration(gateway, api, "/{key+}")
        gateway.create_deployment(restApiId=api, stageName="beta")
        self.assertEqual(self.call(api, "/docs/a.txt")[::2], (200, b"hello, stage\n"))
        status, _, body = self.call(api, "/private/b.txt")
        self.assertEqual(status, 403)
        self.assertIn(b"<Code>AccessDenied</Code>", body)

    def test_naming_credentials_needs_pass_role(self):
        iam = self.server.client("iam")
        role = iam.create_role(RoleName="private-reader",
                               AssumeRolePolicyDocument=TRUST)["Role"]["Arn"]
        iam.put_role_policy(RoleName="private-reader", PolicyName="read",
                            PolicyDocument=json.dumps({
                                "Version": "2012-10-17", "Statement": [{
                                    "Effect": "Allow", "Action": "s3:GetObject",
                                    "Resource": "arn:aws:s3:::site/private/*"}]}))
        gateway, _ = self.narrow_user("smuggler")
        api = gateway.create_rest_api(name="passed-roles")["id"]
        call = self.s3_integration(gateway, api, "/{key+}")
        refused = [
            lambda: gateway.put_integration(
                **call, type="AWS", integrationHttpMethod="GET", credentials=role,
                uri="arn:aws:apigateway:us-east-1:s3:path/site/private/b.txt"),
        ]
        # Every path at which a patch would store the role, however the route is spelled.
        for op, path in (("replace", "/credentials"), ("add", "/credentials"),
                         ("replace", "/credentials/")):
            operations = [{"op": op, "path": path, "value": role}]
            refused.append(lambda operations=operations: gateway.update_integration(
                **call, patchOperations=operations))
        for each in refused:
            code, _, status = error_of(each)
            self.assertEqual((code, status), ("AccessDeniedException", 403))
        status, headers, _ = self.signed_control(
            "smuggler", "PATCH",
            f"/restapis/{api}/resources/{call['resourceId']}/methods/GET/integratio%6E",
            {"patchOperations": [{"op": "replace", "path": "/credentials", "value": role}]})
        self.assertEqual((status, headers.get("x-amzn-errortype")),
                         (403, "AccessDeniedException"))
        self.assertNotIn("credentials", gateway.get_integration(**call))
        gateway.create_deployment(restApiId=api, stageName="beta")
        self.assertEqual(self.call(api, "/private/b.txt")[0], 403)

        # Allowed to pass the role, she may hand it on; the read is then the role's.
        passer, _ = self.narrow_user("passer", passes=role)
        api = passer.create_rest_api(name="passed-role")["id"]
        call = self.s3_integration(passer, api, "/{key+}")
        passer.update_integration(**call, patchOperations=[
            {"op": "replace", "path": "/credentials", "value": role}])
        status, _, body = self.signed_control(
            "passer", "PATCH",
            f"/restapis/{api}/resources/{call['resourceId']}/methods/GET/integratio%6E",
            {"patchOperations": [{"op": "replace", "path": "/credentials/", "value": role}]})
        self.assertEqual((status, json.loads(body).get("credentials")), (200, role))
        passer.create_deployment(restApiId=api, stageName="beta")
        self.assertEqual(self.call(api, "/private/b.txt")[::2], (200, b"private\n"))

    def test_the_resource_policy_decides_invoke(self):
        root = f"arn:aws:iam::{self.account}:root"
        policies = {
            # Open to all but /closed, which no one may call.
            "guarded": [
                {"Effect": "Allow", "Principal": "*", "Action": "execute-api:Invoke",
                 "Resource": "execute-api:/*"},
                {"Effect": "Deny", "Principal": "*", "Action": "execute-api:Invoke",
                 "Resource": "execute-api:/beta/GET/closed"}],
            # Only the account's callers: no anonymous one.
            "account-only": [
                {"Effect": "Allow", "Principal": {"AWS": root}, "Action": "execute-api:Invoke",
                 "Resource": "execute-api:/*"}],
        }
        apis = {}
        for name, statements in policies.items():
            apis[name] = self.gateway.create_rest_api(name=name, policy=json.dumps({
                "Version": "2012-10-17", "Statement": statements}))["id"]
            for path in ("/open", "/closed"):
                self.mock(apis[name], self.resource(apis[name], path))
            self.deploy(apis[name])
        root_key = {"AccessKeyId": self.server.access_key,
                    "SecretAccessKey": self.server.secret_key}
        invoker = self.user_key("policy-invoker", "*")

        def denial(api, path, explicit, caller="anonymous"):
            arn = f"arn:aws:execute-api:{REGIONS[0]}:{self.account}:{api}/beta/GET{path}"
            text = (f"User: {caller} is not authorized to perform: execute-api:Invoke on "
                    f"resource: {arn}")
            return {"Message": text + (" with an explicit deny" if explicit else "")}

        guarded, only = apis["guarded"], apis["account-only"]
        self.assertEqual(self.call(guarded, "/open")[0], 200)
        status, headers, body = self.call(guarded, "/closed")
        self.assertEqual((status, headers.get("x-amzn-errortype"), json.loads(body)),
                         (403, "AccessDeniedException", denial(guarded, "/closed", True)))
        status, _, body = self.call(only, "/open")
        self.assertEqual((status, json.loads(body)), (403, denial(only, "/open", False)))
        # Signed calls: the policy's Deny holds for the root too.
        callers = ((root_key, root),
                   (invoker, f"arn:aws:iam::{self.account}:user/policy-invoker"))
        for key, caller in callers:
            self.assertEqual(self.signed_call(key, guarded, "/open")[0], 200)
            status, headers, body = self.signed_call(key, guarded, "/closed")
            self.assertEqual((status, headers.get("x-amzn-errortype"), json.loads(body)),
                             (403, "AccessDeniedException",
                              denial(guarded, "/closed", False, caller)))
            self.assertEqual(self.signed_call(key, only, "/open")[0], 200)
        # An API without a policy stays open to unsigned calls.
        self.assertEqual(self.call(self.pets, "/pets")[0], 200)
        code, _, status = error_of(lambda: self.gateway.create_rest_api(
            name="bad", policy="{not a policy"))
        self.assertEqual((code, status), ("BadRequestException", 400))

    def test_invoke_is_decided_on_the_path_that_selects_the_method(self):
        # /admin and what lies below it are denied: by the API's policy to everyone, and on an
        # API without a policy by a caller's own policy.
        def admin(api):
            return [f"arn:aws:execute-api:{REGIONS[0]}:{self.account}:{api}/beta/GET/admin",
                    f"arn:aws:execute-api:{REGIONS[0]}:{self.account}:{api}/beta/GET/admin/*"]

        guarded = self.gateway.create_rest_api(name="admin-guarded", policy=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Principal": "*", "Action": "execute-api:Invoke",
                 "Resource": "execute-api:/*"},
                {"Effect": "Deny", "Principal": "*", "Action": "execute-api:Invoke",
                 "Resource": ["execute-api:/beta/GET/admin", "execute-api:/beta/GET/admin/*"]}]}))["id"]
        plain = self.gateway.create_rest_api(name="admin-plain")["id"]
        for api in (guarded, plain):
            for path in ("/open", "/admin", "/admin/{item}"):
                self.mock(api, self.resource(api, path))
            self.deploy(api)
        invoker = self.user_key("admin-invoker", "*")
        denied = self.user_key("admin-denied", "*", denied=admin(plain))
        # Each spelling as (stage, path within it), and whether it reaches /admin.
        spellings = [("beta", "/admin"), ("beta", "/%61dmin"), ("beta", "/adm%69n"),
                     ("beta", "//admin"), ("beta", "/admin/"), ("beta", "/admin/7"),
                     ("beta", "/%61dmin/7"), ("b%65ta", "/admin"), ("beta", "/open"),
                     ("beta", "/%6Fpen")]
        for stage, path in spellings:
            with self.subTest(stage=stage, path=path):
                expected = 200 if "pen" in path else 403
                self.assertEqual(self.call(guarded, path, stage=stage)[0], expected)
                self.assertEqual(self.signed_call(invoker, guarded, path, stage)[0], expected)
                self.assertEqual(self.signed_call(denied, plain, path, stage)[0], expected)
                # The caller without a Deny of her own reaches every method of the plain API.
                self.assertEqual(self.signed_call(invoker, plain, path, stage)[0], 200)

    def test_a_head_is_decided_as_the_method_it_runs(self):
        # GET /admin is denied: by the API's policy to everyone, and on an API without a policy
        # by ivy's own. A HEAD must not run that GET while being decided as HEAD.
        def admin(api):
            return f"arn:aws:execute-api:{REGIONS[0]}:{self.account}:{api}/beta/GET/admin"

        guarded = self.open_but("head-guarded", "execute-api:/beta/GET/admin")
        plain = self.gateway.create_rest_api(name="head-plain")["id"]
        for api in (guarded, plain):
            self.mock(api, self.resource(api, "/admin"), headers={"X-Admin": "'yes'"})
            # HEAD is served by a HEAD method, or by ANY.
            self.mock(api, self.resource(api, "/both"), headers={"X-Get": "'get'"})
            self.mock(api, self.resource(api, "/both"), method="HEAD",
                      headers={"X-Head": "'head'"})
            self.mock(api, self.resource(api, "/any"), method="ANY", headers={"X-Any": "'any'"})
            self.deploy(api)
        ivy = self.user_key("ivy", "*", denied=[admin(plain)])
        calls = {
            "outsider, path form": lambda api, path, method: self.call(api, path, method),
            "outsider, own host": lambda api, path, method: self.own_host_call(
                api, "/beta" + path, method=method),
            "ivy, path form": lambda api, path, method: self.signed_call(
                ivy, api, path, method=method),
            "ivy, own host": lambda api, path, method: self.own_host_call(
                api, "/beta" + path, ivy, method=method),
        }
        for name, call in calls.items():
            api = plain if name.startswith("ivy") else guarded
            for method, path, expected in (
                    ("GET", "/admin", (403, None)), ("HEAD", "/admin", (403, None)),
                    ("HEAD", "/both", (200, "x-head")), ("GET", "/both", (200, "x-get")),
                    ("HEAD", "/any", (200, "x-any"))):
                with self.subTest(caller=name, method=method, path=path):
                    status, headers, body = call(api, path, method)
                    shown = [h for h in ("x-admin", "x-get", "x-head", "x-any") if h in headers]
                    self.assertEqual((status, shown[0] if shown else None), expected)
                    if method == "HEAD":
                        self.assertEqual(body, b"")

    def test_s3_reads_act_as_the_integration_role(self):
        iam = self.server.client("iam")
        roles = {}
        for name, allowed in (("no-reader", False), ("reader", True)):
            roles[name] = iam.create_role(RoleName=name,
                                          AssumeRolePolicyDocument=TRUST)["Role"]["Arn"]
            if allowed:
                iam.put_role_policy(RoleName=name, PolicyName="read", PolicyDocument=json.dumps({
                    "Version": "2012-10-17", "Statement": [{
                        "Effect": "Allow", "Action": "s3:GetObject",
                        "Resource": "arn:aws:s3:::site/*"}]}))
        api = self.gateway.create_rest_api(name="roles")["id"]
        for name, arn in roles.items():
            self.s3_method(api, f"/{name}/{{key+}}",
                           "arn:aws:apigateway:us-east-1:s3:path/site/{key}", credentials=arn)
        self.deploy(api)
        status, _, body = self.call(api, "/no-reader/docs/a.txt")
        self.assertEqual(status, 403)
        self.assertIn(b"<Code>AccessDenied</Code>", body)
        status, headers, body = self.call(api, "/reader/docs/a.txt")
        self.assertEqual((status, headers.get("content-type"), body),
                         (200, "text/plain", b"hello, stage\n"))


if __name__ == "__main__":
    unittest.main()
