"""The terminal console (`quoravin --tui`) in a real terminal (tmux), as a user drives it: a
session that owns its server and one attached to a running server, quitting, SIGTERM, a terminal
too narrow, the log without secrets, and the inputs refused before the terminal is touched."""

import http.server
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

import harness
from tmux_driver import Tmux

OWNED = "TUI-owned server; exits with session"
UI_CALLER = f"Caller: arn:aws:iam::{harness.ACCOUNT_ID}:user/quoravin/quoravin-ui"
RESIZE = "Resize terminal to at least 80 × 24. Press q to quit."


def console_env(server, **extra):
    env = dict(server.env)
    env.update({"TERM": "xterm-256color", "LANG": "C.UTF-8"})
    for name in ("AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_REGION",
                 "AWS_DEFAULT_REGION"):
        env.pop(name, None)
    env.update(extra)
    return env


def attached_console(test, server):
    """A console in tmux attached to `server` as its root user, once its identity shows; closed
    when `test` ends."""
    term = Tmux(console_env(server, AWS_ACCESS_KEY_ID=server.access_key,
                            AWS_SECRET_ACCESS_KEY=server.secret_key))
    test.addCleanup(term.close)
    term.start([harness.EXECUTABLE, "--tui"], cwd=server.root)
    term.wait_for("Attached server", f"arn:aws:iam::{harness.ACCOUNT_ID}:root")
    return term


def settled(term, title):
    """Waits for the list titled `title` to have loaded (keys that make a request are refused
    while one is in flight)."""
    term.wait_for(f"┌{title}─")
    term.wait_until(lambda: "Loading…" not in term.screen(), f"the listing of {title}")


def port_open(port):
    with socket.socket() as probe:
        probe.settimeout(1)
        return probe.connect_ex(("127.0.0.1", port)) == 0


class ConsoleCase(unittest.TestCase):
    def unstarted(self, **config):
        """A harness server's directory and configuration (IAM "off" unless `config` says
        otherwise), not started, on a quiet port."""
        settings = {"iam": {"enforcement": "off", "workloads": {"credentials": "off"}}}
        settings.update(config)
        server = harness.Server(config=settings, port=harness.quiet_port())
        self.addCleanup(server.close)
        return server

    def console(self, server, stdin=None, width=120, **env):
        term = Tmux(console_env(server, **env), width=width)
        self.addCleanup(term.close)
        term.start([harness.EXECUTABLE, "--tui"], cwd=server.root, stdin=stdin)
        return term


class OwnedConsoleTest(ConsoleCase):
    def test_owned_session_shows_ui_caller_and_quit_stops_the_server(self):
        server = self.unstarted()
        term = self.console(server)
        term.wait_for(" quoravin ", OWNED, UI_CALLER, deadline=60)
        self.assertEqual(term.value("alternate_on"), "1")
        iam = server.client("iam")
        users = [user["UserName"] for user in iam.list_users()["Users"]]
        self.assertIn("quoravin-ui", users)
        pid_file = os.path.join(server.data_dir, "quoravin.pid")
        self.assertTrue(os.path.exists(pid_file))

        term.keys("q")
        term.wait_for("EXIT=0", deadline=30)
        self.assertEqual(term.value("alternate_on"), "0")
        term.wait_until(lambda: not port_open(server.port), "the port closing")
        self.assertFalse(os.path.exists(pid_file))

        with open(os.path.join(server.data_dir, "tui.log"), encoding="utf-8",
                  errors="replace") as log:
            text = log.read()
        self.assertIn("listening on", text)
        self.assertNotIn(server.secret_key, text)
        self.assertNotIn("AWS4-HMAC-SHA256 Credential=", text)
        self.assertNotIn("Signature=", text)

    def test_host_tools_never_get_the_terminal(self):
        # The lxc the server runs (it lists its machines at start) is a wrapper that records
        # where its standard streams go, then hands over to the harness's stand-in.
        scratch = tempfile.mkdtemp(prefix="quoravin-tui-lxc-")
        self.addCleanup(shutil.rmtree, scratch, True)
        record = os.path.join(scratch, "streams")
        wrapper = os.path.join(scratch, "lxc")
        with open(wrapper, "w") as out:
            out.write("#!/bin/sh\n"
                      f"readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 >> {record}\n"
                      f"exec {sys.executable} {harness.LXC_STANDIN} \"$@\"\n")
        os.chmod(wrapper, 0o755)
        server = self.unstarted(lxc_binary=wrapper)
        server.env["LXD_STANDIN_STATE"] = os.path.join(server.root, "lxd-standin")
        os.makedirs(server.env["LXD_STANDIN_STATE"], exist_ok=True)
        term = self.console(server)
        term.wait_for(OWNED, UI_CALLER, deadline=60)
        term.wait_until(lambda: os.path.exists(record) and os.path.getsize(record) > 0,
                        "a host tool's start")
        with open(record) as streams:
            targets = streams.read().split()
        self.assertEqual(targets[0], "/dev/null")
        for target in targets[:3]:
            self.assertFalse(target.startswith("/dev/pts/"), targets)
        term.keys("q")
        term.wait_for("EXIT=0", deadline=30)

    def test_narrow_terminal_only_quits(self):
        server = self.unstarted()
        term = self.console(server)
        term.wait_for(OWNED, UI_CALLER, deadline=60)
        term.resize(79)
        before = term.wait_for(RESIZE)
        term.keys("r")
        # "r" reloads nothing there: the resize text stays and no listing starts.
        term.wait_for(RESIZE)
        self.assertNotIn("EXIT=", before)
        term.keys("q")
        term.wait_for("EXIT=0", deadline=30)
        self.assertEqual(term.value("alternate_on"), "0")

    def test_sigterm_restores_the_terminal_and_exits_zero(self):
        server = self.unstarted()
        term = self.console(server)
        term.wait_for(OWNED, UI_CALLER, deadline=60)
        with open(os.path.join(server.data_dir, "quoravin.pid")) as record:
            pid, start = map(int, record.read().split())
        self.assertTrue(harness.own_processes.signal_process((pid, start), signal.SIGTERM))
        term.wait_for("EXIT=0", deadline=30)
        self.assertEqual(term.value("alternate_on"), "0")
        self.assertFalse(port_open(server.port))


