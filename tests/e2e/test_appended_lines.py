"""The readers of files that a stand-in or a workload appends to while a test reads them (a
stand-in's calls.jsonl, a guest journal, a container's output behind `docker logs`) take only the
complete lines: a last line without its newline is still being written and is not there yet,
neither an error nor a partial record. Once its newline comes, it is there."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

from harness import LXC_STANDIN, SOURCE_DIR, appended_lines, poll, write_state
from rds_calls import standin_calls
from test_ec2_recovery import live_standin_calls

STANDINS = os.path.join(SOURCE_DIR, "tests", "standins")
DOCKER = os.path.join(STANDINS, "docker.py")
JOURNALCTL = os.path.join(STANDINS, "guest_journalctl.py")


def held_lxc_call(state, operation):
    """A process that looks like a stand-in `lxc` call of `operation` held at a gate: its command
    line names lxc.py and the operation, its environment the stand-in state."""
    return subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()", LXC_STANDIN,
                             operation], stdin=subprocess.PIPE,
                            env=dict(os.environ, LXD_STANDIN_STATE=state))


def journal(state):
    run = subprocess.run([sys.executable, JOURNALCTL, "--unit", "u", "--output=json"],
                         capture_output=True, text=True, timeout=30,
                         env=dict(os.environ, GUEST_JOURNAL=os.path.join(state, "journal.jsonl")))
    if run.returncode != 0:
        raise AssertionError(run.stderr)
    return [json.loads(line)["MESSAGE"] for line in run.stdout.splitlines()]


class AppendedLinesTest(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="quoravin-lines-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.state])

    def pid_of_held_call(self):
        process = held_lxc_call(self.state, "launch")
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process.pid

    def test_a_record_is_read_once_its_line_is_whole(self):
        # (reader, file, record of a line, what the reader gives for it)
        cases = [
            ("json_lines", "calls.jsonl", lambda n: {"argv": ["run", n]},
             lambda state: appended_lines.json_lines(os.path.join(state, "calls.jsonl")),
             lambda n, record: record),
            ("docker calls of the RDS tests", "calls.jsonl", lambda n: {"argv": ["run", n]},
             standin_calls, lambda n, record: record["argv"]),
            ("live_standin_calls", "calls.jsonl",
             lambda n: {"argv": ["launch", n], "pid": self.pid_of_held_call()},
             lambda state: [pid for pid, _ in live_standin_calls(
                 type("S", (), {"lxd_standin_state": state}), "launch")],
             lambda n, record: record["pid"]),
            ("guest journalctl", "journal.jsonl",
             lambda n: {"__CURSOR": n, "MESSAGE": n, "_SYSTEMD_UNIT": "u"}, journal,
             lambda n, record: n),
        ]
        for name, file, record_of, read, seen_as in cases:
            with self.subTest(name):
                for leftover in ("calls.jsonl", "journal.jsonl"):
                    if os.path.exists(os.path.join(self.state, leftover)):
                        os.unlink(os.path.join(self.state, leftover))
                first, second = record_of("first"), record_of("second")
                line = json.dumps(second).encode()
                target = os.path.join(self.state, file)
                with open(target, "ab") as out:
                    out.write(json.dumps(first).encode() + b"\n" + line[:len(line) // 2])
                self.assertEqual(read(self.state), [seen_as("first", first)])
                with open(target, "ab") as out:
                    out.write(line[len(line) // 2:] + b"\n")
                self.assertEqual(read(self.state),
                                 [seen_as("first", first), seen_as("second", second)])

    def docker(self, *arguments):
        run = subprocess.run([sys.executable, DOCKER, *arguments], capture_output=True,
                             timeout=60, env=dict(os.environ, DOCKER_STANDIN_STATE=self.state))
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout, run.stderr

    def test_docker_logs_show_a_running_program_s_lines_once_whole_and_all_once_it_ended(self):
        # The program writes a line and half of another to each stream, finishes it when the
        # file "go" appears, then writes a last line without its newline and ends at "end".
        program = ("import os, sys, time\n"
                   "def wait(name):\n"
                   "    while not os.path.exists(name): time.sleep(0.02)\n"
                   "for stream in (sys.stdout, sys.stderr):\n"
                   "    stream.write('one\\ntw'); stream.flush()\n"
                   "wait(sys.argv[1])\n"
                   "for stream in (sys.stdout, sys.stderr):\n"
                   "    stream.write('o\\nthr'); stream.flush()\n"
                   "wait(sys.argv[2])\n")
        go, end = os.path.join(self.state, "go"), os.path.join(self.state, "end")
        write_state(os.path.join(self.state, "images.json"),
                    {"quoravin-test/halves": [sys.executable, "-c", program, go, end]})
        cid = self.docker("run", "-d", "--name", "halves", "quoravin-test/halves")[0].strip()
        self.addCleanup(self.docker, "prune")

        def logs(*flags):
            out, err = self.docker("logs", *flags, cid.decode())
            if "-t" in flags:
                out = b"".join(line.partition(b" ")[2] for line in out.splitlines(keepends=True))
            return out, err

        # (docker logs flags, the stream the lines come on) - stdout, stdout.timed and stderr
        cases = [((), 0), (("-t",), 0), ((), 1)]
        poll(lambda: logs()[1] == b"one\n")
        for flags, stream in cases:
            with self.subTest(flags=flags, stream=stream, at="half a line"):
                self.assertEqual(logs(*flags)[stream], b"one\n")
        open(go, "w").close()
        poll(lambda: logs()[1] == b"one\ntwo\n")
        for flags, stream in cases:
            with self.subTest(flags=flags, stream=stream, at="the line completed"):
                self.assertEqual(logs(*flags)[stream], b"one\ntwo\n")
        open(end, "w").close()
        self.assertTrue(poll(lambda: os.path.exists(
            os.path.join(self.state, "containers", cid.decode(), "exit")), 30))
        # Ended, all it wrote is there (the timed copy ends the last line as it keeps it).
        for flags, stream, last in [((), 0, b"thr"), (("-t",), 0, b"thr\n"), ((), 1, b"thr")]:
            with self.subTest(flags=flags, stream=stream, at="ended"):
                self.assertEqual(logs(*flags)[stream], b"one\ntwo\n" + last)


if __name__ == "__main__":
    unittest.main()
