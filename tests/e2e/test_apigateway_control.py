"""API Gateway's control plane through the AWS CLI and boto3: REST APIs with their defaults,
a resource tree with methods, method responses, integrations and integration responses,
patches, deployments with their stages, tags and the three paginators; bad input refused with
the record left as it was; signed calls decided as apigateway:{method} under enforcement "all";
nothing left after a restart."""
import json
import re
import unittest

import boto3
import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

from harness import REGIONS, ServerTestCase, assert_held, error_of, resident_bytes
from iam_cli import CliError, aws_cli
from test_authorization import iam_settings

ID = re.compile(r"^[0-9a-f]{10}$")
NOT_FOUND = "Invalid resource identifier specified"
BAD_TAG = ("BadRequestException", "Invalid tag: a key must be 1 to 128 characters and not begin "
           "with 'aws:', a value at most 256 characters", 400)
TOO_MANY_TAGS = ("BadRequestException", "Too many tags: a resource may have at most 50", 400)


def without_metadata(reply):
    """A boto3 reply without its ResponseMetadata, which differs on every call."""
    return {k: v for k, v in reply.items() if k != "ResponseMetadata"}


class ApiGatewayControlTest(ServerTestCase):
    server_config = {"iam": iam_settings("all")}

    def cli(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "apigateway", *arguments)

    def cli_error(self, *arguments):
        with self.assertRaises(CliError) as refused:
            self.cli(*arguments)
        return refused.exception.stderr

    def client(self):
        return self.server.client("apigateway")

    def signed(self, method, path, body=b"", query="", key=None):
        """(status, lower-case headers, body bytes) of one request signed for "apigateway" with
        `key` (an access key; none: the root's), its path and body sent as they are."""
        url = self.server.endpoint + path + ("?" + query if query else "")
        request = botocore.awsrequest.AWSRequest(method=method, url=url, data=body,
                                                 headers={"Content-Type": "application/json"})
        credentials = (botocore.credentials.Credentials(key["AccessKeyId"],
                                                        key["SecretAccessKey"]) if key else
                       botocore.credentials.Credentials(self.server.access_key,
                                                        self.server.secret_key))
        botocore.auth.SigV4Auth(credentials, "apigateway", REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        return self.server.request(method, prepared.url[len(self.server.endpoint):],
                                   body=body or None, headers=dict(prepared.headers))

    def refused(self, method, path, body=b"", query=""):
        """(status, x-amzn-ErrorType, message) of a refused signed request."""
        status, headers, reply = self.signed(method, path, body, query)
        return status, headers.get("x-amzn-errortype"), json.loads(reply)["message"]

    def api(self, name="demo"):
        return self.cli("create-rest-api", "--name", name)

    def tree(self):
        """A REST API with /pets/{petId} whose GET has a 200 response and a MOCK integration;
        (api id, pets id, petId id)."""
        api = self.api()["id"]
        root = self.client().get_resources(restApiId=api)["items"][0]["id"]
        pets = self.cli("create-resource", "--rest-api-id", api, "--parent-id", root,
                        "--path-part", "pets")["id"]
        pet = self.cli("create-resource", "--rest-api-id", api, "--parent-id", pets,
                       "--path-part", "{petId}")["id"]
        method = ("--rest-api-id", api, "--resource-id", pet, "--http-method", "GET")
        self.cli("put-method", *method, "--authorization-type", "NONE")
        self.cli("put-method-response", *method, "--status-code", "200")
        self.cli("put-integration", *method, "--type", "MOCK")
        self.cli("put-integration-response", *method, "--status-code", "200",
                 "--selection-pattern", "")
        return api, pets, pet

    def test_a_new_rest_api_has_its_defaults(self):
        made = self.api()
        self.assertRegex(made["id"], ID)
        self.assertRegex(made["rootResourceId"], ID)
        self.assertEqual((made["name"], made["apiKeySource"], made["endpointConfiguration"],
                          made["disableExecuteApiEndpoint"], made["tags"]),
                         ("demo", "HEADER", {"types": ["EDGE"]}, False, {}))
        self.assertIsInstance(made["createdDate"], (int, float))
        self.assertNotEqual(self.api()["id"], made["id"])
        got = self.client().get_rest_api(restApiId=made["id"])
        self.assertEqual(got["rootResourceId"], made["rootResourceId"])

    def test_a_tree_of_methods_and_integrations(self):
        api, pets, pet = self.tree()
        listed = {r["path"]: r for r in self.cli("get-resources", "--rest-api-id", api)["items"]}
        self.assertEqual(sorted(listed), ["/", "/pets", "/pets/{petId}"])
        self.assertEqual((listed["/pets"]["id"], listed["/pets/{petId}"]["parentId"]),
                         (pets, pets))
        self.assertNotIn("resourceMethods", listed["/pets"])
        get = listed["/pets/{petId}"]["resourceMethods"]["GET"]
        self.assertEqual((get["httpMethod"], get["authorizationType"], get["apiKeyRequired"]),
                         ("GET", "NONE", False))
        self.assertEqual(get["methodResponses"]["200"]["statusCode"], "200")
        integration = get["methodIntegration"]
        self.assertEqual((integration["type"], integration["timeoutInMillis"],
                          integration["connectionType"], integration["cacheNamespace"]),
                         ("MOCK", 29000, "INTERNET", pet))
        self.assertEqual(integration["integrationResponses"]["200"], {"statusCode": "200"})

    def test_patches_of_an_api_and_an_integration(self):
        api, _, pet = self.tree()
        patched = self.cli("update-rest-api", "--rest-api-id", api, "--patch-operations",
                           "op=replace,path=/description,value=hi")
        self.assertEqual(patched["description"], "hi")
        self.assertEqual(self.client().get_rest_api(restApiId=api)["description"], "hi")
        integration = self.cli("update-integration", "--rest-api-id", api, "--resource-id", pet,
                               "--http-method", "GET", "--patch-operations",
                               "op=replace,path=/timeoutInMillis,value=5000")
        self.assertEqual(integration["timeoutInMillis"], 5000)
        got = self.client().get_integration(restApiId=api, resourceId=pet, httpMethod="GET")
        self.assertEqual(got["timeoutInMillis"], 5000)

    def test_deployments_and_their_stages(self):
        api, _, _ = self.tree()
        deployment = self.cli("create-deployment", "--rest-api-id", api, "--stage-name", "beta")
        self.assertRegex(deployment["id"], ID)
        stages = self.cli("get-stages", "--rest-api-id", api)["item"]
        self.assertEqual([(s["stageName"], s["deploymentId"]) for s in stages],
                         [("beta", deployment["id"])])
        self.assertIn("Active stages point to this deployment", self.cli_error(
            "delete-deployment", "--rest-api-id", api, "--deployment-id", deployment["id"]))
        code, message, status = error_of(lambda: self.client().create_stage(
            restApiId=api, stageName="beta", deploymentId=deployment["id"]))
        self.assertEqual((code, message, status),
                         ("ConflictException", "Resource already exists", 409))
        self.assertEqual(len(self.client().get_deployments(restApiId=api)["items"]), 1)

    def test_tags_of_a_stage(self):
        api, _, _ = self.tree()
        self.cli("create-deployment", "--rest-api-id", api, "--stage-name", "beta")
        arn = f"arn:aws:apigateway:{REGIONS[0]}::/restapis/{api}/stages/beta"
        self.cli("tag-resource", "--resource-arn", arn, "--tags", "team=a")
        self.assertEqual(self.cli("get-tags", "--resource-arn", arn), {"tags": {"team": "a"}})
        untagged = self.client().untag_resource(resourceArn=arn, tagKeys=["team"])
        self.assertEqual(untagged["ResponseMetadata"]["HTTPStatusCode"], 202)
        self.assertEqual(self.client().get_tags(resourceArn=arn)["tags"], {})
        self.assertEqual(self.client().get_rest_api(restApiId=api)["tags"], {})

    def test_tags_are_held_to_the_cloud_limits(self):
        # Keys of 1 to 128 characters outside "aws:", values of at most 256; at most 50 on a
        # resource once merged; a refusal keeps nothing, at creation and TagResource alike.
        numbered = lambda count: {f"k{n:02}": "v" for n in range(count)}  # noqa: E731
        cases = [("50 tags", numbered(50), numbered(51), TOO_MANY_TAGS),
                 ("128-character keys", {"\u00e9" * 128: "v"}, {"\u00e9" * 129: "v"}, BAD_TAG),
                 ("non-empty keys", {"k": "v"}, {"": "v"}, BAD_TAG),
                 ("256-character values", {"k": "\u00e9" * 256}, {"k": "\u00e9" * 257}, BAD_TAG),
                 ("keys outside aws:", {"awsx:k": "aws:v"}, {"k": "v", "aws:k": "v"}, BAD_TAG)]
        client = self.client()
        for n, (label, kept, past, refused) in enumerate(cases):
            with self.subTest(label):
                api = client.create_rest_api(name=f"kept{n}", tags=kept)["id"]
                arn = f"arn:aws:apigateway:{REGIONS[0]}::/restapis/{api}"
                self.assertEqual(client.get_tags(resourceArn=arn)["tags"], kept)
                self.assertEqual(error_of(lambda: client.create_rest_api(name=f"refused{n}",
                                                                         tags=past)), refused)
                self.assertEqual(error_of(lambda: client.tag_resource(resourceArn=arn,
                                                                      tags=past)), refused)
                self.assertEqual(client.get_tags(resourceArn=arn)["tags"], kept)
        names = [item["name"] for item in client.get_rest_apis(limit=500)["items"]]
        self.assertEqual([name for name in names if name.startswith("refused")], [])
        # Replacing a held key adds no tag; a stage's tags are checked at its creation too.
        api = client.get_rest_apis(limit=500)["items"]
        api = [item["id"] for item in api if item["name"] == "kept0"][0]
        arn = f"arn:aws:apigateway:{REGIONS[0]}::/restapis/{api}"
        client.tag_resource(resourceArn=arn, tags={"k00": "new"})
        self.assertEqual(client.get_tags(resourceArn=arn)["tags"], dict(numbered(50), k00="new"))
        resources = client.get_resources(restApiId=api)["items"]
        client.put_method(restApiId=api, resourceId=resources[0]["id"], httpMethod="GET",
                          authorizationType="NONE")
        client.put_integration(restApiId=api, resourceId=resources[0]["id"], httpMethod="GET",
                               type="MOCK")
        deployment = client.create_deployment(restApiId=api)["id"]
        self.assertEqual(error_of(lambda: client.create_stage(
            restApiId=api, stageName="beta", deploymentId=deployment, tags={"aws:k": "v"})),
            BAD_TAG)
        self.assertEqual(client.get_stages(restApiId=api)["item"], [])

    def test_paginators_yield_every_item_once(self):
        gateway = self.client()
        # A region of its own, so that only these APIs are listed.
        listed = self.server.client("apigateway", region=REGIONS[2])
        made = sorted(listed.create_rest_api(name=f"p{n}")["id"] for n in range(3))
        pages = listed.get_paginator("get_rest_apis").paginate(PaginationConfig={"PageSize": 1})
        self.assertEqual(sorted(i["id"] for p in pages for i in p["items"]), made)

        api, _, _ = self.tree()
        resources = [i["id"] for p in gateway.get_paginator("get_resources").paginate(
            restApiId=api, PaginationConfig={"PageSize": 1}) for i in p["items"]]
        self.assertEqual(len(resources), 3)
        self.assertEqual(sorted(resources), sorted(set(resources)))
        deployments = sorted(gateway.create_deployment(restApiId=api)["id"] for _ in range(3))
        pages = gateway.get_paginator("get_deployments").paginate(
            restApiId=api, PaginationConfig={"PageSize": 1})
        self.assertEqual(sorted(i["id"] for p in pages for i in p["items"]), deployments)

    def test_a_deleted_api_is_gone(self):
        api = self.api()["id"]
        self.assertEqual(self.client().delete_rest_api(restApiId=api)["ResponseMetadata"][
            "HTTPStatusCode"], 202)
        self.assertEqual(error_of(lambda: self.client().get_rest_api(restApiId=api)),
                         ("NotFoundException", NOT_FOUND, 404))
        self.assertIn("NotFoundException", self.cli_error("get-rest-api", "--rest-api-id", api))

    def test_bad_bodies_and_pages_are_refused(self):
        before = self.client().get_rest_apis(limit=500)["items"]
        status, headers, reply = self.signed("POST", "/restapis", b"[]")
        self.assertEqual((status, json.loads(reply), headers.get("x-amzn-errortype")),
                         (400, {"message": "Invalid JSON"}, "BadRequestException"))
        self.assertNotIn("x-amzn-requestid", headers)
        deep = b"[" * 10000 + b"]" * 10000
        self.assertEqual(self.refused("POST", "/restapis", deep),
                         (400, "BadRequestException", "Invalid JSON"))
        nested = b'{"name":' * 10000 + b'"x"' + b"}" * 10000
        self.assertEqual(self.refused("POST", "/restapis", nested),
                         (400, "BadRequestException", "Invalid JSON"))
        for query, message in (("limit=0", "Invalid pagination"), ("limit=-1", "Invalid limit"),
                               ("position=100000", "Invalid pagination")):
            self.assertEqual(self.refused("GET", "/restapis", query=query),
                             (400, "BadRequestException", message))
        self.assertEqual(self.client().get_rest_apis(limit=500)["items"], before)

    def test_api_gateway_v2_is_answered_as_a_service_not_provided(self):
        v2 = self.server.client("apigatewayv2")
        for call in (v2.get_apis, lambda: v2.create_api(Name="h", ProtocolType="HTTP")):
            self.assertEqual(error_of(call), (
                "UnknownService", "Service 'apigatewayv2' is not provided by quoravin", 400))

    def test_a_bad_tree_changes_nothing(self):
        api, pets, pet = self.tree()
        root = self.client().get_rest_api(restApiId=api)["rootResourceId"]
        proxy = self.client().create_resource(restApiId=api, parentId=root,
                                              pathPart="{proxy+}")["id"]
        before = self.client().get_resources(restApiId=api, limit=500)["items"]
        gateway = self.client()
        for call, expected in (
                (lambda: gateway.create_resource(restApiId=api, parentId=root, pathPart="a/b"),
                 ("BadRequestException", "Invalid pathPart", 400)),
                (lambda: gateway.create_resource(restApiId=api, parentId=pets, pathPart="{id}"),
                 ("BadRequestException", "A sibling variable path exists", 400)),
                (lambda: gateway.create_resource(restApiId=api, parentId=proxy, pathPart="x"),
                 ("BadRequestException", "Greedy resource cannot have children", 400)),
                (lambda: gateway.delete_resource(restApiId=api, resourceId=root),
                 ("BadRequestException", "Cannot delete root resource", 400))):
            self.assertEqual(error_of(call), expected)
        self.assertEqual(self.refused("PUT", f"/restapis/{api}/resources/{pet}/methods/TRACE",
                                      b'{"authorizationType":"NONE"}'),
                         (400, "BadRequestException", "Invalid HTTP method"))
        method = {"restApiId": api, "resourceId": pets, "httpMethod": "GET"}
        gateway.put_method(**method, authorizationType="NONE")
        gateway.put_integration(**method, type="MOCK")
        self.assertEqual(error_of(lambda: gateway.put_integration_response(
            **method, statusCode="200")),
            ("BadRequestException", "No matching method response", 400))
        gateway.put_method_response(**method, statusCode="200")
        self.assertEqual(error_of(lambda: gateway.put_integration_response(
            **method, statusCode="200", selectionPattern="[")),
            ("BadRequestException", "Invalid selectionPattern", 400))
        role = "arn:aws:iam::000000000000:role/nobody"
        self.assertEqual(error_of(lambda: gateway.put_integration(
            **method, type="MOCK", credentials=role)),
            ("BadRequestException", "Invalid integration credentials", 400))
        got = gateway.get_method(**method)
        self.assertNotIn("integrationResponses", got["methodIntegration"])
        self.assertNotIn("credentials", got["methodIntegration"])
        after = [r for r in gateway.get_resources(restApiId=api, limit=500)["items"]
                 if r["id"] != pets]
        self.assertEqual(after, [r for r in before if r["id"] != pets])

    def test_bad_patches_change_nothing(self):
        api, _, pet = self.tree()
        gateway = self.client()
        before = without_metadata(gateway.get_rest_api(restApiId=api))
        for operation, message in (({"op": "replace", "path": "/id", "value": "x"},
                                    "Unsupported patch path"),
                                   ({"op": "move", "path": "/name", "value": "x"},
                                    "Unsupported patch operation")):
            body = json.dumps({"patchOperations": [
                {"op": "replace", "path": "/description", "value": "first"}, operation]})
            self.assertEqual(self.refused("PATCH", f"/restapis/{api}", body.encode()),
                             (400, "BadRequestException", message))
        self.assertEqual(without_metadata(gateway.get_rest_api(restApiId=api)), before)
        method = {"restApiId": api, "resourceId": pet, "httpMethod": "GET"}
        self.assertEqual(error_of(lambda: gateway.update_method(**method, patchOperations=[
            {"op": "replace", "path": "/apiKeyRequired", "value": "yes"}])),
            ("BadRequestException", "Invalid boolean", 400))
        self.assertIs(gateway.get_method(**method)["apiKeyRequired"], False)

    def test_deployments_that_cannot_be_made(self):
        gateway = self.client()
        empty = self.api()["id"]
        self.assertEqual(error_of(lambda: gateway.create_deployment(restApiId=empty)),
                         ("BadRequestException", "The REST API doesn't contain any methods", 400))
        api, pets, _ = self.tree()
        gateway.put_method(restApiId=api, resourceId=pets, httpMethod="POST",
                           authorizationType="NONE")
        self.assertEqual(error_of(lambda: gateway.create_deployment(restApiId=api)),
                         ("BadRequestException", "No integration defined for method", 400))
        gateway.put_integration(restApiId=api, resourceId=pets, httpMethod="POST", type="MOCK")
        self.assertEqual(error_of(lambda: gateway.create_deployment(restApiId=api,
                                                                    stageName="beta.1")),
                         ("BadRequestException", "Invalid stage name", 400))
        for made in (empty, api):
            self.assertEqual(gateway.get_deployments(restApiId=made)["items"], [])
            self.assertEqual(gateway.get_stages(restApiId=made)["item"], [])


class ApiGatewayAuthorizationTest(ServerTestCase):
    server_config = {"iam": iam_settings("all")}
    signed = ApiGatewayControlTest.signed

    def test_a_user_allowed_only_to_get_reads_and_cannot_create(self):
        root = self.server.client("apigateway")
        api = root.create_rest_api(name="root-made")["id"]
        iam = self.server.client("iam")
        iam.create_user(UserName="reader")
        iam.put_user_policy(UserName="reader", PolicyName="p", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": "apigateway:GET", "Resource": "*"}]}))
        key = iam.create_access_key(UserName="reader")["AccessKey"]
        reader = boto3.client(
            "apigateway", endpoint_url=self.server.endpoint, region_name=REGIONS[0],
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        listed = reader.get_rest_apis()["items"]
        self.assertIn(api, [a["id"] for a in listed])
        self.assertEqual(reader.get_rest_api(restApiId=api)["name"], "root-made")
        code, _, status = error_of(lambda: reader.create_rest_api(name="no"))
        self.assertEqual((code, status), ("AccessDeniedException", 403))
        code, _, status = error_of(lambda: reader.delete_rest_api(restApiId=api))
        self.assertEqual((code, status), ("AccessDeniedException", 403))
        self.assertEqual(root.get_rest_apis()["items"], listed)

    def test_a_policy_names_the_path(self):
        root = self.server.client("apigateway")
        api = root.create_rest_api(name="listed")["id"]
        iam = self.server.client("iam")
        iam.create_user(UserName="lister")
        iam.put_user_policy(UserName="lister", PolicyName="p", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": "apigateway:GET",
                 "Resource": f"arn:aws:apigateway:{REGIONS[0]}::/restapis"}]}))
        key = iam.create_access_key(UserName="lister")["AccessKey"]
        lister = boto3.client(
            "apigateway", endpoint_url=self.server.endpoint, region_name=REGIONS[0],
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        self.assertIn(api, [a["id"] for a in lister.get_rest_apis()["items"]])
        code, _, status = error_of(lambda: lister.get_rest_api(restApiId=api))
        self.assertEqual((code, status), ("AccessDeniedException", 403))

    def test_a_deny_holds_however_the_path_is_spelled(self):
        api = self.server.client("apigateway").create_rest_api(name="kept")["id"]
        iam = self.server.client("iam")
        iam.create_user(UserName="kept-out")
        iam.put_user_policy(UserName="kept-out", PolicyName="p", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": "apigateway:*", "Resource": "*"},
                {"Effect": "Deny", "Action": "apigateway:*", "Resource": [
                    f"arn:aws:apigateway:{REGIONS[0]}::/restapis/{api}",
                    f"arn:aws:apigateway:{REGIONS[0]}::/restapis/{api}/*"]}]}))
        key = iam.create_access_key(UserName="kept-out")["AccessKey"]
        spelled = "%{:02X}".format(ord(api[0])) + api[1:]
        for path in (f"/restapis/{api}", f"/restapis/{spelled}", f"/restapis/{api}/",
                     f"/restapis/{spelled}/resources", f"//restapis/{api}"):
            with self.subTest(path=path):
                status, headers, _ = self.signed("GET", path, key=key)
                self.assertEqual((status, headers.get("x-amzn-errortype")),
                                 (403, "AccessDeniedException"))
        # The same spelling reaches the API for a caller whom nothing denies.
        status, _, reply = self.signed("GET", f"/restapis/{spelled}")
        self.assertEqual((status, json.loads(reply)["id"]), (200, api))
        self.assertEqual(self.signed("GET", "/restapis", key=key)[0], 200)

    def test_unsigned_calls_to_a_stage_reach_api_gateway(self):
        api = self.server.client("apigateway").create_rest_api(name="staged")["id"]
        status, _, reply = self.server.request("GET", f"/restapis/{api}/beta/_user_request_/x")
        # No stage "beta": the data plane's refusal.
        self.assertEqual((status, json.loads(reply)), (403, {"message": "Forbidden"}))

    def test_nothing_remains_after_a_restart(self):
        gateway = self.server.client("apigateway", region=REGIONS[1])
        api = gateway.create_rest_api(name="gone")["id"]
        self.server.stop()
        self.server.start()
        gateway = self.server.client("apigateway", region=REGIONS[1])
        self.assertEqual(gateway.get_rest_apis()["items"], [])
        self.assertEqual(error_of(lambda: gateway.get_rest_api(restApiId=api))[2], 404)


