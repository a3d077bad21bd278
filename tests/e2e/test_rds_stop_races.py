"""A server stopped or killed while it makes a database container leaves no database of its
installation behind: a graceful stop waits for the creation under way and then removes its
container and volume; after a kill, the container and volume that the killed server's `docker
run` makes once it has gone both carry the owner label, so the clean-up of a later start finds
them. The window is made certain by a docker client in front of the engine's
(tests/standins/pausing_docker.py) that holds the creation's `docker run` until the test lets it
go. On the stand-in docker, and on the real engine (skipped without one, failed under CI)."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import SOURCE_DIR, Server, appended_lines, poll, require_engine
from rds_calls import (IMAGES, STANDIN, RdsCalls, engine, instance_arn, rds_settings,
                       remove_labelled, standin)

PAUSING = os.path.join(SOURCE_DIR, "tests", "standins", "pausing_docker.py")
UNDER_WAY = "database creation(s) under way"


class StopRaceChecks(RdsCalls):
    """`client` is the docker client behind the pausing one; `client_env` what it needs."""

    client = None
    client_env = {}

    def setUp(self):
        super().setUp()
        self.pause = tempfile.mkdtemp(prefix="rds-pause-")
        self.addCleanup(shutil.rmtree, self.pause, ignore_errors=True)
        self.server = Server(config={"docker_binary": PAUSING,
                                     "rds": rds_settings({"postgres": IMAGES["postgres"]})},
                             env=dict(self.client_env, DOCKER_PAUSE_DIR=self.pause,
                                      DOCKER_PAUSE_CLIENT=self.client))
        self.addCleanup(self.server.close)
        self.addCleanup(self.let_go)
        self.volume = None
        self.addCleanup(self.remove_left)
        self.server.start()

    def remove_left(self):
        remove_labelled(self.docker, self.docker_env, self.server.data_dir)
        if self.volume:
            # One that lost its label is found by its name alone.
            subprocess.run([*self.docker, "volume", "rm", "-f", self.volume], capture_output=True,
                           timeout=120, env=self.docker_env)

    def let_go(self):
        open(os.path.join(self.pause, "go"), "a").close()

    def calls(self):
        return appended_lines.json_lines(os.path.join(self.pause, "calls.jsonl"))

    def paused_run(self):
        """Creates an instance; returns it, its volume's name and the process id of its
        `docker run`, once that run is held."""
        created = self.create("racing")
        marker = os.path.join(self.pause, "paused")
        poll(lambda: os.path.exists(marker) and os.path.getsize(marker) > 0, deadline=60,
             interval=0.02)
        with open(marker) as f:
            pid = int(f.read())
        self.volume = "quoravin-rds-" + created["DbiResourceId"].lower()
        return created, self.volume, pid

    def run_ended(self, pid):
        """Lets the held run go on and waits until it has ended."""
        self.let_go()

        def ended():
            try:
                with open(f"/proc/{pid}/stat") as stat:
                    return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
            except (FileNotFoundError, ProcessLookupError):
                # Gone before the open, or reaped between the open and the read.
                return True
        poll(ended, deadline=120, interval=0.05)

    def left(self, volume):
        """(containers labelled as the instance's, whether the volume exists by its name)."""
        containers, _ = self.of_instance(instance_arn("racing"))
        return containers, volume in engine(self.docker, self.docker_env, "volume", "ls", "-q")

    def test_a_graceful_stop_waits_for_the_creation_under_way(self):
        _, volume, pid = self.paused_run()
        held = len(self.calls())
        self.server.process.send_signal(signal.SIGTERM)

        # Let the run go once the stop waits for it, or, where a stop does not, once the stop
        # has removed what it found or the server has ended.
        def stop_went_on():
            removing = any(argv[:2] in (["volume", "rm"], ["rm", "-f"])
                           for argv in self.calls()[held:])
            return (UNDER_WAY in self.server.output() or removing
                    or self.server.process.poll() is not None)
        poll(stop_went_on, deadline=60, interval=0.02)
        self.run_ended(pid)
        self.assertEqual(self.server.stop(timeout=60), 0)
        self.assertEqual(self.left(volume), ([], False))
        self.assertEqual(self.labelled(), ([], []))

    def test_what_a_killed_servers_run_makes_goes_at_a_later_start(self):
        _, volume, pid = self.paused_run()
        self.server.process.kill()
        self.server.process.wait()
        # The next start's clean-up runs while the killed server's run is still held: it has
        # ended once a creation of the new server comes to its run.
        self.server.start()
        self.create("after")
        poll(lambda: any(argv[:1] == ["run"] and "quoravin-rds-us-east-1-after" in argv
                         for argv in self.calls()), deadline=60, interval=0.05)
        self.run_ended(pid)
        containers, made = self.left(volume)
        self.assertEqual((len(containers), made), (1, True))

        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        poll(lambda: self.left(volume) == ([], False) and self.labelled() == ([], []),
             deadline=60)
        self.assertEqual(self.described(), [])
        self.assertEqual(self.server.stop(), 0)


class RdsStopRaceStandinTest(StopRaceChecks, unittest.TestCase):
    client = STANDIN

    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="docker-standin-")
        self.docker, self.docker_env = standin(self.state)
        self.client_env = {"DOCKER_STANDIN_STATE": self.state}
        self.addCleanup(shutil.rmtree, self.state, ignore_errors=True)
        super().setUp()


class RdsStopRaceEngineTest(StopRaceChecks, unittest.TestCase):
    def setUp(self):
        require_engine(self, IMAGES["postgres"], "scripts/rds-images")
        self.client = shutil.which("docker")
        super().setUp()


if __name__ == "__main__":
    unittest.main()
