"""LXD as a real engine: scripts/engines starts, preseeds and stops its own daemon, and
scripts/ec2-images builds the instance image once. Skipped where LXD does not answer (failed
under CI, which starts it)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from harness import SOURCE_DIR, own_processes, require_lxd

ENGINES = os.path.join(SOURCE_DIR, "scripts", "engines")
IMAGES = os.path.join(SOURCE_DIR, "scripts", "ec2-images")


class EnginesRowTest(unittest.TestCase):
    def test_up_preseeds_a_daemon_of_its_own_and_down_stops_it(self):
        lxc = require_lxd(self)
        # A daemon directory of its own, so that the LXD the other tests use stays as it is.
        folder = tempfile.mkdtemp(prefix="quoravin-lxd-")
        self.addCleanup(shutil.rmtree, folder, True)
        env = dict(os.environ, LXD_DIR=os.path.join(folder, "var"), QUORAVIN_ENGINES="lxd")
        os.makedirs(env["LXD_DIR"])
        engines = os.path.join(folder, "engines")

        def run(*argv):
            return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=300,
                                  stdin=subprocess.DEVNULL)

        self.addCleanup(run, ENGINES, "down", engines)
        up = run(ENGINES, "up", engines)
        self.assertEqual(0, up.returncode, up.stdout + up.stderr)
        self.assertIn("engines: lxd answers after", up.stdout)
        with open(os.path.join(engines, "lxd.pid")) as f:
            pid = int(f.read())
        # Known by its start time while it answers, so that a later process of its id is not it.
        daemon = own_processes.identity(pid)
        self.assertIsNotNone(daemon)
        server = json.loads(run(lxc, "query", "/1.0").stdout)
        self.assertEqual({"core.proxy_http": "http://127.0.0.1:9",
                          "core.proxy_https": "http://127.0.0.1:9",
                          "images.auto_update_interval": "0"}, server["config"])
        pools = json.loads(run(lxc, "query", "/1.0/storage-pools?recursion=1").stdout)
        self.assertEqual([("default", "dir")], [(p["name"], p["driver"]) for p in pools])
        networks = json.loads(run(lxc, "query", "/1.0/networks?recursion=1").stdout)
        self.assertEqual([], [n["name"] for n in networks if n.get("managed")])
        profile = json.loads(run(lxc, "query", "/1.0/profiles/default").stdout)
        self.assertEqual({"root": {"path": "/", "pool": "default", "type": "disk"}}, profile["devices"])
        with open(f"/proc/{pid}/environ", "rb") as f:
            environ = f.read().split(b"\0")
        self.assertIn(b"HTTP_PROXY=http://127.0.0.1:9", environ)
        self.assertIn(b"HTTPS_PROXY=http://127.0.0.1:9", environ)

        down = run(ENGINES, "down", engines)
        self.assertEqual(0, down.returncode, down.stdout + down.stderr)
        deadline = time.monotonic() + 30
        while own_processes.alive(daemon) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(own_processes.alive(daemon), "lxd is still running after down")
        self.assertNotEqual(0, run(lxc, "query", "/1.0").returncode)


class InstanceImageTest(unittest.TestCase):
    def test_image_is_built_once(self):
        lxc = require_lxd(self)
        first = subprocess.run([sys.executable, IMAGES], capture_output=True, text=True,
                               timeout=1800, stdin=subprocess.DEVNULL)
        self.assertEqual(0, first.returncode, first.stderr)
        alias = json.loads(subprocess.run([lxc, "query", "/1.0/images/aliases/quoravin/debian-12"],
                                          capture_output=True, text=True, timeout=60).stdout)
        image = json.loads(subprocess.run([lxc, "query", "/1.0/images/" + alias["target"]],
                                          capture_output=True, text=True, timeout=60).stdout)
        self.assertEqual("x86_64", image["architecture"])
        self.assertRegex(image["properties"]["quoravin.inputs.sha256"], "^[0-9a-f]{64}$")

        second = subprocess.run([sys.executable, IMAGES], capture_output=True, text=True,
                                timeout=600, stdin=subprocess.DEVNULL)
        self.assertEqual(0, second.returncode, second.stderr)
        self.assertIn("quoravin/debian-12: unchanged", second.stdout)
        again = json.loads(subprocess.run([lxc, "query", "/1.0/images/aliases/quoravin/debian-12"],
                                          capture_output=True, text=True, timeout=60).stdout)
        self.assertEqual(alias["target"], again["target"])


class NoLxdTest(unittest.TestCase):
    def test_images_script_exits_zero_without_lxd(self):
        done = subprocess.run([sys.executable, IMAGES, "--lxc", "/nonexistent/lxc"],
                              capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertIn("ec2-images: no LXD answers", done.stdout)


if __name__ == "__main__":
    unittest.main()