if __name__ == "__main__":
    unittest.main()


class ApiGatewayModelBoundsTest(ServerTestCase):
    """What one REST API may hold: its mapping templates within the bound on their bytes
    together, and no member its operations do not define."""

    TEMPLATE_BOUND = 10 * 1024 * 1024
    # Each just under the cloud's 300 KB quota for one template.
    TEMPLATE = "x" * (300 * 1024 - 64)

    signed = ApiGatewayControlTest.signed

    def root_method(self):
        client = self.server.client("apigateway")
        api = client.create_rest_api(name="bounded")["id"]
        root = client.get_resources(restApiId=api)["items"][0]["id"]
        client.put_method(restApiId=api, resourceId=root, httpMethod="GET",
                          authorizationType="NONE")
        client.put_integration(restApiId=api, resourceId=root, httpMethod="GET", type="MOCK")
        return client, api, root

    def test_a_hundred_templates_on_one_method_stop_at_the_bound(self):
        client, api, root = self.root_method()
        outcomes = []
        for number in range(100):
            try:
                client.update_integration(
                    restApiId=api, resourceId=root, httpMethod="GET", patchOperations=[{
                        "op": "add", "path": f"/requestTemplates/application~1x-{number:03}",
                        "value": self.TEMPLATE}])
                outcomes.append("ok")
            except client.exceptions.LimitExceededException as error:
                self.assertEqual(error.response["ResponseMetadata"]["HTTPStatusCode"], 429)
                outcomes.append("refused")
        one = len("application/x-000") + len(self.TEMPLATE)
        fit = self.TEMPLATE_BOUND // one
        self.assertEqual(outcomes, ["ok"] * fit + ["refused"] * (100 - fit))
        kept = client.get_integration(restApiId=api, resourceId=root,
                                      httpMethod="GET")["requestTemplates"]
        self.assertEqual(len(kept), fit)
        # Room comes back as templates go, on this method or another.
        client.update_integration(restApiId=api, resourceId=root, httpMethod="GET",
                                  patchOperations=[{"op": "remove",
                                                    "path": "/requestTemplates/application~1x-000"}])
        client.put_method_response(restApiId=api, resourceId=root, httpMethod="GET",
                                   statusCode="200")
        client.put_integration_response(restApiId=api, resourceId=root, httpMethod="GET",
                                        statusCode="200",
                                        responseTemplates={"text/plain": "x" * 1000})

    def test_a_member_no_operation_defines_is_neither_kept_nor_answered(self):
        client, api, root = self.root_method()
        pid = self.server.process.pid
        junk = "j" * (20 * 1000 * 1000)
        before = resident_bytes(pid)
        paths = {
            "PutMethod": (f"/restapis/{api}/resources/{root}/methods/POST",
                          {"authorizationType": "NONE", "operationName": "made"}),
            "PutIntegration": (f"/restapis/{api}/resources/{root}/methods/POST/integration",
                               {"type": "MOCK", "passthroughBehavior": "NEVER"}),
        }
        for name, (path, body) in paths.items():
            body = dict(body, unknownMember=junk)
            status, _, reply = self.signed("PUT", path, json.dumps(body).encode())
            self.assertIn(status, (200, 201), name)
            self.assertLess(len(reply), 10_000, name)
            self.assertNotIn(b"unknownMember", reply, name)
        method = client.get_method(restApiId=api, resourceId=root, httpMethod="POST")
        self.assertEqual(method["operationName"], "made")
        self.assertEqual(method["methodIntegration"]["passthroughBehavior"], "NEVER")
        status, _, reply = self.signed("GET", f"/restapis/{api}/resources/{root}/methods/POST")
        self.assertEqual(status, 200)
        self.assertNotIn(b"unknownMember", reply)
        # The server did not keep the 40 MB it was sent: two copies would be this much.
        assert_held(self, pid, before, 24 << 20)
