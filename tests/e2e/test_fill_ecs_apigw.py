"""Fill attempts on ECS and API Gateway under enforcement "all", with boto3: a narrow IAM user
holding only the rights the fill needs keeps what she can as fast as she can, with several client
threads for a bounded number of calls; afterwards the root's ordinary calls of the service are
served, and the server's resident memory grew by less than the configured bounds plus a stated
margin.

Each row: ECS tasks whose overrides are as large as a body may carry (refused past 8,192
characters, so a stopped task no longer keeps megabytes for an hour); API Gateway REST APIs filled
with mapping templates and deployed again after each change (the templates and deployments of the
APIs one principal created take a quarter of the account's bounds)."""
import concurrent.futures
import json
import unittest

import boto3
import botocore.config
import botocore.exceptions

from ecs_cli import EcsCli, EcsTasks, StandinDocker
from harness import REGIONS, ServerTestCase, assert_held, resident_bytes
from test_authorization import iam_settings

MIB = 1 << 20
THREADS = 3
# What the server may keep beyond the bounds: the allocator's free pages, the bodies in flight
# when the fill ends, the tasks' own records.
MARGIN = 64 * MIB
CONTAINERS = [{"name": "app", "image": "quoravin-test/sleep", "memory": 64}]


def outcome(call):
    """"ok", or the code of the error the call met."""
    try:
        call()
        return "ok"
    except botocore.exceptions.ClientError as error:
        return error.response["Error"]["Code"]


class Fill(ServerTestCase):
    """A server under enforcement "all"; `narrow(service, actions)` makes the filler's client."""

    server_config = {"iam": iam_settings("all")}

    def narrow(self, service, actions):
        iam = self.server.client("iam")
        name = f"filler-{service}"
        iam.create_user(UserName=name)
        iam.put_user_policy(UserName=name, PolicyName="fill", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": actions, "Resource": "*"}]}))
        key = iam.create_access_key(UserName=name)["AccessKey"]
        return boto3.session.Session().client(
            service, region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                          parameter_validation=False, read_timeout=120))

    def fill(self, jobs):
        """Runs the jobs on THREADS threads, each a function giving the outcomes of its calls
        (`outcome`); how many calls came to each."""
        counted = {}
        with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
            for outcomes in pool.map(lambda job: job(), jobs):
                for outcome in outcomes:
                    counted[outcome] = counted.get(outcome, 0) + 1
        return counted

    def assert_within(self, before, bounds):
        assert_held(self, self.server.process.pid, before, bounds + MARGIN)


class EcsFill(EcsCli, StandinDocker, EcsTasks, Fill):
    def test_overrides_fill_nothing(self):
        root = self.server.client("ecs")
        root.create_cluster(clusterName="default")
        root.register_task_definition(family="web", containerDefinitions=CONTAINERS)
        ecs = self.narrow("ecs", ["ecs:RunTask"])
        before = resident_bytes(self.server.process.pid)
        overrides = {"containerOverrides": [{"name": "app", "environment": [
            {"name": "PAD", "value": "x" * 14_000_000}]}]}
        # Four calls of ten tasks, 14 MB of overrides each: 560 MB kept for an hour before.
        run = lambda: [outcome(lambda: ecs.run_task(taskDefinition="web", count=10,
                                                    overrides=overrides))]
        outcomes = self.fill([run] * 4)
        self.assertEqual(outcomes, {"InvalidParameterException": 4})
        # The root's ordinary calls are served.
        arn = root.run_task(taskDefinition="web")["tasks"][0]["taskArn"]
        self.wait_running([arn])
        self.assertIn(arn, root.list_tasks()["taskArns"])
        root.stop_task(task=arn)
        self.until_stopped(arn)
        # No bound of ours is involved: what a refused call sent is not kept.
        self.assert_within(before, 0)


TEMPLATE_BOUND = 64 * MIB
DEPLOYMENT_BOUND = 64 * MIB


class ApiGatewayFill(Fill):
    server_env = {"QUORAVIN_APIGATEWAY_ACCOUNT_TEMPLATE_BYTES": str(TEMPLATE_BOUND),
                  "QUORAVIN_APIGATEWAY_DEPLOYMENT_BYTES": str(DEPLOYMENT_BOUND),
                  "QUORAVIN_APIGATEWAY_DEPLOYMENTS": "400"}

    def test_templates_and_deployments_fill_a_share(self):
        gateway = self.narrow("apigateway", ["apigateway:POST", "apigateway:PUT"])
        before = resident_bytes(self.server.process.pid)

        def filled_api(n):
            """An API of some 10 MiB of templates, deployed, changed and deployed again: the
            outcomes of its calls."""
            def run():
                api = gateway.create_rest_api(name=f"fill{n}")
                method = {"restApiId": api["id"], "resourceId": api["rootResourceId"],
                          "httpMethod": "GET"}
                gateway.put_method(**method, authorizationType="NONE")
                outcomes = []
                for round in range(3):
                    templates = {f"application/x-{k}": chr(97 + round) * 300_000
                                 for k in range(34)}
                    outcomes.append(outcome(lambda: gateway.put_integration(
                        **method, type="MOCK", requestTemplates=templates)))
                    outcomes.append(outcome(lambda: gateway.create_deployment(
                        restApiId=api["id"])))
                return outcomes
            return run

        # Twelve APIs: some 360 MiB of templates in the live trees and those deployed before.
        outcomes = self.fill([filled_api(n) for n in range(12)])
        # One API's templates and one tree deployed fit her share; the others' templates are
        # refused (and so their deployments, which then hold no integration).
        self.assertEqual(outcomes, {"ok": 4, "LimitExceededException": 2 + 33,
                                    "BadRequestException": 33}, outcomes)

        # The root's ordinary calls are served: an API with templates, deployed and invoked (a
        # MOCK integration answers an empty body).
        root = self.server.client("apigateway")
        api = root.create_rest_api(name="ordinary")
        method = {"restApiId": api["id"], "resourceId": api["rootResourceId"],
                  "httpMethod": "GET"}
        root.put_method(**method, authorizationType="NONE")
        root.put_method_response(**method, statusCode="200")
        root.put_integration(**method, type="MOCK",
                             requestTemplates={"application/json": '{"statusCode": 200}'})
        root.put_integration_response(**method, statusCode="200",
                                      responseTemplates={"application/json": '{"ok": true}'})
        root.create_deployment(restApiId=api["id"], stageName="prod")
        status, _, body = self.server.request("GET", f"/restapis/{api['id']}/prod/_user_request_/")
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(len(root.get_rest_apis()["items"]), 13)
        # Her shares of the bounds, a quarter of each.
        self.assert_within(before, (TEMPLATE_BOUND + DEPLOYMENT_BOUND) // 4)


if __name__ == "__main__":
    unittest.main()
