"""EC2 after a restart on the stand-in lxc: the server adopts the machines it launched, on the
same data directory, with their IDs, states, addresses, tags and key names, and brings back the
VPC, subnet and default group they live in under their IDs, beside the default network made anew
at each start. A machine the host lists as "Frozen" comes back stopped."""

import json
import re
import unittest

from ec2_cli import Ec2Cli
from harness import ServerTestCase, poll
from test_ec2_instances import IMAGE, StandIn, ec2_settings

RECOVERED = re.compile(r"ec2 recovered instances: (\[.*\])")


class RecoveryTest(StandIn, Ec2Cli, ServerTestCase):
    server_config = {"ec2": ec2_settings(2000)}

    def instances(self):
        reply = self.ec2("describe-instances")
        return {i["InstanceId"]: i for r in reply["Reservations"] for i in r["Instances"]}

    def default_vpcs(self):
        reply = self.ec2("describe-vpcs", "--filters", "Name=is-default,Values=true")
        return [v["VpcId"] for v in reply["Vpcs"]]

    def restart(self):
        """The names that the new start reports adopted, once it has logged them."""
        seen = len(RECOVERED.findall(self.server.output()))
        self.server.stop()
        self.server.start()
        lines = poll(lambda: RECOVERED.findall(self.server.output())[seen:])
        return json.loads(lines[0])

    def test_a_restart_adopts_the_machines_with_their_network(self):
        self.ec2("create-key-pair", "--key-name", "k1")
        vpc = self.default_vpcs()[0]
        subnet = self.ec2("describe-subnets", "--filters",
                          f"Name=vpc-id,Values={vpc}")["Subnets"][0]["SubnetId"]
        launched = self.ec2("run-instances", "--image-id", IMAGE, "--subnet-id", subnet,
                            "--instance-type", "t3.micro", "--count", "2", "--key-name", "k1",
                            "--tag-specifications",
                            "ResourceType=instance,Tags=[{Key=Team,Value=blue}]")
        ids = sorted(i["InstanceId"] for i in launched["Instances"])
        self.ec2("wait", "instance-running", "--instance-ids", *ids)
        self.ec2("stop-instances", "--instance-ids", ids[1])
        self.ec2("wait", "instance-stopped", "--instance-ids", ids[1])
        before = self.instances()
        group = self.ec2("describe-security-groups", "--filters", f"Name=vpc-id,Values={vpc}",
                         "Name=group-name,Values=default")["SecurityGroups"][0]["GroupId"]

        self.assertEqual(sorted(self.restart()), ids)
        after = self.instances()
        self.assertEqual(sorted(after), ids)
        for instance_id in ids:
            with self.subTest(instance_id):
                old, new = before[instance_id], after[instance_id]
                for field in ("State", "PrivateIpAddress", "KeyName", "Tags", "SubnetId",
                              "VpcId", "SecurityGroups"):
                    self.assertEqual(new.get(field), old.get(field), field)
        self.assertEqual(after[ids[0]]["State"]["Name"], "running")
        self.assertEqual(after[ids[1]]["State"]["Name"], "stopped")
        self.assertIn("PrivateIpAddress", after[ids[1]])
        self.assertEqual(after[ids[0]]["Tags"], [{"Key": "Team", "Value": "blue"}])
        # The recorded VPC is back beside the new default one, which stays the only default.
        self.ec2("describe-vpcs", "--vpc-ids", vpc)
        self.ec2("describe-subnets", "--subnet-ids", subnet)
        self.ec2("describe-security-groups", "--group-ids", group)
        defaults = self.default_vpcs()
        self.assertEqual(len(defaults), 1)
        self.assertNotEqual(defaults, [vpc])

        # A machine the host calls "Frozen" is no running machine: it comes back stopped.
        with open(self.standin("machines.json"), "w") as f:
            json.dump({ids[0]: {"status": "Frozen"}}, f)
        self.assertEqual(sorted(self.restart()), ids)
        frozen = self.instances()[ids[0]]
        self.assertEqual(frozen["State"]["Name"], "stopped")
        self.assertEqual(frozen["PrivateIpAddress"], before[ids[0]]["PrivateIpAddress"])
        self.assertEqual(len(self.default_vpcs()), 1)


if __name__ == "__main__":
    unittest.main()
