"""Route 53 health checks through the AWS CLI, boto3 and signed raw REST-XML requests: creation
idempotent by caller reference, reads, versioned updates, the paginated listing, tags of the
resource type healthcheck, deletion of a check in use, the status of a check, refusals of bad
input that store nothing, the quota, the checks unchanged after a restart, also to calls sent
while they still load, and every acknowledged creation and update kept across a SIGKILL."""
import concurrent.futures
import json
import re
import shutil
import unittest

import botocore.exceptions

from harness import ServerTestCase, error_of, kill_during_writes
from test_route53_zones import Route53Calls, batch, change

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
CLOSED = "Type=TCP,IPAddress=127.0.0.1,Port=9,RequestInterval=10,FailureThreshold=1"


class Route53HealthTest(Route53Calls, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        super().setUpClass()

    def new_check(self, reference, **config):
        config = {"Type": "TCP", "IPAddress": "127.0.0.1", "Port": 9, **config}
        return self.route53().create_health_check(
            CallerReference=reference, HealthCheckConfig=config)["HealthCheck"]

    def count(self):
        return self.route53().get_health_check_count()["HealthCheckCount"]

    def test_cli_creation_updates_and_versions(self):
        created = self.aws("create-health-check", "--caller-reference", "hc1",
                           "--health-check-config", CLOSED)
        check = created["HealthCheck"]
        self.assertRegex(check["Id"], UUID)
        self.assertTrue(created["Location"].endswith("/healthcheck/" + check["Id"]),
                        created["Location"])
        self.assertEqual(check["HealthCheckVersion"], 1)
        config = check["HealthCheckConfig"]
        self.assertEqual((config["Inverted"], config["Disabled"], config["Port"]), (False, False, 9))
        again = self.aws("create-health-check", "--caller-reference", "hc1",
                         "--health-check-config", CLOSED)
        self.assertEqual(again["HealthCheck"]["Id"], check["Id"])
        self.assertEqual(self.refusal("create-health-check", "--caller-reference", "hc1",
                                      "--health-check-config", CLOSED.replace("Port=9", "Port=7")),
                         ("HealthCheckAlreadyExists",
                          "CallerReference already used with a different configuration"))

        updated = self.aws("update-health-check", "--health-check-id", check["Id"],
                           "--health-check-version", "1", "--failure-threshold", "2")
        self.assertEqual(updated["HealthCheck"]["HealthCheckVersion"], 2)
        self.assertEqual(updated["HealthCheck"]["HealthCheckConfig"]["FailureThreshold"], 2)
        self.assertEqual(self.refusal("update-health-check", "--health-check-id", check["Id"],
                                      "--health-check-version", "1", "--failure-threshold", "3"),
                         ("HealthCheckVersionMismatch", "Health check version does not match"))
        got = self.aws("get-health-check", "--health-check-id", check["Id"])["HealthCheck"]
        self.assertEqual((got["HealthCheckVersion"], got["HealthCheckConfig"]["FailureThreshold"]),
                         (2, 2))
        self.assertEqual(self.refusal("get-health-check", "--health-check-id", "none"),
                         ("NoSuchHealthCheck", "Health check does not exist"))

    def test_listing_pages_and_tags(self):
        r53 = self.route53()
        ids = [self.new_check("list-" + str(n), Port=1000 + n)["Id"] for n in range(3)]
        pages = list(r53.get_paginator("list_health_checks").paginate(
            PaginationConfig={"PageSize": 2}))
        listed = [c["Id"] for page in pages for c in page["HealthChecks"]]
        self.assertEqual(listed, sorted(listed))
        self.assertEqual(len(listed), len(set(listed)))
        self.assertTrue(set(ids) <= set(listed))
        self.assertTrue(all(len(page["HealthChecks"]) <= 2 for page in pages))
        first = r53.list_health_checks(MaxItems="2")
        self.assertEqual((len(first["HealthChecks"]), first["MaxItems"]), (2, "2"))
        self.assertEqual(first["IsTruncated"], len(listed) > 2)

        self.aws("change-tags-for-resource", "--resource-type", "healthcheck",
                 "--resource-id", ids[0], "--add-tags", "Key=team,Value=web", "Key=tier,Value=1")
        self.aws("change-tags-for-resource", "--resource-type", "healthcheck",
                 "--resource-id", ids[0], "--remove-tag-keys", "tier")
        tags = self.aws("list-tags-for-resource", "--resource-type", "healthcheck",
                        "--resource-id", ids[0])["ResourceTagSet"]
        self.assertEqual(tags, {"ResourceType": "healthcheck", "ResourceId": ids[0],
                                "Tags": [{"Key": "team", "Value": "web"}]})
        for tags, message in (([{"Key": "aws:x", "Value": "v"}], "Invalid tag key"),
                              ([{"Key": f"k{n}", "Value": ""} for n in range(51)],
                               "At most 50 tags")):
            self.assertEqual(error_of(lambda: r53.change_tags_for_resource(
                ResourceType="healthcheck", ResourceId=ids[0], AddTags=tags)),
                ("InvalidInput", message, 400))
        self.assertEqual(r53.list_tags_for_resource(
            ResourceType="healthcheck", ResourceId=ids[0])["ResourceTagSet"]["Tags"],
            [{"Key": "team", "Value": "web"}])

    def test_status_of_a_disabled_check(self):
        check = self.new_check("status", Disabled=True)
        status = self.aws("get-health-check-status", "--health-check-id", check["Id"])
        observation, = status["HealthCheckObservations"]
        self.assertEqual((observation["Region"], observation["IPAddress"]), ("local", "127.0.0.1"))
        self.assertEqual(observation["StatusReport"]["Status"],
                         "Success: Initial local health; no observation yet")
        self.assertRegex(observation["StatusReport"]["CheckedTime"], r"^\d{4}-\d\d-\d\dT")

    def test_a_check_in_use_is_not_deleted(self):
        r53 = self.route53()
        child = self.new_check("child", Disabled=True)["Id"]
        parent = r53.create_health_check(CallerReference="parent", HealthCheckConfig={
            "Type": "CALCULATED", "ChildHealthChecks": [child], "HealthThreshold": 1,
        })["HealthCheck"]
        self.assertEqual(parent["HealthCheckConfig"]["ChildHealthChecks"], [child])
        zone_id = self.new_zone("health.test", "health-zone")["HostedZone"]["Id"]
        r53.change_resource_record_sets(HostedZoneId=zone_id, ChangeBatch=batch(
            change("CREATE", "www.health.test", "A", ["127.0.0.2"], SetIdentifier="one",
                   Failover="PRIMARY", HealthCheckId=parent["Id"]),
            change("CREATE", "www.health.test", "A", ["127.0.0.3"], SetIdentifier="two",
                   Failover="SECONDARY")))
        in_use = ("HealthCheckInUse",
                  "Health check is referenced by a DNS record or calculated check")
        for check in (child, parent["Id"]):
            self.assertEqual(self.refusal("delete-health-check", "--health-check-id", check),
                             in_use)
        r53.change_resource_record_sets(HostedZoneId=zone_id, ChangeBatch=batch(
            change("DELETE", "www.health.test", "A", ["127.0.0.2"], SetIdentifier="one",
                   Failover="PRIMARY", HealthCheckId=parent["Id"]),
            change("DELETE", "www.health.test", "A", ["127.0.0.3"], SetIdentifier="two",
                   Failover="SECONDARY")))
        r53.delete_health_check(HealthCheckId=parent["Id"])
        r53.delete_health_check(HealthCheckId=child)
        self.assertEqual(error_of(lambda: r53.get_health_check(HealthCheckId=child))[0],
                         "NoSuchHealthCheck")

    def test_bad_input_stores_nothing(self):
        before = self.count()
        for config, message in (
                (CLOSED + ",Regions=us-east-1,us-west-1,eu-west-1",
                 "Unsupported health check configuration field"),
                ("Type=HTTP,Port=80", "Endpoint checks require IPAddress or "
                 "FullyQualifiedDomainName"),
                (CLOSED + ",MeasureLatency=true", "Latency measurements are not implemented"),
                ("Type=HTTP_STR_MATCH,IPAddress=127.0.0.1",
                 "String-match checks require SearchString of 1..255 bytes")):
            self.assertEqual(self.refusal("create-health-check", "--caller-reference", "bad",
                                          "--health-check-config", config),
                             ("InvalidInput", message))
        status, body = self.signed("GET", "/2013-04-01/healthcheck?maxitems=abc")
        self.assertEqual(status, 400)
        self.assertIn("<Message>Invalid request: Invalid maxitems</Message>", body)
        status, body = self.signed("POST", "/2013-04-01/healthcheck",
                                   b"<a>" * 70 + b"</a>" * 70)
        self.assertEqual(status, 400)
        self.assertIn("could not parse request body: nesting too deep", body)
        self.assertEqual(self.count(), before)

    def test_checks_survive_a_restart(self):
        r53 = self.route53()
        check = self.new_check("kept", Disabled=True)
        r53.update_health_check(HealthCheckId=check["Id"], HealthCheckVersion=1, Port=10)
        r53.change_tags_for_resource(ResourceType="healthcheck", ResourceId=check["Id"],
                                     AddTags=[{"Key": "k", "Value": "v"}])
        self.server.stop()
        self.server.start()
        r53 = self.route53()
        got = r53.get_health_check(HealthCheckId=check["Id"])["HealthCheck"]
        self.assertEqual((got["HealthCheckVersion"], got["HealthCheckConfig"]["Port"],
                          got["CallerReference"]), (2, 10, "kept"))
        self.assertEqual(r53.list_tags_for_resource(
            ResourceType="healthcheck", ResourceId=check["Id"])["ResourceTagSet"]["Tags"],
            [{"Key": "k", "Value": "v"}])


class Route53HealthLoadTest(ServerTestCase):
    """A restart whose Route 53 state loads after the server answers: its zones hold many sets,
    so that theirs is the last load to end, and the loads are held back so that the calls are
    sent before any ends."""

    SETS = 4000

    def test_calls_sent_during_the_load_see_the_stored_checks(self):
        r53 = self.server.client("route53")
        zone = r53.create_hosted_zone(Name="load.test", CallerReference="load")["HostedZone"]["Id"]
        for first in range(0, self.SETS, 1000):
            r53.change_resource_record_sets(HostedZoneId=zone, ChangeBatch=batch(*(
                change("CREATE", f"h{n}.load.test", "A", ["127.0.0.2"])
                for n in range(first, first + 1000))))
        check = r53.create_health_check(CallerReference="kept", HealthCheckConfig={
            "Type": "TCP", "IPAddress": "127.0.0.1", "Port": 9, "Disabled": True,
        })["HealthCheck"]["Id"]
        r53.change_tags_for_resource(ResourceType="healthcheck", ResourceId=check,
                                     AddTags=[{"Key": "k", "Value": "v"}])
        reads = {
            "get": lambda c: c.get_health_check(HealthCheckId=check)["HealthCheck"],
            "status": lambda c: c.get_health_check_status(
                HealthCheckId=check)["HealthCheckObservations"],
            "tags": lambda c: c.list_tags_for_resource(
                ResourceType="healthcheck", ResourceId=check)["ResourceTagSet"],
            "list": lambda c: c.list_health_checks()["HealthChecks"],
            "count": lambda c: c.get_health_check_count()["HealthCheckCount"],
        }
        before = {name: read(r53) for name, read in reads.items()}
        self.assertEqual(before["count"], 1)

        self.server.stop()
        self.server.env["QUORAVIN_LOAD_PAUSE_MS"] = "1500"
        self.server.start()
        clients = {name: self.server.client("route53") for name in reads}

        def answer(name):
            try:
                return reads[name](clients[name])
            except botocore.exceptions.ClientError as error:
                return error.response["Error"]["Code"]

        with concurrent.futures.ThreadPoolExecutor(len(reads)) as pool:
            sent = {name: pool.submit(answer, name) for name in reads}
            after = {name: future.result(timeout=60) for name, future in sent.items()}
        for name in reads:
            with self.subTest(name):
                self.assertEqual(after[name], before[name])


class Route53HealthQuotaTest(ServerTestCase):

    def test_the_201st_check_is_refused(self):
        r53 = self.server.client("route53")
        config = {"Type": "TCP", "IPAddress": "127.0.0.1", "Port": 9, "Disabled": True}
        first = None
        for n in range(200):
            made = r53.create_health_check(CallerReference=f"q{n}", HealthCheckConfig=config)
            first = first or made["HealthCheck"]["Id"]
        self.assertEqual(error_of(lambda: r53.create_health_check(
            CallerReference="q200", HealthCheckConfig=config)),
            ("TooManyHealthChecks", "Local health check quota is 200", 400))
        self.assertEqual(r53.create_health_check(
            CallerReference="q0", HealthCheckConfig=config)["HealthCheck"]["Id"], first)
        self.assertEqual(r53.get_health_check_count()["HealthCheckCount"], 200)


class Route53HealthKillTest(ServerTestCase):

    def test_acknowledged_changes_survive_a_kill(self):
        config = {"Type": "TCP", "IPAddress": "127.0.0.1", "Port": 9, "Disabled": True}

        def write(client, name):
            made = client.create_health_check(CallerReference=name, HealthCheckConfig=config)
            check = made["HealthCheck"]["Id"]
            client.update_health_check(HealthCheckId=check, HealthCheckVersion=1, Port=10)
            return check

        acknowledged = kill_during_writes(self.server, "route53", write, writers=4,
                                          per_writer=40, kill_after=60)
        r53 = self.server.client("route53")
        listed = {c["Id"]: c for page in r53.get_paginator("list_health_checks").paginate()
                  for c in page["HealthChecks"]}
        for name, check in acknowledged.items():
            self.assertIn(check, listed, name)
            self.assertEqual((listed[check]["CallerReference"],
                              listed[check]["HealthCheckVersion"],
                              listed[check]["HealthCheckConfig"]["Port"]), (name, 2, 10))
        self.assertEqual(r53.get_health_check_count()["HealthCheckCount"], len(listed))


if __name__ == "__main__":
    unittest.main()
