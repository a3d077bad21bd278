"""One server per data directory: the start-up lock, the pid file and `quoravin --stop`."""

import os
import signal
import subprocess
import unittest

from guard_harness import Installation, start_time

LOCK_REFUSAL = "quoravin: Another quoravin is starting or running for this data directory\n"


class StartupGuardTest(unittest.TestCase):
    def setUp(self):
        self.installation = Installation(port=0)
        self.addCleanup(self.installation.cleanup)

    def unrelated_process(self):
        sleeper = subprocess.Popen(["sleep", "120"])
        self.addCleanup(lambda: (sleeper.kill(), sleeper.wait()))
        return sleeper

    def test_second_server_is_refused_and_stop_ends_the_first(self):
        first = self.installation.start()
        status, out, err = self.installation.run()
        self.assertEqual((status, out, err), (1, "", LOCK_REFUSAL))
        self.assertIsNone(first.poll(), "the first server was disturbed")
        self.assertEqual(self.installation.recorded_pid(), first.pid)

        status, out, err = self.installation.run("--stop")
        self.assertEqual((status, out, err), (0, f"quoravin stopped (pid {first.pid})\n", ""))
        self.assertEqual(first.wait(timeout=10), 0)
        self.assertFalse(os.path.exists(self.installation.pid_file), "the pid file was not released")
        self.assertTrue(os.path.exists(os.path.join(self.installation.data_dir, "quoravin.startup.lock")))

        status, out, err = self.installation.run("--stop")
        self.assertEqual((status, out, err), (1, "", "quoravin: quoravin is not running (no pid file at "
                                                      f"{self.installation.pid_file})\n"))

    def test_sigint_stops_the_server_and_releases_its_pid_file(self):
        server = self.installation.start()
        server.send_signal(signal.SIGINT)
        self.assertEqual(server.wait(timeout=10), 0)
        self.assertFalse(os.path.exists(self.installation.pid_file))

    def test_stale_pid_file_of_a_dead_server_is_reclaimed(self):
        dead = subprocess.Popen(["true"])
        dead.wait()
        self.installation.write_pid_file(f"{dead.pid} 12345\n")
        server = self.installation.start()
        with open(self.installation.pid_file) as record:
            self.assertEqual(record.read(), f"{server.pid} {start_time(server.pid)}\n")

    def test_pid_file_naming_an_unrelated_process_is_never_signalled(self):
        sleeper = self.unrelated_process()
        record = f"{sleeper.pid} {start_time(sleeper.pid)}\n"
        self.installation.write_pid_file(record)

        status, out, err = self.installation.run("--stop")
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, f"quoravin: quoravin is not running (pid {sleeper.pid} in "
                              f"{self.installation.pid_file} is not a quoravin process)\n")
        self.assertIsNone(sleeper.poll(), "the unrelated process was signalled")
        with open(self.installation.pid_file) as left:
            self.assertEqual(left.read(), record, "the pid file was changed")

        server = self.installation.start()  # a stale record: reclaimed
        self.assertEqual(self.installation.recorded_pid(), server.pid)
        self.assertIsNone(sleeper.poll())

    def test_malformed_pid_file_is_reported_by_stop_and_reclaimed_by_start(self):
        self.installation.write_pid_file("1 2 3\n")
        status, out, err = self.installation.run("--stop")
        self.assertEqual((status, out, err), (1, "", f"quoravin: {self.installation.pid_file} does not "
                                                      "hold a pid and start time: \"1 2 3\"\n"))
        server = self.installation.start()
        self.assertEqual(self.installation.recorded_pid(), server.pid)


if __name__ == "__main__":
    unittest.main()
