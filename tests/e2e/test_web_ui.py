"""The web-interface launcher (`--ui`): Velmaris runs beside the server as a child process. A
stand-in Velmaris directory (its backend modules, built page and a `uvicorn` module that reports
what it was given) and a stand-in interpreter take the place of the real program."""

import contextlib
import io
import json
import os
import re
import shutil
import signal
import tempfile
import time
import unittest

from guard_harness import Installation
from harness import ACCOUNT_ID, Server, free_port, own_processes, poll, session

EXIT_TEXT = ("Velmaris exited (exit status: 0); check its output above, install its dependencies "
             "(in .venv in its directory, or for the Python that QUORAVIN_UI_PYTHON names) and "
             "verify VELMARIS_PORT is free")

STANDIN_FILES = {
    "backend/__init__.py": "",
    "backend/main.py": "app = object()\n",
    "backend/config.py": '''
import json
import os

AWS_ENDPOINT_URL = os.environ.get("AWS_ENDPOINT_URL")
AWS_REGION = os.environ.get("AWS_REGION")


class _Store:
    """Saved endpoints in the JSON file that STANDIN_STORE names."""

    def _entries(self):
        try:
            with open(os.environ["STANDIN_STORE"]) as stored:
                return json.load(stored)
        except FileNotFoundError:
            return {}

    def _save(self, name, how, url, region):
        entries = self._entries()
        entries[name] = {"url": url, "region": region, "by": how}
        with open(os.environ["STANDIN_STORE"], "w") as stored:
            json.dump(entries, stored)

    def get(self, name):
        return self._entries().get(name)

    def add(self, name, url, region=None):
        self._save(name, "add", url, region)

    def update(self, name, url=None, region=None):
        self._save(name, "update", url, region)


endpoint_store = _Store()
''',
    "ui/dist/index.html": "<html></html>\n",
    # Reports what it was asked to serve, then runs until SIGTERM or until STANDIN_EXIT_WHEN
    # names a file that exists.
    "uvicorn.py": '''
import json
import os
import signal
import sys
import time


def own_start():
    """This process's start time (field 22 of /proc/self/stat), by which the test knows it."""
    with open("/proc/self/stat") as f:
        return int(f.read().rpartition(")")[2].split()[19])


def run(app, host, port, access_log):
    report = os.environ["STANDIN_REPORT"]

    def terminated(*_):
        open(report + ".terminated", "w").close()
        sys.exit(0)

    signal.signal(signal.SIGTERM, terminated)
    with open(report + ".tmp", "w") as out:
        json.dump({"app": app, "host": host, "port": port, "access_log": access_log,
                   "pid": os.getpid(), "start": own_start(), "cwd": os.getcwd(), "argv": sys.argv,
                   "env": dict(os.environ)}, out)
    os.rename(report + ".tmp", report)
    exit_when = os.environ.get("STANDIN_EXIT_WHEN")
    while not (exit_when and os.path.exists(exit_when)):
        time.sleep(0.05)
''',
}


class WebUiTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quoravin-velmaris-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.velmaris = os.path.join(self.root, "velmaris")
        for name, content in STANDIN_FILES.items():
            path = os.path.join(self.velmaris, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as out:
                out.write(content)
        self.interpreter = os.path.join(self.root, "python-standin")
        with open(self.interpreter, "w") as out:
            out.write('#!/bin/sh\nexec python3 "$@"\n')
        os.chmod(self.interpreter, 0o755)
        self.report = os.path.join(self.root, "report.json")
        self.store = os.path.join(self.root, "endpoints.json")
        self.ui_port = free_port()

    def server(self, config=None, **env):
        """A started server with the stand-in Velmaris; an `env` value of None leaves the
        variable out."""
        settings = {
            "QUORAVIN_UI_DIR": self.velmaris,
            "QUORAVIN_UI_PYTHON": self.interpreter,
            "VELMARIS_PORT": str(self.ui_port),
            "AWS_ACCESS_KEY_ID": "AKIAVELMARISEXAMPLE",
            "AWS_SECRET_ACCESS_KEY": "velmaris-secret",
            "STANDIN_REPORT": self.report,
            "STANDIN_STORE": self.store,
        }
        settings.update(env)
        settings = {name: value for name, value in settings.items() if value is not None}
        # The web interface is told the configured address, so the port is one known in advance.
        # Two probes for a free port may be given the same one: the server's must differ from the
        # interface's, which the server refuses to share.
        port = free_port()
        while port == self.ui_port:
            port = free_port()
        server = Server(config=config, env=settings, arguments=["--ui"], port=port)
        self.addCleanup(server.close)
        return server.start()

    def reported(self, server):
        deadline = time.monotonic() + 30
        while not os.path.exists(self.report):
            if time.monotonic() > deadline:
                self.fail("Velmaris did not start:\n" + server.output())
            time.sleep(0.05)
        with open(self.report) as report:
            return json.load(report)

    def test_launch_applies_the_environment_and_stops_with_the_server(self):
        server = self.server(AWS_SESSION_TOKEN="session-token", AWS_PROFILE="dev",
                             AWS_DEFAULT_PROFILE="dev",
                             QUORAVIN_IAM_ROOT_MFA_SERIAL="arn:aws:iam::000000000000:mfa/root",
                             QUORAVIN_IAM_ROOT_MFA_BASE32_SEED="JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP")
        report = self.reported(server)
        endpoint = server.endpoint
        line = re.search(r"Velmaris UI \(pid (\d+)\): (\S+) \(AWS endpoint (\S+)\)\n", server.output())
        self.assertIsNotNone(line, server.output())
        self.assertEqual(line.groups(), (str(report["pid"]), f"http://127.0.0.1:{self.ui_port}",
                                         endpoint))
        self.assertEqual((report["app"], report["host"], report["port"], report["access_log"]),
                         ("backend.main:app", "127.0.0.1", self.ui_port, False))
        self.assertEqual(report["cwd"], self.velmaris)
        env = report["env"]
        expected = {
            "AWS_ENDPOINT_URL": endpoint,
            "VELMARIS_ENDPOINTS": "quoravin=" + endpoint,
            "AWS_REGION": "us-east-1",
            "AWS_DEFAULT_REGION": "us-east-1",
            "VELMARIS_DATA_DIR": os.path.join(server.data_dir, "ui"),
            "AWS_EC2_METADATA_DISABLED": "true",
            "PYTHONUNBUFFERED": "1",
            "AWS_ACCESS_KEY_ID": "AKIAVELMARISEXAMPLE",
            "AWS_SECRET_ACCESS_KEY": "velmaris-secret",
            "AWS_SESSION_TOKEN": "session-token",  # explicit credentials keep their token
        }
        self.assertEqual({name: env.get(name) for name in expected}, expected)
        self.assertTrue(env["VELMARIS_SERVICES"].startswith("monitoring,s3,sqs,"))
        for absent in ("AWS_PROFILE", "AWS_DEFAULT_PROFILE", "QUORAVIN_IAM_ROOT_ACCESS_KEY_ID",
                       "QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY", "QUORAVIN_IAM_ROOT_MFA_SERIAL",
                       "QUORAVIN_IAM_ROOT_MFA_BASE32_SEED"):
            self.assertNotIn(absent, env)
        with open(self.store) as stored:
            self.assertEqual(json.load(stored), {"quoravin": {"url": endpoint,
                                                              "region": "us-east-1", "by": "add"}})

        self.assertEqual(server.stop(), 0)
        self.assertTrue(os.path.exists(self.report + ".terminated"))
        self.assertFalse(own_processes.alive((report["pid"], report["start"])))

    def test_without_credentials_the_ui_signs_with_the_console_key(self):
        server = self.server(AWS_ACCESS_KEY_ID=None, AWS_SECRET_ACCESS_KEY=None)
        env = self.reported(server)["env"]
        key, secret = env["AWS_ACCESS_KEY_ID"], env["AWS_SECRET_ACCESS_KEY"]
        self.assertRegex(key, r"^AKIA[A-Z2-7]{16}$")
        self.assertEqual(len(secret), 40)
        self.assertNotIn("AWS_SESSION_TOKEN", env)
        sts = session().client(
            "sts", region_name="us-east-1", endpoint_url=server.endpoint,
            aws_access_key_id=key, aws_secret_access_key=secret)
        self.assertEqual(sts.get_caller_identity()["Arn"],
                         f"arn:aws:iam::{ACCOUNT_ID}:user/quoravin/quoravin-ui")
        # Every later start hands out the same key.
        self.assertEqual(server.stop(), 0)
        os.remove(self.report)
        server.start()
        again = self.reported(server)["env"]
        self.assertEqual((again["AWS_ACCESS_KEY_ID"], again["AWS_SECRET_ACCESS_KEY"]), (key, secret))

    def test_enforced_iam_needs_explicit_credentials(self):
        with self.assertRaises(AssertionError) as caught:
            self.server(config={"iam": {"enforcement": "all",
                                        "workloads": {"credentials": "off"}}},
                        AWS_ACCESS_KEY_ID=None, AWS_SECRET_ACCESS_KEY=None)
        self.assertIn("Console mode with enforced IAM requires AWS_ACCESS_KEY_ID and "
                      "AWS_SECRET_ACCESS_KEY for an authorized local identity",
                      str(caught.exception))
        self.assertFalse(os.path.exists(self.report))

    def test_a_child_that_exits_stops_the_server(self):
        with open(self.store, "w") as stored:
            json.dump({"quoravin": {"url": "http://127.0.0.1:1", "region": "eu-west-1"}}, stored)
        exit_now = os.path.join(self.root, "exit-now")
        # A bare interpreter name is looked up in the search path.
        server = self.server(STANDIN_EXIT_WHEN=exit_now, VELMARIS_SERVICES="s3,sqs",
                             VELMARIS_HOST="0.0.0.0", QUORAVIN_UI_PYTHON="python3")
        report = self.reported(server)
        self.assertIn(f"): http://0.0.0.0:{self.ui_port} (AWS endpoint", server.output())
        self.assertEqual(report["host"], "0.0.0.0")
        self.assertEqual(report["env"]["VELMARIS_SERVICES"], "s3,sqs")
        with open(self.store) as stored:
            self.assertEqual(json.load(stored)["quoravin"],
                             {"url": server.endpoint, "region": "us-east-1", "by": "update"})
        server.expect_end()
        open(exit_now, "w").close()
        self.assertEqual(server.process.wait(timeout=20), 1)
        self.assertIn(f"quoravin: {EXIT_TEXT}\n", server.output())
        # The server names what ended its serving before it says how it ends.
        self.assertIn(f"quoravin stopping: the web interface ended: {EXIT_TEXT}\n",
                      server.output())

    def test_an_end_the_test_did_not_expect_fails_it_with_the_status_and_output(self):
        exit_now = os.path.join(self.root, "exit-now")
        server = self.server(STANDIN_EXIT_WHEN=exit_now)
        self.reported(server)
        told = io.StringIO()
        with contextlib.redirect_stderr(told):
            open(exit_now, "w").close()
            poll(lambda: "while the test still used it" in told.getvalue(), deadline=30)
            with self.assertRaises(AssertionError) as closed:
                server.close()
        message = str(closed.exception)
        self.assertIn("ended with exit status 1 while the test still used it", message)
        self.assertIn(f"quoravin stopping: the web interface ended: {EXIT_TEXT}", message)
        self.assertIn(f"quoravin: {EXIT_TEXT}", message)


class WebUiSettingsTest(unittest.TestCase):
    """Bad settings stop `--ui` before the data directory is touched."""

    def setUp(self):
        self.installation = Installation()
        self.addCleanup(self.installation.cleanup)
        self.velmaris = os.path.join(self.installation.root, "velmaris")
        for name in ("backend/main.py", "ui/dist/index.html"):
            os.makedirs(os.path.dirname(os.path.join(self.velmaris, name)), exist_ok=True)
            open(os.path.join(self.velmaris, name), "w").close()

    def run_ui(self, **env):
        base = {k: v for k, v in self.installation.env().items()
                if k not in ("AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "VELMARIS_PORT")}
        base["QUORAVIN_UI_DIR"] = self.velmaris
        base.update(env)
        return self.installation.run("--ui", env=base)

    def test_bad_settings_are_refused(self):
        with open(self.installation.config_path) as config:
            listen_port = json.load(config)["listen"].rsplit(":", 1)[1]
        port_text = "VELMARIS_PORT must be an integer between 1 and 65535"
        both = ("--ui requires both AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY when supplying "
                "credentials")
        empty = os.path.join(self.installation.root, "empty")
        os.mkdir(empty)
        cases = [
            ({"VELMARIS_PORT": "0"}, port_text),
            ({"VELMARIS_PORT": "-1"}, port_text),
            ({"VELMARIS_PORT": "65536"}, port_text),
            ({"VELMARIS_PORT": ""}, port_text),
            ({"VELMARIS_PORT": "80a"}, port_text),
            ({"VELMARIS_PORT": listen_port}, "VELMARIS_PORT must differ from the quoravin HTTP port"),
            ({"AWS_ACCESS_KEY_ID": "AKIAEXAMPLE"}, both),
            ({"AWS_SECRET_ACCESS_KEY": "secret"}, both),
            ({"VELMARIS_HOST": "localhost"}, "VELMARIS_HOST must be an IP address"),
            ({"QUORAVIN_UI_DIR": empty},
             f"Velmaris backend and built UI are missing from {empty}; set QUORAVIN_UI_DIR to "
             "the bundled velmaris directory, or put it beside the program as \"velmaris\": a "
             "copy of Velmaris holding backend/main.py and its built front end "
             "ui/dist/index.html, which neither scripts/run nor the quoravin build makes"),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                self.assertEqual(self.run_ui(**env), (1, "", f"quoravin: {expected}\n"))
                self.assertFalse(os.path.exists(self.installation.data_dir))

        with open(self.installation.config_path) as config:
            settings = json.load(config)
        settings["listen"] = "localhost:4566"
        self.installation.write_config(settings)
        self.assertEqual(self.run_ui(), (1, "", "quoravin: --ui requires listen to be an IP "
                                                "address and port\n"))
        self.assertFalse(os.path.exists(self.installation.data_dir))

    def test_a_missing_interpreter_fails_the_start(self):
        status, _, err = self.run_ui(QUORAVIN_UI_PYTHON="/nonexistent/python",
                                     VELMARIS_PORT=str(free_port()),
                                     AWS_ACCESS_KEY_ID="AKIAEXAMPLE", AWS_SECRET_ACCESS_KEY="s")
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith(
            "quoravin: cannot start Velmaris using /nonexistent/python: No such file or "
            "directory; set QUORAVIN_UI_PYTHON to a Python that has Velmaris's dependencies, or "
            f"install them in a virtual environment at {self.velmaris}/.venv\n"), err)


if __name__ == "__main__":
    unittest.main()
