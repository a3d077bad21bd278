"""EC2's default network at start: a fresh server makes it, says so and describes it, NO_DEFAULTS=true
skips it, and a configuration without us-east-1 cannot start unless told to skip it."""

import os
import re
import subprocess
import unittest

from ec2_cli import ec2_cli
from harness import Server

MADE = re.compile(r'ec2 default network: (vpc-[0-9a-f]+) with subnets '
                  r'\["(subnet-[0-9a-f]+)", "(subnet-[0-9a-f]+)", "(subnet-[0-9a-f]+)"\]')
REFUSED = ("quoravin: cannot create the default network (set NO_DEFAULTS=true to skip it): "
           "InvalidRegion: The region 'us-east-1' is not enabled on this installation\n")
# (zone, CIDR block) of the default subnets, in the order they are made and logged.
SUBNETS = [("us-east-1a", "172.31.0.0/20"), ("us-east-1b", "172.31.16.0/20"),
           ("us-east-1c", "172.31.32.0/20")]
# Without us-east-1 the Route 53 export refuses too; switched off so that only the network does.
ELSEWHERE = {"regions": ["eu-west-1", "us-west-2"],
             "observability": {"history_region": "eu-west-1"}}


class Ec2DefaultNetworkTest(unittest.TestCase):
    def server(self, env, config=None):
        server = Server(config=config)
        self.addCleanup(server.close)
        server.env.pop("NO_DEFAULTS", None)
        server.env.update(env)
        return server

    def cli(self, server, *arguments):
        return ec2_cli(server.endpoint, server.access_key, server.secret_key, *arguments,
                       region="us-east-1")

    def test_each_start_makes_it_unless_told_not_to(self):
        for env, made in [({}, True), ({"NO_DEFAULTS": "false"}, True),
                          ({"NO_DEFAULTS": "true"}, False)]:
            with self.subTest(env=env):
                server = self.server(env).start()
                defaults = self.cli(server, "describe-vpcs", "--filters",
                                    "Name=is-default,Values=true")["Vpcs"]
                subnets = self.cli(server, "describe-subnets")["Subnets"]
                self.assertEqual(server.stop(), 0)
                found = MADE.findall(server.output())
                self.assertEqual(len(found), 1 if made else 0, server.output())
                self.assertEqual("ec2 default network" in server.output(), made)
                if not made:
                    self.assertEqual((defaults, subnets), ([], []))
                    continue
                vpc_id, *subnet_ids = found[0]
                self.assertEqual([(v["VpcId"], v["CidrBlock"], v["InstanceTenancy"], v["IsDefault"])
                                  for v in defaults], [(vpc_id, "172.31.0.0/16", "default", True)])
                shown = {s["SubnetId"]: s for s in subnets}
                self.assertEqual(sorted(shown), sorted(subnet_ids))
                self.assertEqual(
                    [(shown[i]["VpcId"], shown[i]["AvailabilityZone"], shown[i]["CidrBlock"],
                      shown[i]["MapPublicIpOnLaunch"], shown[i]["DefaultForAz"],
                      shown[i]["AvailableIpAddressCount"], shown[i].get("Tags", []))
                     for i in subnet_ids],
                    [(vpc_id, zone, block, True, True, 4091, []) for zone, block in SUBNETS])

    def test_a_configuration_without_us_east_1_refuses_the_start(self):
        server = self.server({"QUORAVIN_ROUTE53_METRICS": "false"}, ELSEWHERE)
        done = subprocess.run([server.executable], env=server.env, cwd=server.root,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(done.stderr.decode(), REFUSED)
        self.assertNotIn(b"quoravin listening on", done.stdout)
        self.assertFalse(os.path.exists(os.path.join(server.data_dir, "quoravin.pid")))

        server.env["NO_DEFAULTS"] = "true"
        server.start()
        self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main()
