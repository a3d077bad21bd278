"""EC2's default network at start: a fresh server makes it and says so, NO_DEFAULTS=true skips
it, and a configuration without us-east-1 cannot start unless told to skip it."""

import os
import re
import subprocess
import unittest

from harness import Server

MADE = re.compile(r'ec2 default network: (vpc-[0-9a-f]+) with subnets '
                  r'\["(subnet-[0-9a-f]+)", "(subnet-[0-9a-f]+)", "(subnet-[0-9a-f]+)"\]')
REFUSED = ("quoravin: cannot create the default network (set NO_DEFAULTS=true to skip it): "
           "InvalidRegion: The region 'us-east-1' is not enabled on this installation\n")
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

    def test_each_start_makes_it_unless_told_not_to(self):
        for env, made in [({}, True), ({"NO_DEFAULTS": "false"}, True),
                          ({"NO_DEFAULTS": "true"}, False)]:
            with self.subTest(env=env):
                server = self.server(env).start()
                self.assertEqual(server.stop(), 0)
                found = MADE.findall(server.output())
                self.assertEqual(len(found), 1 if made else 0, server.output())
                if made:
                    self.assertEqual(len(set(found[0])), 4, found)
                self.assertEqual("ec2 default network" in server.output(), made)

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
