"""ECS task definitions' bounds with boto3: a definition's text past 64 KiB is refused with
ECS's "ClientException" (exactly at the quota it registers), 10 MB and then 80 definitions of
5 MB are refused with the server's memory unchanged, and the definitions held together stay
within QUORAVIN_ECS_DEFINITIONS_MAX_BYTES: past it a registration is refused, what was registered
still describes, and the server's resident memory grew by no more than the bound."""

import json
import unittest

from ecs_cli import ecs_client
from harness import ServerTestCase, assert_held, error_of, resident_bytes

QUOTA = 65_536
MIB = 1 << 20


def compact_size(definition):
    """The length of the definition's compact JSON text without its tags: what the quota
    measures."""
    measured = {key: value for key, value in definition.items() if key != "tags"}
    return len(json.dumps(measured, separators=(",", ":"), ensure_ascii=False).encode())


def realistic(family):
    return {
        "family": family, "networkMode": "awsvpc", "requiresCompatibilities": ["FARGATE"],
        "cpu": "256", "memory": "512",
        "executionRoleArn": "arn:aws:iam::000000000000:role/exec",
        "containerDefinitions": [
            {"name": "web", "image": "quoravin-test/http", "essential": True,
             "portMappings": [{"containerPort": 8080, "protocol": "tcp"}],
             "environment": [{"name": f"SETTING_{n}", "value": f"value-{n}"} for n in range(40)],
             "command": ["serve", "--port", "8080"],
             "logConfiguration": {"logDriver": "awslogs", "options": {
                 "awslogs-group": "/web", "awslogs-region": "us-east-1",
                 "awslogs-stream-prefix": "web"}}},
            {"name": "sidecar", "image": "quoravin-test/sleep", "essential": False,
             "memoryReservation": 32}],
        "tags": [{"key": f"k{n}", "value": "v" * 200} for n in range(40)],
    }


def sized(family, total):
    """A definition whose measured text is exactly `total` bytes (one padded variable)."""
    definition = {"family": family, "containerDefinitions": [
        {"name": "app", "image": "quoravin-test/http", "memory": 64,
         "environment": [{"name": "PAD", "value": ""}]}]}
    pad = total - compact_size(definition)
    definition["containerDefinitions"][0]["environment"][0]["value"] = "x" * pad
    assert compact_size(definition) == total
    return definition


def many_values(family, count):
    """A definition of many small environment variables: little text, many values held."""
    return {"family": family, "containerDefinitions": [
        {"name": "app", "image": "quoravin-test/http", "memory": 64,
         "environment": [{"name": f"V{n}", "value": "1"} for n in range(count)]}]}


def oversized(length):
    return ("ClientException",
            f"Actual length: '{length}'. Max allowed length is '{QUOTA}' bytes.", 400)


class DefinitionQuotaTest(ServerTestCase):
    def setUp(self):
        self.ecs = ecs_client(self.server)

    def families(self):
        return self.ecs.list_task_definition_families(status="ALL")["families"]

    def test_the_quota_and_large_definitions_refused_without_memory(self):
        pid = self.server.process.pid
        reply = self.ecs.register_task_definition(**realistic("web"))
        self.assertEqual(reply["taskDefinition"]["revision"], 1)
        self.assertEqual(len(reply["tags"]), 40)
        cases = [("at the quota", QUOTA, None), ("one over", QUOTA + 1, oversized(QUOTA + 1))]
        for label, total, refused in cases:
            with self.subTest(label):
                call = lambda: self.ecs.register_task_definition(**sized("exact", total))
                if refused:
                    self.assertEqual(error_of(call), refused)
                else:
                    self.assertEqual(call()["taskDefinition"]["revision"], 1)
        self.assertEqual(self.families(), ["exact", "web"])

        before = resident_bytes(pid)
        # A body far past the quota is refused for its length as sent, before it is read.
        big = sized("big", 10_000_000)
        got = error_of(lambda: self.ecs.register_task_definition(**big))
        self.assertEqual(got[0], "ClientException")
        self.assertRegex(got[1], r"^Actual length: '\d+'\. Max allowed length is '65536' "
                                 r"bytes\.$")
        for n in range(80):
            got = error_of(lambda: self.ecs.register_task_definition(
                **sized(f"big{n % 4}", 5_000_000)))
            self.assertEqual(got[0], "ClientException")
        assert_held(self, pid, before, 16 * MIB)
        self.assertEqual(self.families(), ["exact", "web"])
        # A realistic definition still registers.
        again = self.ecs.register_task_definition(**realistic("web"))
        self.assertEqual(again["taskDefinition"]["revision"], 2)


BOUND = 24 * MIB


class DefinitionCatalogBoundTest(ServerTestCase):
    server_env = {"QUORAVIN_ECS_DEFINITIONS_MAX_BYTES": str(BOUND)}

    def test_the_catalog_refuses_past_its_bound_within_its_memory(self):
        ecs = ecs_client(self.server)
        pid = self.server.process.pid
        ecs.register_task_definition(**realistic("warm"))
        before = resident_bytes(pid)
        # About 20 KiB of text each, many times that held: the bound counts what is held.
        definition = many_values("many", 1500)
        self.assertLess(compact_size(definition), QUOTA)
        registered = 0
        refused = None
        for _ in range(2000):
            try:
                ecs.register_task_definition(**definition)
            except ecs.exceptions.ClientException as error:
                refused = error.response["Error"]["Message"]
                break
            registered += 1
        self.assertEqual(refused, f"The task definitions held exceed the limit of {BOUND} "
                                  "bytes.")
        self.assertGreater(registered, 10)
        assert_held(self, pid, before, BOUND + 16 * MIB)
        # What was registered stays; the refused revision was not counted.
        self.assertEqual(ecs.describe_task_definition(taskDefinition="many")
                         ["taskDefinition"]["revision"], registered)
        self.assertEqual(error_of(lambda: ecs.register_task_definition(**definition))[0],
                         "ClientException")
        self.assertEqual(len(ecs.list_task_definitions(familyPrefix="many")
                             ["taskDefinitionArns"]), registered)


if __name__ == "__main__":
    unittest.main()
