"""ELBv2 refusals through boto3 (client-side checks off) and raw signed queries: what the
emulator does not model and what breaks the API's rules is refused with its code and message,
and every refused call leaves the whole state as the describe actions showed it before."""
import unittest

from elbv2_calls import DEFAULT_NETWORK, NOT_FOUND, Elbv2Calls, snapshot, xml_texts
from harness import ACCOUNT_ID, REGIONS, ServerTestCase

IN_USE = "Target group '{}' is currently in use by a listener, a rule or a service"

CERTIFICATE = (f"arn:aws:acm:{REGIONS[0]}:{ACCOUNT_ID}:certificate/"
               "0d5b1f2e-3c4a-4b6d-8e9f-0a1b2c3d4e5f")
ONLY_ALB = "Only an IPv4 internet-facing application LB with Subnets is supported"
TWO_SUBNETS = "Specify two subnets in distinct availability zones of one VPC"
NO_TLS = "HTTPS port must equal the configured local TLS listener port"
NOT_IPV4 = "IP targets must be IPv4 addresses"
BAD_TARGET = "Invalid target address or port"


class Elbv2RefusalsTest(Elbv2Calls, ServerTestCase):
    server_env = DEFAULT_NETWORK

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        elb = cls.server.client("elbv2")
        cls.lb = elb.create_load_balancer(Name="base", Subnets=cls.subnets[:2])[
            "LoadBalancers"][0]["LoadBalancerArn"]
        cls.tg = elb.create_target_group(Name="base-api", Protocol="HTTP", Port=8081,
                                         VpcId=cls.vpc, TargetType="ip")["TargetGroups"][0][
            "TargetGroupArn"]
        cls.ruled = elb.create_target_group(Name="ruled", Protocol="HTTP", Port=8082,
                                            VpcId=cls.vpc, TargetType="ip")["TargetGroups"][0][
            "TargetGroupArn"]
        cls.listener = elb.create_listener(
            LoadBalancerArn=cls.lb, Protocol="HTTP", Port=cls.server.port,
            DefaultActions=[{"Type": "forward", "TargetGroupArn": cls.tg}])["Listeners"][0][
            "ListenerArn"]
        cls.rules = [elb.create_rule(
            ListenerArn=cls.listener, Priority=priority,
            Conditions=[{"Field": "path-pattern", "Values": [f"/{priority}/*"]}],
            Actions=[{"Type": "forward", "TargetGroupArn": cls.ruled}])["Rules"][0]["RuleArn"]
            for priority in (5, 6)]
        # A target outside 127.0.0.0/8 is never probed: its health stays as it is.
        elb.register_targets(TargetGroupArn=cls.tg, Targets=[{"Id": "10.0.2.7"}])
        elb.add_tags(ResourceArns=[cls.lb, cls.tg], Tags=[{"Key": "k", "Value": "v"}])

    def setUp(self):
        self.raw = self.elb(parameter_validation=False)

    def assert_refused_unchanged(self, cases):
        """Each case (label, call, code, message) is refused with status 400 and changes none of
        what the describe actions show."""
        for label, call, code, message in cases:
            with self.subTest(label):
                before = snapshot(self.raw)
                with self.assertRaises(self.raw.exceptions.ClientError) as caught:
                    call()
                error = caught.exception.response
                self.assertEqual((error["Error"]["Code"], error["Error"]["Message"],
                                  error["ResponseMetadata"]["HTTPStatusCode"]),
                                 (code, message, 400))
                self.assertEqual(snapshot(self.raw), before)

    def test_balancers_outside_the_model_are_refused(self):
        elb, two = self.raw, self.subnets[:2]
        missing = "subnet-0000000000000000a"
        self.assert_refused_unchanged([
            ("scheme internal", lambda: elb.create_load_balancer(
                Name="inner", Subnets=two, Scheme="internal"), "ValidationError", ONLY_ALB),
            ("type network", lambda: elb.create_load_balancer(
                Name="net", Subnets=two, Type="network"), "ValidationError", ONLY_ALB),
            ("subnet mappings", lambda: elb.create_load_balancer(
                Name="mapped", SubnetMappings=[{"SubnetId": s} for s in two]),
             "ValidationError", ONLY_ALB),
            ("one subnet", lambda: elb.create_load_balancer(Name="single", Subnets=two[:1]),
             "ValidationError", TWO_SUBNETS),
            ("one subnet twice", lambda: elb.create_load_balancer(
                Name="twice", Subnets=[two[0], two[0]]), "ValidationError", TWO_SUBNETS),
            ("unknown subnet", lambda: elb.create_load_balancer(
                Name="lost", Subnets=[two[0], missing]), "ValidationError",
             f"The subnet ID '{missing}' does not exist"),
            ("name a_b", lambda: elb.create_load_balancer(Name="a_b", Subnets=two),
             "ValidationError", "Invalid resource name"),
            ("name with a leading hyphen", lambda: elb.create_load_balancer(
                Name="-web", Subnets=two), "ValidationError", "Invalid resource name"),
            ("name of 33 characters", lambda: elb.create_load_balancer(
                Name="a" * 33, Subnets=two), "ValidationError", "Invalid resource name"),
            ("name taken", lambda: elb.create_load_balancer(Name="base", Subnets=two),
             "DuplicateLoadBalancerName", NOT_FOUND),
            ("idle timeout 120", lambda: elb.modify_load_balancer_attributes(
                LoadBalancerArn=self.lb,
                Attributes=[{"Key": "idle_timeout.timeout_seconds", "Value": "120"}]),
             "ValidationError",
             "Only default ELB attributes are supported: idle_timeout.timeout_seconds=120"),
            ("a target group's attribute on a balancer",
             lambda: elb.modify_load_balancer_attributes(
                 LoadBalancerArn=self.lb,
                 Attributes=[{"Key": "stickiness.enabled", "Value": "false"}]),
             "ValidationError",
             "Only default ELB attributes are supported: stickiness.enabled=false"),
        ])

    def test_the_cli_shows_the_refusals(self):
        two = self.subnets[:2]
        cases = [
            (("create-load-balancer", "--name", "inner", "--scheme", "internal", "--subnets",
              *two), "ValidationError", ONLY_ALB),
            (("create-load-balancer", "--name", "a_b", "--subnets", *two), "ValidationError",
             "Invalid resource name"),
            (("modify-load-balancer-attributes", "--load-balancer-arn", self.lb, "--attributes",
              "Key=idle_timeout.timeout_seconds,Value=120"), "ValidationError",
             "Only default ELB attributes are supported: idle_timeout.timeout_seconds=120"),
            (("register-targets", "--target-group-arn", self.tg, "--targets", "Id=localhost"),
             "ValidationError", NOT_IPV4),
        ]
        for arguments, code, message in cases:
            with self.subTest(arguments[0]):
                before = snapshot(self.raw)
                refusal = self.cli_refusal(*arguments)
                self.assertEqual((refusal.code, refusal.message), (code, message))
                self.assertEqual(snapshot(self.raw), before)

    def test_an_old_api_version_is_refused_before_the_action(self):
        before = snapshot(self.raw)
        for action in ("CreateLoadBalancer", "DescribeAccountLimits"):
            with self.subTest(action):
                status, body = self.query([
                    ("Action", action), ("Version", "2012-06-01"), ("Name", "old"),
                    ("Subnets.member.1", self.subnets[0]), ("Subnets.member.2", self.subnets[1])])
                self.assertEqual(status, 400, body)
                self.assertEqual((xml_texts(body, "Code"), xml_texts(body, "Message")),
                                 (["ValidationError"], ["Unsupported ELB API version"]))
        self.assertEqual(snapshot(self.raw), before)

    def test_listeners_off_the_servers_own_ports_are_refused(self):
        elb = self.raw
        https = lambda port: lambda: elb.create_listener(
            LoadBalancerArn=self.lb, Protocol="HTTPS", Port=port,
            Certificates=[{"CertificateArn": CERTIFICATE}],
            DefaultActions=[{"Type": "forward", "TargetGroupArn": self.tg}])
        self.assert_refused_unchanged([
            ("HTTP on port 80", lambda: elb.create_listener(
                LoadBalancerArn=self.lb, Protocol="HTTP", Port=80,
                DefaultActions=[{"Type": "forward", "TargetGroupArn": self.tg}]),
             "ValidationError", "Listener port must equal the quoravin HTTP port"),
            ("second HTTP listener", lambda: elb.create_listener(
                LoadBalancerArn=self.lb, Protocol="HTTP", Port=self.server.port,
                DefaultActions=[{"Type": "forward", "TargetGroupArn": self.tg}]),
             "DuplicateListener", NOT_FOUND),
            ("HTTPS on 443 without TLS", https(443), "ValidationError", NO_TLS),
            ("HTTPS on the HTTP port without TLS", https(self.server.port), "ValidationError",
             NO_TLS),
            ("TCP", lambda: elb.create_listener(
                LoadBalancerArn=self.lb, Protocol="TCP", Port=self.server.port,
                DefaultActions=[{"Type": "forward", "TargetGroupArn": self.tg}]),
             "ValidationError", "Only HTTP and HTTPS listeners are supported"),
        ])

    def test_rules_outside_the_limits_are_refused(self):
        elb = self.raw
        forward = [{"Type": "forward", "TargetGroupArn": self.tg}]
        rule = lambda priority, field, values: lambda: elb.create_rule(
            ListenerArn=self.listener, Priority=priority,
            Conditions=[{"Field": field, "Values": values}], Actions=forward)
        self.assert_refused_unchanged([
            ("priority 0", rule(0, "path-pattern", ["/x"]), "ValidationError",
             "Priority must be 1-50000"),
            ("priority 50001", rule(50001, "path-pattern", ["/x"]), "ValidationError",
             "Priority must be 1-50000"),
            ("host without a dot", rule(9, "host-header", ["localhost"]), "ValidationError",
             "Invalid rule condition value"),
            ("path without a slash", rule(9, "path-pattern", ["api"]), "ValidationError",
             "Invalid rule condition value"),
            ("header condition", rule(9, "http-header", ["x"]), "ValidationError",
             "Unsupported rule condition"),
            ("priority in use", rule(5, "path-pattern", ["/x"]), "PriorityInUse", NOT_FOUND),
            ("priorities clashing", lambda: elb.set_rule_priorities(RulePriorities=[
                {"RuleArn": self.rules[0], "Priority": 6}]), "PriorityInUse", NOT_FOUND),
            ("priorities naming a rule twice", lambda: elb.set_rule_priorities(RulePriorities=[
                {"RuleArn": self.rules[0], "Priority": 7},
                {"RuleArn": self.rules[0], "Priority": 8}]), "ValidationError",
             "Specify distinct rule ARNs"),
            ("the default rule's priority", lambda: elb.set_rule_priorities(RulePriorities=[
                {"RuleArn": self.rules[0], "Priority": 7},
                {"RuleArn": self.listener + "/default", "Priority": 8}]), "RuleNotFound",
             NOT_FOUND),
            ("deleting the default rule", lambda: elb.delete_rule(
                RuleArn=self.listener + "/default"), "OperationNotPermitted", NOT_FOUND),
            ("listener and rule ARNs", lambda: elb.describe_rules(
                ListenerArn=self.listener, RuleArns=[self.rules[0]]), "ValidationError",
             "Specify ListenerArn or RuleArns"),
            ("deleting a group a rule uses", lambda: elb.delete_target_group(
                TargetGroupArn=self.ruled), "ResourceInUse", IN_USE.format(self.ruled)),
            ("deleting a group a listener uses", lambda: elb.delete_target_group(
                TargetGroupArn=self.tg), "ResourceInUse", IN_USE.format(self.tg)),
        ])

    def test_targets_that_are_no_usable_addresses_are_refused(self):
        elb = self.raw
        register = lambda target: lambda: elb.register_targets(TargetGroupArn=self.tg,
                                                               Targets=[target])
        self.assert_refused_unchanged(
            [(f"Id={address}", register({"Id": address}), "ValidationError", NOT_IPV4)
             for address in ("localhost", "127.1", "010.0.0.1", "::1")]
            + [(f"Id={address}", register({"Id": address}), "ValidationError", BAD_TARGET)
               for address in ("224.0.0.1", "239.255.255.255", "0.0.0.0", "255.255.255.255")]
            + [("a zone", register({"Id": "127.0.0.2", "AvailabilityZone": "us-east-1a"}),
                "ValidationError", "Only all availability zones are supported"),
               ("port 0", register({"Id": "127.0.0.2", "Port": 0}), "ValidationError",
                "Port must be 1-65535"),
               ("no targets", lambda: elb.register_targets(TargetGroupArn=self.tg, Targets=[]),
                "ValidationError", "Targets must not be empty")])

    def test_target_groups_outside_the_model_are_refused(self):
        elb = self.raw
        self.assert_refused_unchanged([
            ("lambda with a port", lambda: elb.create_target_group(
                Name="fn", TargetType="lambda", Port=80),
             "ValidationError",
             "Lambda target groups do not accept port, protocol, VPC, or IP settings"),
            ("instance", lambda: elb.create_target_group(
                Name="vm", Protocol="HTTP", Port=80, VpcId=self.vpc, TargetType="instance"),
             "ValidationError", "Only HTTP1 IPv4 IP target groups are supported"),
            ("HTTPS", lambda: elb.create_target_group(
                Name="tls", Protocol="HTTPS", Port=443, VpcId=self.vpc, TargetType="ip"),
             "ValidationError", "Only HTTP is supported"),
            ("timeout not below the interval", lambda: elb.create_target_group(
                Name="slow", Protocol="HTTP", Port=80, VpcId=self.vpc, TargetType="ip",
                HealthCheckTimeoutSeconds=30), "ValidationError",
             "Health timeout must be less than interval"),
            ("unknown VPC", lambda: elb.create_target_group(
                Name="lost", Protocol="HTTP", Port=80, VpcId="vpc-0000000000000000a",
                TargetType="ip"), "ValidationError",
             "The vpc ID 'vpc-0000000000000000a' does not exist"),
            ("name taken", lambda: elb.create_target_group(
                Name="ruled", Protocol="HTTP", Port=80, VpcId=self.vpc, TargetType="ip"),
             "DuplicateTargetGroupName", NOT_FOUND),
        ])


if __name__ == "__main__":
    unittest.main()
