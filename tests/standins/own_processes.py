"""Signals to processes that the tests and stand-ins did not keep as their own unreaped children.

Process ids are reused within seconds on a busy host (pid_max is 32768 here), so a recorded pid
may name another process by the time it is signalled: another test's server, say. Such a process
is addressed here by its identity, (pid, start time), the start time being field 22 of
/proc/PID/stat (clock ticks after boot), taken while the pid is known to be the wanted process
(right after starting it, or through a marker only it carries). A signal goes out only through a
pidfd of the pid whose start time matches, and only once the pidfd's process is seen alive after
that check: the pidfd's process then held the pid all along, so it is the one whose start time was
read. (Two processes of one id within one clock tick would look alike: the id space cannot wrap
that fast.) A process that has ended, or whose pid now names another, counts as already ended:
nothing is signalled and no error is raised. An identity without a start time (a record from
before start times were kept) cannot be proven ours and is never signalled.

A process group is addressed by its leader's identity. The group id is the leader's pid, which
cannot be reused while the leader lives (nor while any member of the group does); the group is
signalled through the leader's pidfd, which names the group by the kernel's own pid object rather
than by its number, and where the kernel lacks that, by killpg while the leader is held and seen
alive. A zombie leader counts as gone, unless it is our own unreaped child: only we can reap it,
so its group id stays its own until we do.

Shared by the stand-ins of this folder (which import it as their sibling) and the end-to-end tests
(through harness.own_processes)."""

import os
import signal

# pidfd_send_signal's flag to signal the process group whose id is the pidfd's pid (Linux 6.9).
PIDFD_SIGNAL_PROCESS_GROUP = 4


def _stat(pid):
    """(state, parent pid, process group, start time) of `pid` now, or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rpartition(")")[2].split()
    except OSError:
        return None
    # fields[0] is field 3 of the line (the state): the start time, field 22, is fields[19].
    return fields[0], int(fields[1]), int(fields[2]), int(fields[19])


def _words(pid, name):
    try:
        with open(f"/proc/{pid}/{name}", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return None


def identity(pid, marker=None):
    """The identity (pid, start time) of the process that has `pid` now; None when there is none,
    it has ended (a zombie, unless it is our own unreaped child), or `marker`, given its argv and
    its environment (lists of bytes), does not accept it."""
    stat = _stat(pid)
    if stat is None or (stat[0] in "ZX" and stat[1] != os.getpid()):
        return None
    if marker is not None:
        argv, environment = _words(pid, "cmdline"), _words(pid, "environ")
        if argv is None or environment is None or not marker(argv, environment):
            return None
        again = _stat(pid)
        if again is None or again[3] != stat[3]:  # the words read were of another process
            return None
    return pid, stat[3]


class _Held:
    """The pidfd of the process `ident` names, with its stat, while it is that process; else
    `fd` is None."""

    def __init__(self, ident):
        self.fd, self.stat = None, None
        pid, start = ident if ident else (None, None)
        if not pid or start is None:
            return
        try:
            fd = os.pidfd_open(pid)
        except OSError:  # gone (or not ours to see)
            return
        stat = _stat(pid)
        try:
            if stat is None or stat[3] != start:
                raise ProcessLookupError
            signal.pidfd_send_signal(fd, 0)  # the pidfd's process still holds the pid
        except OSError:
            os.close(fd)
            return
        self.fd, self.stat = fd, stat

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.fd is not None:
            os.close(self.fd)

    def ended(self):
        return self.fd is None or self.stat[0] in "ZX"


def alive(ident):
    """Whether the process `ident` names still runs (a zombie has ended)."""
    with _Held(ident) as held:
        return not held.ended()


def signal_process(ident, number):
    """Sends signal `number` to the process `ident` names; whether it was sent (false when that
    process has ended)."""
    with _Held(ident) as held:
        if held.ended():
            return False
        try:
            signal.pidfd_send_signal(held.fd, number)
        except OSError:
            return False
        return True


def signal_group(ident, number):
    """Sends signal `number` to the process group that the process `ident` names leads; whether
    it was sent (false when the leader has ended, unless it is our own unreaped child, or leads
    no group now)."""
    with _Held(ident) as held:
        if held.fd is None:
            return False
        state, parent, group, _ = held.stat
        pid = ident[0]
        if group != pid or (state in "ZX" and parent != os.getpid()):
            return False
        try:
            signal.pidfd_send_signal(held.fd, number, None, PIDFD_SIGNAL_PROCESS_GROUP)
            return True
        except ProcessLookupError:
            return False
        except OSError:
            pass  # a kernel without group signals through pidfds
        try:
            signal.pidfd_send_signal(held.fd, 0)  # the leader still holds the group id
            os.killpg(pid, number)
        except OSError:
            return False
        return True
