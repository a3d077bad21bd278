"""tests/standins/own_processes.py, through which the tests and stand-ins signal processes that
are not their own unreaped children: a recorded process is signalled while it lives, and never
the process that took its id after it ended. Reuse is made certain in a private pid namespace
(where nothing else takes ids) by setting ns_last_pid to the id before it."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from harness import SOURCE_DIR, in_ci, own_processes

signal_process, signal_group = own_processes.signal_process, own_processes.signal_group

STANDINS = os.path.join(SOURCE_DIR, "tests", "standins")

# Run as pid 1 of a private pid namespace: makes a process of an ended one's id and reports, as
# JSON, what the old way of killing and the helper did to it.
REUSE = r'''
import json, os, signal, subprocess, sys, tempfile
sys.path.insert(0, sys.argv[1])
import own_processes as own


def sleeper():
    return subprocess.Popen(["sleep", "60"], start_new_session=True)


def ended():
    """The identity of a process that has ended and been reaped."""
    process = sleeper()
    ident = own.identity(process.pid)
    process.kill()
    process.wait()
    return ident


def reuse(ident):
    """A new process (a group leader) with the id of the ended `ident`, started after it."""
    for _ in range(200):
        with open("/proc/sys/kernel/ns_last_pid", "w") as f:
            f.write(str(ident[0] - 1))
        process = sleeper()
        if own.identity(process.pid) not in (None, ident) and process.pid == ident[0]:
            return process
        process.kill()  # another id, or started in the same clock tick as the ended one
        process.wait()
    raise SystemExit(f"pid {ident[0]} was not reused")


def ending(process):
    """How the newcomer ends once its parent sends it SIGTERM: "killed" when a SIGKILL came first
    (a pending SIGKILL wins), else "untouched"."""
    process.terminate()
    return {-signal.SIGKILL: "killed", -signal.SIGTERM: "untouched"}[process.wait()]


def old_way(ident):
    # What the key-pair test's cleanup did: a check that the id is taken, then a signal to
    # whatever process has the id at that moment (a pidfd opened by the bare id then is no better
    # than a kill by it).
    if os.path.exists(f"/proc/{ident[0]}"):
        signal.pidfd_send_signal(os.pidfd_open(ident[0]), signal.SIGKILL)


def stand_in(ident, *command):
    state = tempfile.mkdtemp()
    record = {"name": "c", "image": "i", "labels": {}, "ports": {}, "argv": [], "env": {},
              "network": "host", "address": None, "mounts": [], "pid": ident[0],
              "start": ident[1]}
    os.makedirs(os.path.join(state, "containers", "c" * 64))
    # Written whole, as the stand-in writes it (this runs in a program of its own).
    temp = os.path.join(state, "containers.json.tmp")
    with open(temp, "w") as f:
        json.dump({"c" * 64: record}, f)
    os.replace(temp, os.path.join(state, "containers.json"))
    subprocess.run([sys.executable, os.path.join(sys.argv[1], "docker.py"), *command],
                   env=dict(os.environ, DOCKER_STANDIN_STATE=state), capture_output=True)


actions = {
    "old way": old_way,
    "signal_process": lambda ident: own.signal_process(ident, signal.SIGKILL),
    "signal_group": lambda ident: own.signal_group(ident, signal.SIGKILL),
    "alive": own.alive,
    "docker kill": lambda ident: stand_in(ident, "kill", "c"),
    "docker rm -f": lambda ident: stand_in(ident, "rm", "-f", "c"),
    "docker prune": lambda ident: stand_in(ident, "prune"),
}
report = {}
for name, action in actions.items():
    ident = ended()
    newcomer = reuse(ident)
    answer = action(ident)
    report[name] = {"answer": answer, "newcomer": ending(newcomer)}
print(json.dumps(report))
'''


def sleeper(**options):
    process = subprocess.Popen(["sleep", "60"], **options)
    return process, own_processes.identity(process.pid), None


def reaped():
    process, ident, _ = sleeper()
    process.kill()
    process.wait()
    return process, ident, None


def without_start_time():
    process, ident, _ = sleeper()
    return process, (ident[0], None), None


def group(leader_stays=True):
    """A new session whose leader (a shell) started a sleep in its group and, unless
    `leader_stays`, has ended (a zombie of ours): the leader, its identity and the sleep's."""
    shell = subprocess.Popen(["sh", "-c", "sleep 60 & echo $!" + ("; wait" if leader_stays else "")],
                             stdout=subprocess.PIPE, start_new_session=True)
    member = own_processes.identity(int(shell.stdout.readline()))
    shell.stdout.close()
    leader = own_processes.identity(shell.pid)
    deadline = time.monotonic() + 30
    while not leader_stays and own_processes.alive(leader):
        if time.monotonic() > deadline:
            raise AssertionError("the group's leader did not end")
        time.sleep(0.01)
    return shell, leader, member


