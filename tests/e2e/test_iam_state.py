"""The IAM state at start: the server reads the sealed IAM document of its data directory, keeps
it across restarts, refuses a document it cannot trust, and takes the account-root credentials
from the environment only as a complete pair."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import ACCOUNT_ID, BUILD_DIR, EXECUTABLE, Server

TOOL = os.path.join(BUILD_DIR, "drivers", "catalog_tool")
ROOT_REFUSAL = ("QUORAVIN_IAM_ROOT_ACCESS_KEY_ID and QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY must be "
                "set together, each to a non-empty UTF-8 text")


def catalog(command, data_dir, stdin=None):
    result = subprocess.run([TOOL, command, data_dir, ACCOUNT_ID, "iam"], input=stdin,
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"catalog_tool {command} failed: {result.stderr}")
    return result.stdout.strip()


def document(state, account=ACCOUNT_ID, schema=1):
    return json.dumps({"account": account, "schema": schema, "state": state})


ALICE = {"arn": f"arn:aws:iam::{ACCOUNT_ID}:user/alice", "path": "/", "id": "AIDAALICE",
         "name": "alice", "created": "2026-03-14T15:09:26.250+00:00", "tags": [],
         "attached": [], "inline": {}, "groups": [], "permissions_boundary": None}


class IamStateTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="quoravin-iam-")
        self.addCleanup(shutil.rmtree, self.temp, True)
        self.data_dir = os.path.join(self.temp, "data")

    def server(self, **env):
        server = Server(config={"data_dir": self.data_dir}, env=env)
        self.addCleanup(server.close)
        return server

    def refusal(self, server):
        """Runs the server to its end; returns what it printed when it refused to start."""
        result = subprocess.run([EXECUTABLE], env=server.env, cwd=server.root,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertNotIn("quoravin listening on", result.stdout + result.stderr)
        return result.stderr

    def load_refusal(self, server):
        """Runs the server to its end; returns the last line it printed. The stored state loads
        once the server answers, and a document that does not load stops it with the status and
        message of a refused start."""
        result = subprocess.run([EXECUTABLE], env=server.env, cwd=server.root,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        return result.stderr.splitlines()[-1]

    def test_state_survives_restarts_and_an_untrusted_document_stops_the_start(self):
        self.server().start().stop()  # makes the data directory and its master key
        self.assertEqual(catalog("load", self.data_dir), "absent")  # nothing saved without change

        stored = document({"users": {"alice": ALICE}})
        catalog("save", self.data_dir, stored)
        for _ in range(2):
            self.assertEqual(self.server().start().stop(), 0)
        self.assertEqual(json.loads(catalog("load", self.data_dir)), json.loads(stored))

        cases = [
            ("another account", document({}, account="111111111111"),
             "IAM catalog schema or account does not match"),
            ("schema 1.0", document({}).replace('"schema": 1', '"schema": 1.0'),
             "IAM catalog schema or account does not match"),
            ("users null", document({"users": None}), "IAM catalog is corrupt"),
            ("role without arn", document({"roles": {"r": {"name": "r"}}}),
             "IAM catalog is corrupt"),
            ("user without its group list",
             document({"users": {"alice": {k: v for k, v in ALICE.items() if k != "groups"}}}),
             "IAM catalog is corrupt"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                catalog("save", self.data_dir, text)
                self.assertEqual(self.load_refusal(self.server()),
                                 f"quoravin: InternalFailure: {message}")

    def test_root_credentials_come_as_a_complete_pair(self):
        for name, drop, empty in [("only the key id", "QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY", None),
                                  ("only the secret", "QUORAVIN_IAM_ROOT_ACCESS_KEY_ID", None),
                                  ("an empty secret", None, "QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY")]:
            with self.subTest(name):
                server = self.server()
                if drop:
                    server.env.pop(drop)
                if empty:
                    server.env[empty] = ""
                self.assertEqual(self.refusal(server), f"quoravin: {ROOT_REFUSAL}\n")

        neither = self.server()
        for variable in ("QUORAVIN_IAM_ROOT_ACCESS_KEY_ID", "QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY"):
            neither.env.pop(variable)
        self.assertEqual(neither.start().stop(), 0)


if __name__ == "__main__":
    unittest.main()
