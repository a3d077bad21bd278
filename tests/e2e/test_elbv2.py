"""ELBv2 through the AWS CLI and boto3: a balancer in two subnets of the default VPC, an "ip"
target group, an HTTP listener on the server's own port, listener rules with their paging and
priority swaps, targets and their health, tags and attributes."""
import re
import unittest

from elbv2_calls import (ARN_PREFIX, CREATED_TIME, DEFAULT_NETWORK, DNS_NAME, NOT_FOUND,
                         ZONE_ID, Elbv2Calls, default_network, snapshot, xml_texts)
from harness import REGIONS, Server, ServerTestCase, error_of


class Elbv2CliTest(Elbv2Calls, ServerTestCase):
    server_env = DEFAULT_NETWORK

    def test_balancer_group_listener_rule_and_targets_through_the_cli(self):
        made = self.cli("create-load-balancer", "--name", "web", "--subnets",
                        *self.subnets[:2])["LoadBalancers"]
        self.assertEqual(len(made), 1)
        balancer = made[0]
        lb = balancer["LoadBalancerArn"]
        self.assertRegex(lb, "^" + re.escape(ARN_PREFIX) + "loadbalancer/app/web/[0-9a-f]{32}$")
        self.assertRegex(balancer["DNSName"], DNS_NAME.format(name="web", region=REGIONS[0]))
        self.assertEqual((balancer["CanonicalHostedZoneId"], balancer["State"]["Code"],
                          balancer["Scheme"], balancer["Type"], balancer["IpAddressType"],
                          balancer["VpcId"]),
                         (ZONE_ID, "active", "internet-facing", "application", "ipv4", self.vpc))
        zones = balancer["AvailabilityZones"]
        self.assertEqual(len(zones), 2)
        self.assertEqual(sorted(z["SubnetId"] for z in zones), sorted(self.subnets[:2]))
        self.assertEqual(len({z["ZoneName"] for z in zones}), 2)
        self.assertIsNone(self.cli("wait", "load-balancer-available", "--load-balancer-arns", lb))

        group = self.cli("create-target-group", "--name", "api", "--protocol", "HTTP", "--port",
                         "8081", "--vpc-id", self.vpc, "--target-type", "ip")["TargetGroups"][0]
        tg = group["TargetGroupArn"]
        self.assertRegex(tg, "^" + re.escape(ARN_PREFIX) + "targetgroup/api/[0-9a-f]{32}$")
        self.assertEqual(
            {key: group[key] for key in ("TargetGroupName", "Protocol", "Port", "VpcId",
                                         "TargetType", "HealthCheckEnabled", "HealthCheckPath",
                                         "HealthCheckPort", "HealthCheckProtocol",
                                         "HealthCheckIntervalSeconds",
                                         "HealthCheckTimeoutSeconds", "HealthyThresholdCount",
                                         "UnhealthyThresholdCount", "Matcher",
                                         "LoadBalancerArns")},
            {"TargetGroupName": "api", "Protocol": "HTTP", "Port": 8081, "VpcId": self.vpc,
             "TargetType": "ip", "HealthCheckEnabled": True, "HealthCheckPath": "/health",
             "HealthCheckPort": "traffic-port", "HealthCheckProtocol": "HTTP",
             "HealthCheckIntervalSeconds": 30, "HealthCheckTimeoutSeconds": 5,
             "HealthyThresholdCount": 5, "UnhealthyThresholdCount": 2,
             "Matcher": {"HttpCode": "200"}, "LoadBalancerArns": []})

        listener = self.cli("create-listener", "--load-balancer-arn", lb, "--protocol", "HTTP",
                            "--port", str(self.server.port), "--default-actions",
                            f"Type=forward,TargetGroupArn={tg}")["Listeners"][0]
        arn = listener["ListenerArn"]
        self.assertRegex(arn, "^" + re.escape(ARN_PREFIX) + "listener/app/web/[0-9a-f]{32}$")
        self.assertEqual((listener["LoadBalancerArn"], listener["Port"], listener["Protocol"],
                          listener["DefaultActions"]),
                         (lb, self.server.port, "HTTP",
                          [{"Type": "forward", "TargetGroupArn": tg}]))
        self.assertNotIn("Certificates", listener)
        self.assertEqual(self.cli("describe-target-groups", "--target-group-arns", tg)[
            "TargetGroups"][0]["LoadBalancerArns"], [lb])
        self.assertEqual(self.cli("describe-listeners", "--load-balancer-arn", lb)["Listeners"],
                         [listener])

        rule = self.cli("create-rule", "--listener-arn", arn, "--priority", "5", "--conditions",
                        "Field=path-pattern,Values=/api/*", "--actions",
                        f"Type=forward,TargetGroupArn={tg}")["Rules"][0]
        self.assertRegex(rule["RuleArn"],
                         "^" + re.escape(ARN_PREFIX) + "listener-rule/app/rule/[0-9a-f]{32}$")
        self.assertEqual((rule["Priority"], rule["IsDefault"], rule["Conditions"],
                          rule["Actions"]),
                         ("5", False, [{"Field": "path-pattern", "Values": ["/api/*"]}],
                          [{"Type": "forward", "TargetGroupArn": tg, "Order": 1}]))
        rules = self.cli("describe-rules", "--listener-arn", arn)["Rules"]
        self.assertEqual([(r["RuleArn"], r["Priority"], r["IsDefault"]) for r in rules],
                         [(rule["RuleArn"], "5", False), (arn + "/default", "default", True)])
        self.assertEqual(rules[1]["Actions"][0]["TargetGroupArn"], tg)

        # Targets: a loopback one waits for its first probe; one elsewhere is never reached.
        self.assertIsNone(self.cli("register-targets", "--target-group-arn", tg, "--targets",
                                   "Id=127.0.0.1", "Id=10.0.1.4,Port=80"))
        health = self.cli("describe-target-health", "--target-group-arn", tg)[
            "TargetHealthDescriptions"]
        self.assertEqual([(h["Target"]["Id"], h["Target"]["Port"], h["HealthCheckPort"])
                          for h in health],
                         [("10.0.1.4", 80, "80"), ("127.0.0.1", 8081, "8081")])
        self.assertEqual(health[0]["TargetHealth"],
                         {"State": "unhealthy", "Reason": "Target.IpUnusable",
                          "Description": "Only targets in 127.0.0.0/8 are reached"})
        self.assertEqual((health[1]["TargetHealth"]["State"],
                          health[1]["TargetHealth"]["Reason"]),
                         ("initial", "Elb.InitialHealthChecking"))
        self.assertIsNone(self.cli("deregister-targets", "--target-group-arn", tg, "--targets",
                                   "Id=10.0.1.4,Port=80"))
        self.assertEqual([h["Target"]["Id"] for h in self.cli(
            "describe-target-health", "--target-group-arn", tg)["TargetHealthDescriptions"]],
                         ["127.0.0.1"])
        # A target named after its deregistration reads "unused", which the waiter waits for.
        named = self.cli("describe-target-health", "--target-group-arn", tg, "--targets",
                         "Id=10.0.1.4,Port=80")["TargetHealthDescriptions"]
        self.assertEqual([(h["Target"]["Id"], h["TargetHealth"]) for h in named],
                         [("10.0.1.4", {"State": "unused", "Reason": "Target.NotRegistered",
                                        "Description":
                                            "Target is not registered to the target group"})])
        self.elb().get_waiter("target_deregistered").wait(
            TargetGroupArn=tg, Targets=[{"Id": "10.0.1.4", "Port": 80}],
            WaiterConfig={"Delay": 1, "MaxAttempts": 3})

        # Tags: a changed tag moves behind those left alone.
        self.cli("add-tags", "--resource-arns", lb, "--tags", "Key=a,Value=1", "Key=b,Value=2")
        self.cli("add-tags", "--resource-arns", lb, "--tags", "Key=a,Value=3")
        described = self.cli("describe-tags", "--resource-arns", lb, tg)["TagDescriptions"]
        self.assertEqual(described, [
            {"ResourceArn": lb, "Tags": [{"Key": "b", "Value": "2"}, {"Key": "a", "Value": "3"}]},
            {"ResourceArn": tg, "Tags": []}])
        self.cli("remove-tags", "--resource-arns", lb, "--tag-keys", "b")
        self.assertEqual(self.cli("describe-tags", "--resource-arns", lb)["TagDescriptions"][0][
            "Tags"], [{"Key": "a", "Value": "3"}])

        # Attributes: all twenty defaults; a default value is accepted.
        attributes = self.cli("describe-load-balancer-attributes", "--load-balancer-arn", lb)[
            "Attributes"]
        self.assertEqual(len(attributes), 20)
        keys = [a["Key"] for a in attributes]
        self.assertEqual(keys, sorted(keys))
        self.assertIn({"Key": "idle_timeout.timeout_seconds", "Value": "60"}, attributes)
        modified = self.cli("modify-load-balancer-attributes", "--load-balancer-arn", lb,
                            "--attributes", "Key=idle_timeout.timeout_seconds,Value=60")
        self.assertEqual(modified["Attributes"], attributes)


