"""The attach-or-own decision of `--tui`: attach to the live owner of the data directory, own a
server when there is none, refuse whatever is unsafe. The console runs on a pseudo-terminal."""

import json
import os
import pty
import select
import socket
import subprocess
import time
import unittest
import urllib.request

from guard_harness import EXECUTABLE, Installation

# The console has taken the terminal once it entered the alternate screen.
ENTERED = b"\x1b[?1049h"


class ConsoleAttachTest(unittest.TestCase):
    def setUp(self):
        self.installation = Installation()
        self.addCleanup(self.installation.cleanup)
        with open(self.installation.config_path) as config:
            self.listen = json.load(config)["listen"]

    def tui(self, terminal=True, **env):
        environment = {k: v for k, v in self.installation.env().items()
                       if not k.startswith("AWS_")}
        environment.update(env)
        primary, secondary = pty.openpty()
        try:
            streams = {"stdin": secondary, "stdout": secondary} if terminal else {
                "stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL}
            done = subprocess.run([EXECUTABLE, "--tui"], env=environment,
                                  cwd=self.installation.root, stderr=subprocess.PIPE, text=True,
                                  timeout=60, **streams)
        finally:
            os.close(primary)
            os.close(secondary)
        return done.returncode, done.stderr

    def owned_session(self):
        """Runs `--tui` on a pseudo-terminal until the console has entered the alternate screen,
        then quits it with "q"; the exit status and whether the screen was entered."""
        environment = {k: v for k, v in self.installation.env().items()
                       if not k.startswith("AWS_")}
        primary, secondary = pty.openpty()
        screen = b""
        try:
            process = subprocess.Popen([EXECUTABLE, "--tui"], env=environment,
                                       cwd=self.installation.root, stdin=secondary,
                                       stdout=secondary, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 30
            while ENTERED not in screen and time.monotonic() < deadline:
                ready, _, _ = select.select([primary], [], [], 0.1)
                if ready:
                    screen += os.read(primary, 65536)
            os.write(primary, b"q")
            try:
                status = process.wait(timeout=30)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
        finally:
            os.close(primary)
            os.close(secondary)
        return status, ENTERED in screen

    def test_without_an_owner_a_free_port_is_owned_and_a_busy_one_refused(self):
        self.assertEqual(self.tui(terminal=False),
                         (1, "quoravin: --tui requires an interactive terminal on stdin and stdout\n"))
        self.assertEqual(self.owned_session(), (0, True))
        host, port = self.listen.rsplit(":", 1)
        with socket.create_server((host, int(port))):
            self.assertEqual(self.tui(), (1, "quoravin: An unrelated listener owns the configured "
                                             "port; refusing attachment\n"))

    def test_enforced_iam_needs_explicit_credentials(self):
        with open(self.installation.config_path) as config:
            settings = json.load(config)
        settings["iam"] = {"enforcement": "all", "workloads": {"credentials": "off"}}
        self.installation.write_config(settings)
        self.assertEqual(self.tui(), (1, "quoravin: Explicit credentials required for --tui with "
                                         "enforced IAM; set AWS_ACCESS_KEY_ID and "
                                         "AWS_SECRET_ACCESS_KEY to an access key of this server "
                                         "(and AWS_SESSION_TOKEN for a temporary one)\n"))

    def test_a_live_owner_needs_explicit_credentials(self):
        self.installation.start()
        deadline = time.monotonic() + 30
        while True:
            try:
                with urllib.request.urlopen(f"http://{self.listen}/_quoravin/health", timeout=2):
                    break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.assertEqual(self.tui(), (1, "quoravin: Explicit credentials required to attach to "
                                         "an existing server; set AWS_ACCESS_KEY_ID and "
                                         "AWS_SECRET_ACCESS_KEY to an access key of this server "
                                         "(and AWS_SESSION_TOKEN for a temporary one)\n"))
        # A key the server does not know gets as far as the identity check.
        status, error = self.tui(AWS_ACCESS_KEY_ID="AKIAEXAMPLE",
                                 AWS_SECRET_ACCESS_KEY="wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY")
        self.assertEqual(status, 1)
        self.assertTrue(error.startswith("quoravin: InvalidClientTokenId: "), error)
        self.assertEqual(self.tui(AWS_SESSION_TOKEN="token"),
                         (1, "quoravin: incomplete credential pair: supply AWS_ACCESS_KEY_ID and "
                             "AWS_SECRET_ACCESS_KEY (and optional AWS_SESSION_TOKEN)\n"))
        self.assertEqual(self.tui(AWS_REGION="ap-south-7", AWS_DEFAULT_REGION="us-east-1"),
                         (1, "quoravin: The selected AWS region is not configured locally\n"))


if __name__ == "__main__":
    unittest.main()
