"""Runs the built quoravin executable on a fresh data directory, as a user would."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BUILD_DIR = os.environ.get("QUORAVIN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
SOURCE_DIR = os.path.abspath(os.environ.get("QUORAVIN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../..")))
EXECUTABLE = os.path.abspath(os.path.join(BUILD_DIR, "quoravin"))


def free_port():
    """A port nothing listens on right now; another process may take it before it is bound."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Installation:
    """A temporary directory with a configuration whose data directory is `data` inside it.
    The server listens on `port`: by default a free port known in advance, which the console's
    attach decision needs; 0 lets the system choose, so that no other test can take it first."""

    def __init__(self, port=None):
        self.root = tempfile.mkdtemp(prefix="quoravin-e2e-")
        self.data_dir = os.path.join(self.root, "data")
        self.pid_file = os.path.join(self.data_dir, "quoravin.pid")
        self.config_path = os.path.join(self.root, "quoravin.json")
        with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
            config = json.load(shipped)
        config["listen"] = f"127.0.0.1:{free_port() if port is None else port}"
        config["data_dir"] = self.data_dir
        # The server binds the ECR registry's port from its start: one of its own.
        config["ecr"]["registry_port"] = free_port()
        self.write_config(config)
        self.servers = []

    def write_config(self, config):
        with open(self.config_path, "w") as out:
            json.dump(config, out)

    def env(self, **extra):
        env = dict(os.environ, QUORAVIN_CONFIG=self.config_path, NO_COLOR="1")
        env.update(extra)
        return env

    def run(self, *arguments, env=None, timeout=60):
        """Runs quoravin to completion; returns (exit status, stdout, stderr)."""
        done = subprocess.run([EXECUTABLE, *arguments], env=env or self.env(), cwd=self.root,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=timeout)
        return done.returncode, done.stdout, done.stderr

    def start(self):
        """Starts a server and waits until it owns the data directory."""
        log = open(os.path.join(self.root, f"server-{len(self.servers)}.log"), "w")
        server = subprocess.Popen([EXECUTABLE], env=self.env(), cwd=self.root,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.servers.append(server)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.recorded_pid() == server.pid:
                return server
            if server.poll() is not None:
                raise AssertionError(f"server exited with {server.returncode}: {self.log(server)}")
            time.sleep(0.05)
        raise AssertionError("server did not claim its pid file within 30 s")

    def log(self, server):
        with open(os.path.join(self.root, f"server-{self.servers.index(server)}.log")) as log:
            return log.read()

    def recorded_pid(self):
        try:
            with open(self.pid_file) as record:
                return int(record.read().split()[0])
        except (OSError, ValueError, IndexError):
            return None

    def write_pid_file(self, content):
        os.makedirs(self.data_dir, exist_ok=True)
        with open(self.pid_file, "w") as record:
            record.write(content)

    def cleanup(self):
        for server in self.servers:
            if server.poll() is None:
                server.send_signal(signal.SIGKILL)
                server.wait(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)


def start_time(pid):
    """Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot."""
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[19])