def ended_within(ident, seconds):
    deadline = time.monotonic() + seconds
    while own_processes.alive(ident):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


class OwnProcessesTest(unittest.TestCase):
    def test_a_reused_id_is_left_alone_where_the_old_way_killed_it(self):
        done = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", sys.executable, "-c",
                               REUSE, STANDINS], capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            reason = f"no private pid namespace with ns_last_pid here: {done.stderr.strip()}"
            if in_ci():
                self.fail(reason)
            self.skipTest(reason)
        report = json.loads(done.stdout)
        self.assertEqual(report, {
            # The fault: a recorded id that passes the /proc check is another process by now.
            "old way": {"answer": None, "newcomer": "killed"},
            "signal_process": {"answer": False, "newcomer": "untouched"},
            "signal_group": {"answer": False, "newcomer": "untouched"},
            "alive": {"answer": False, "newcomer": "untouched"},
            # The docker stand-in's container record of a program that ended.
            "docker kill": {"answer": None, "newcomer": "untouched"},
            "docker rm -f": {"answer": None, "newcomer": "untouched"},
            "docker prune": {"answer": None, "newcomer": "untouched"},
        })

    def test_the_recorded_process_is_signalled_while_it_lives(self):
        def zombie_leader():
            return group(leader_stays=False)

        runs = "runs"
        # (case, make, way, signal, answer, the process after: runs or its exit code, the
        # member of its group after: runs, ends or None when there is none)
        cases = [
            ("live own process", sleeper, signal_process, signal.SIGTERM, True, -signal.SIGTERM,
             None),
            ("live, leads no group", sleeper, signal_group, signal.SIGTERM, False, runs, None),
            ("exited and reaped", reaped, signal_process, signal.SIGTERM, False, -signal.SIGKILL,
             None),
            ("exited and reaped", reaped, signal_group, signal.SIGTERM, False, -signal.SIGKILL,
             None),
            ("record without a start time", without_start_time, signal_process, signal.SIGTERM,
             False, runs, None),
            ("group with its leader", group, signal_group, signal.SIGKILL, True, -signal.SIGKILL,
             "ends"),
            ("group with its leader", group, signal_process, signal.SIGTERM, True,
             -signal.SIGTERM, runs),
            ("group of a zombie own child", zombie_leader, signal_group, signal.SIGKILL, True, 0,
             "ends"),
            ("group of a zombie own child", zombie_leader, signal_process, signal.SIGKILL, False,
             0, runs),
        ]
        for name, make, way, number, answer, after, member_after in cases:
            with self.subTest(name, way=way.__name__):
                process, ident, member = make()
                self.addCleanup(process.wait)
                self.addCleanup(process.kill)
                if member:
                    self.addCleanup(own_processes.signal_process, member, signal.SIGKILL)
                self.assertEqual(way(ident, number), answer)
                if after == runs:
                    self.assertIsNone(process.poll())
                else:
                    self.assertEqual(process.wait(timeout=30), after)
                if member_after == runs:
                    self.assertTrue(own_processes.alive(member))
                elif member_after:
                    self.assertTrue(ended_within(member, 30))


if __name__ == "__main__":
    unittest.main()
