"""A terminal for the console's end-to-end tests: tmux on a socket of its own with an empty
configuration, one window of a fixed size, keys sent as a user types them and the screen read
back with capture-pane. Waits poll the screen every 100 ms up to a deadline; nothing sleeps a
fixed time.

    with Tmux(env) as term:
        term.start(["quoravin", "--tui"], cwd=root)
        term.wait_for("Caller: ")
        term.keys("q")
        term.wait_for("EXIT=0")
"""

import secrets
import shlex
import shutil
import subprocess
import time

POLL_INTERVAL = 0.1
DEADLINE = 10.0


class Tmux:
    """One tmux server and its session "console"; a context manager that kills the server."""

    def __init__(self, env=None, width=120, height=40):
        if shutil.which("tmux") is None:
            raise AssertionError("tmux is not installed")
        self.socket = "quoravin-e2e-" + secrets.token_hex(6)
        self.env = env
        self.width = width
        self.height = height
        self.started = False

    def _tmux(self, *args, check=True):
        done = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              env=self.env, capture_output=True, text=True, timeout=30)
        if check and done.returncode != 0:
            raise AssertionError(f"tmux {' '.join(args)} failed: {done.stderr}")
        return done.stdout

    def start(self, command, cwd=None, stdin=None):
        """Runs `command` (a list) in the pane; when it ends the pane shows "EXIT=<status>" and
        stays. `stdin` names a file to read standard input from instead of the terminal."""
        line = " ".join(shlex.quote(part) for part in command)
        if stdin:
            line += " < " + shlex.quote(stdin)
        script = f"{line}; echo EXIT=$?; exec cat >/dev/null"
        if cwd:
            script = f"cd {shlex.quote(cwd)} && {script}"
        self._tmux("new-session", "-d", "-s", "console", "-x", str(self.width), "-y",
                   str(self.height), "sh", "-c", script)
        self.started = True
        return self

    def keys(self, *names):
        """Sends keys by tmux name ("Tab", "Enter", "Down", "q", "C-c")."""
        self._tmux("send-keys", "-t", "console", *names)

    def type(self, text):
        """Sends `text` literally, character by character as typed."""
        self._tmux("send-keys", "-t", "console", "-l", text)

    def screen(self):
        return self._tmux("capture-pane", "-p", "-t", "console")

    def value(self, name):
        """A format variable of the pane, e.g. "alternate_on"."""
        return self._tmux("display-message", "-p", "-t", "console", f"#{{{name}}}").strip()

    def resize(self, width, height=None):
        self._tmux("resize-window", "-t", "console", "-x", str(width), "-y",
                   str(height or self.height))

    def wait_for(self, *texts, deadline=DEADLINE, watch=None):
        """The screen once it shows every one of `texts`; `watch(screen)` runs at every poll."""
        end = time.monotonic() + deadline
        while True:
            screen = self.screen()
            if watch:
                watch(screen)
            if all(text in screen for text in texts):
                return screen
            if time.monotonic() > end:
                raise AssertionError(f"the screen never showed {texts!r}:\n{screen}")
            time.sleep(POLL_INTERVAL)

    def wait_until(self, check, what, deadline=DEADLINE):
        end = time.monotonic() + deadline
        while not check():
            if time.monotonic() > end:
                raise AssertionError(f"{what} never happened:\n{self.screen()}")
            time.sleep(POLL_INTERVAL)

    def close(self):
        self._tmux("kill-server", check=False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