class Elbv2SdkTest(Elbv2Calls, ServerTestCase):
    server_env = DEFAULT_NETWORK

    def setUp(self):
        self.client = self.elb()

    def test_rules_page_one_at_a_time_and_swap_priorities_together(self):
        elb = self.client
        balancer = self.balancer("rules")
        front, back = self.group("front"), self.group("back")
        listener = self.listener(balancer, front)
        made = {priority: self.rule(listener, back, priority, path=f"/p{priority}/*")
                for priority in (30, 10, 20)}
        pages = list(elb.get_paginator("describe_rules").paginate(
            ListenerArn=listener["ListenerArn"], PaginationConfig={"PageSize": 1}))
        self.assertEqual([len(page["Rules"]) for page in pages], [1, 1, 1, 1])
        visited = [page["Rules"][0] for page in pages]
        self.assertEqual([r["Priority"] for r in visited], ["10", "20", "30", "default"])
        self.assertEqual([r["RuleArn"] for r in visited],
                         [made[10]["RuleArn"], made[20]["RuleArn"], made[30]["RuleArn"],
                          listener["ListenerArn"] + "/default"])
        self.assertNotIn("NextMarker", pages[-1])
        self.assertEqual(pages[0]["NextMarker"], made[10]["RuleArn"])

        # Two rules trade their priorities in one call.
        swapped = elb.set_rule_priorities(RulePriorities=[
            {"RuleArn": made[10]["RuleArn"], "Priority": 30},
            {"RuleArn": made[30]["RuleArn"], "Priority": 10}])["Rules"]
        self.assertEqual([(r["RuleArn"], r["Priority"]) for r in swapped],
                         [(made[10]["RuleArn"], "30"), (made[30]["RuleArn"], "10")])
        described = elb.describe_rules(ListenerArn=listener["ListenerArn"])["Rules"]
        self.assertEqual([(r["RuleArn"], r["Priority"]) for r in described],
                         [(made[30]["RuleArn"], "10"), (made[20]["RuleArn"], "20"),
                          (made[10]["RuleArn"], "30"),
                          (listener["ListenerArn"] + "/default", "default")])
        # By ARN, a default rule included; the group is now used through the rules too.
        chosen = elb.describe_rules(RuleArns=[listener["ListenerArn"] + "/default",
                                              made[20]["RuleArn"]])["Rules"]
        self.assertEqual([r["Priority"] for r in chosen], ["20", "default"])
        self.assertEqual(elb.describe_target_groups(
            LoadBalancerArn=balancer["LoadBalancerArn"])["TargetGroups"],
                         [g for g in elb.describe_target_groups()["TargetGroups"]
                          if g["TargetGroupName"] in ("front", "back")])

        # A rule changed in place keeps its ARN and priority; deleting it leaves the others.
        changed = elb.modify_rule(RuleArn=made[20]["RuleArn"], Conditions=[
            {"Field": "host-header", "Values": ["*.shop.test"]}])["Rules"][0]
        self.assertEqual((changed["Priority"], changed["Conditions"]),
                         ("20", [{"Field": "host-header", "Values": ["*.shop.test"]}]))
        elb.delete_rule(RuleArn=made[20]["RuleArn"])
        self.assertEqual(error_of(lambda: elb.describe_rules(RuleArns=[made[20]["RuleArn"]])),
                         ("RuleNotFound", NOT_FOUND, 400))

    def test_waiters_tags_at_creation_and_attributes_of_each_kind(self):
        elb = self.client
        balancer = elb.create_load_balancer(Name="shop", Subnets=self.subnets[:2], Tags=[
            {"Key": "team", "Value": "web"}])["LoadBalancers"][0]
        lb = balancer["LoadBalancerArn"]
        elb.get_waiter("load_balancer_available").wait(
            LoadBalancerArns=[lb], WaiterConfig={"Delay": 1, "MaxAttempts": 5})
        self.assertEqual(balancer["CreatedTime"].utcoffset().total_seconds(), 0)
        status, body = self.query({"Action": "DescribeLoadBalancers", "Version": "2015-12-01",
                                   "LoadBalancerArns.member.1": lb})
        self.assertEqual(status, 200, body)
        self.assertRegex(xml_texts(body, "CreatedTime")[0], CREATED_TIME)
        self.assertEqual(elb.describe_load_balancers(Names=["shop"])["LoadBalancers"][0][
            "DNSName"], balancer["DNSName"])
        self.assertEqual(elb.describe_tags(ResourceArns=[lb])["TagDescriptions"][0]["Tags"],
                         [{"Key": "team", "Value": "web"}])

        group = self.group("shop-api")
        listener = self.listener(balancer, group)
        rule = self.rule(listener, group, 7)
        kinds = [(lambda: elb.describe_load_balancer_attributes(LoadBalancerArn=lb), 20,
                  "idle_timeout.timeout_seconds", "60"),
                 (lambda: elb.describe_target_group_attributes(
                     TargetGroupArn=group["TargetGroupArn"]), 14, "stickiness.enabled", "false"),
                 (lambda: elb.describe_listener_attributes(
                     ListenerArn=listener["ListenerArn"]), 11,
                  "routing.http.response.server.enabled", "true"),
                 (lambda: elb.describe_listener_attributes(ListenerArn=rule["RuleArn"]), 11,
                  "routing.http.response.server.enabled", "true")]
        for describe, count, key, value in kinds:
            with self.subTest(key=key, count=count):
                attributes = describe()["Attributes"]
                self.assertEqual(len(attributes), count)
                self.assertIn({"Key": key, "Value": value}, attributes)
        self.assertEqual(len(elb.modify_target_group_attributes(
            TargetGroupArn=group["TargetGroupArn"],
            Attributes=[{"Key": "stickiness.enabled", "Value": "false"}])["Attributes"]), 14)

        # Deleting the balancer takes its listeners and rules; the group stays.
        elb.delete_load_balancer(LoadBalancerArn=lb)
        elb.get_waiter("load_balancers_deleted").wait(
            LoadBalancerArns=[lb], WaiterConfig={"Delay": 1, "MaxAttempts": 5})
        self.assertEqual(error_of(lambda: elb.describe_listeners(
            ListenerArns=[listener["ListenerArn"]])), ("ListenerNotFound", NOT_FOUND, 400))
        self.assertEqual(error_of(lambda: elb.describe_rules(RuleArns=[rule["RuleArn"]])),
                         ("RuleNotFound", NOT_FOUND, 400))
        kept = elb.describe_target_groups(TargetGroupArns=[group["TargetGroupArn"]])
        self.assertEqual(kept["TargetGroups"][0]["LoadBalancerArns"], [])
        elb.delete_target_group(TargetGroupArn=group["TargetGroupArn"])
        self.assertEqual(error_of(lambda: elb.describe_target_groups(
            Names=["shop-api"])), ("TargetGroupNotFound", NOT_FOUND, 400))

    def test_same_name_in_two_regions(self):
        east = self.client
        west = self.elb(region=REGIONS[1])
        # The west has no default network: its subnets are made here.
        ec2 = self.server.client("ec2", region=REGIONS[1])
        vpc = ec2.create_vpc(CidrBlock="10.9.0.0/16")["Vpc"]["VpcId"]
        zones = [z["ZoneName"] for z in ec2.describe_availability_zones()["AvailabilityZones"]]
        subnets = [ec2.create_subnet(VpcId=vpc, CidrBlock=f"10.9.{i}.0/24",
                                     AvailabilityZone=zones[i])["Subnet"]["SubnetId"]
                   for i in range(2)]
        mine = self.balancer("twin", elb=east)
        theirs = west.create_load_balancer(Name="twin", Subnets=subnets)["LoadBalancers"][0]
        self.assertNotEqual(mine["LoadBalancerArn"], theirs["LoadBalancerArn"])
        self.assertIn(f":{REGIONS[1]}:", theirs["LoadBalancerArn"])
        self.assertRegex(theirs["DNSName"], DNS_NAME.format(name="twin", region=REGIONS[1]))
        self.assertEqual(theirs["VpcId"], vpc)
        self.assertEqual([b["LoadBalancerName"] for b in west.describe_load_balancers()[
            "LoadBalancers"]], ["twin"])


class Elbv2RestartTest(unittest.TestCase):
    def test_a_restart_begins_empty(self):
        with Server(env=DEFAULT_NETWORK) as server:
            elb = server.client("elbv2")
            vpc, subnets = default_network(server.client("ec2"))
            elb.create_load_balancer(Name="gone", Subnets=subnets[:2])
            elb.create_target_group(Name="gone", Protocol="HTTP", Port=80, VpcId=vpc,
                                    TargetType="ip")
            self.assertEqual(len(snapshot(elb)["balancers"]), 1)
            server.stop()
            server.start()
            elb = server.client("elbv2")
            self.assertEqual(snapshot(elb), {"balancers": [], "groups": [], "listeners": [],
                                             "rules": {}, "health": {}, "tags": []})


if __name__ == "__main__":
    unittest.main()