class AttachedConsoleTest(ConsoleCase):
    def test_attached_session_leaves_the_server_running(self):
        server = harness.Server().start()
        self.addCleanup(server.close)
        term = self.console(server, AWS_ACCESS_KEY_ID=server.access_key,
                            AWS_SECRET_ACCESS_KEY=server.secret_key)
        term.wait_for("Attached server", f"arn:aws:iam::{harness.ACCOUNT_ID}:root")
        term.keys("q")
        term.wait_for("EXIT=0")
        self.assertEqual(term.value("alternate_on"), "0")
        status, _, _ = server.request("GET", "/_quoravin/health")
        self.assertEqual(status, 200)

    def test_wrong_secret_is_refused_before_the_terminal(self):
        server = harness.Server().start()
        self.addCleanup(server.close)
        term = self.console(server, AWS_ACCESS_KEY_ID=server.access_key,
                            AWS_SECRET_ACCESS_KEY="wrong" + server.secret_key)
        seen = []
        screen = term.wait_for("EXIT=1", watch=lambda _: seen.append(term.value("alternate_on")))
        self.assertIn("quoravin: SignatureDoesNotMatch", screen)
        self.assertNotIn("1", seen)


class _Unrelated(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


class RefusedInputTest(ConsoleCase):
    """Each case: a line on standard error, exit status 1, the alternate screen never entered."""

    def refused(self, server, text, stdin=None, deadline=10, **env):
        term = self.console(server, stdin=stdin, **env)
        seen = []
        screen = term.wait_for("EXIT=1", deadline=deadline,
                               watch=lambda _: seen.append(term.value("alternate_on")))
        self.assertIn("quoravin: " + text, screen)
        self.assertNotIn("1", seen)
        return screen

    def test_refusals(self):
        cases = [
            ("stdin from the null device", {}, {}, "/dev/null",
             "--tui requires an interactive terminal on stdin and stdout"),
            ("host name", {"listen": "localhost:4566"}, {}, None,
             "--tui requires listen to be an IP address and port"),
            ("port 0", {"listen": "127.0.0.1:0"}, {}, None,
             "--tui requires a nonzero listening port"),
            ("short account", {"account_id": "12345"}, {}, None,
             "account_id must contain exactly 12 decimal digits"),
            ("half a key pair", {}, {"AWS_ACCESS_KEY_ID": "AKIAEXAMPLE"}, None,
             "incomplete credential pair"),
            ("enforced IAM", {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}, {}, None,
             "Explicit credentials required for --tui with enforced IAM"),
        ]
        for name, config, env, stdin, text in cases:
            with self.subTest(name):
                server = self.unstarted(**config)
                self.refused(server, text, stdin=stdin, **env)

    def test_unrelated_listener_on_the_port(self):
        server = self.unstarted()
        listener = http.server.HTTPServer(("127.0.0.1", server.port), _Unrelated)
        self.addCleanup(listener.server_close)
        thread = threading.Thread(target=listener.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(listener.shutdown)
        self.refused(server, "An unrelated listener owns the configured port; refusing attachment")

    def test_silent_owner_hits_the_identity_deadline(self):
        server = self.unstarted()
        os.makedirs(server.data_dir, exist_ok=True)
        poser = os.path.join(harness.SOURCE_DIR, "tests", "standins", "silent_owner.py")
        process = subprocess.Popen([sys.executable, poser, str(server.port),
                                    os.path.join(server.data_dir, "quoravin.pid")],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.assertEqual(process.stdout.readline().strip(), "ready")
        self.refused(server, "Identity verification deadline exceeded", deadline=30,
                     AWS_ACCESS_KEY_ID="AKIAEXAMPLE", AWS_SECRET_ACCESS_KEY="secret")


if __name__ == "__main__":
    unittest.main()
