"""Colour codes in log lines are for terminals: a pipe gets plain text, a terminal colours."""
import os
import pty
import select
import signal
import subprocess
import time
import unittest

from harness import LISTENING, Server

# NO_COLOR set but empty leaves the choice to what standard output is.
COLOUR_ALLOWED = {"NO_COLOR": ""}


class LogOutputTest(unittest.TestCase):
    def test_a_pipe_gets_no_colour_codes(self):
        with Server(env=COLOUR_ALLOWED) as server:
            pass
        output = server.output()
        self.assertIn(LISTENING, output)
        self.assertNotIn("\x1b[", output)

    def test_a_terminal_gets_coloured_levels(self):
        server = Server(env=COLOUR_ALLOWED)
        controller, terminal = pty.openpty()
        process = subprocess.Popen([server.executable], env=server.env, cwd=server.root,
                                   stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal)
        os.close(terminal)
        received = b""
        try:
            deadline = time.monotonic() + 60
            while LISTENING.encode() not in received and time.monotonic() < deadline:
                ready, _, _ = select.select([controller], [], [], 1)
                if ready:
                    try:
                        chunk = os.read(controller, 4096)
                    except OSError:  # the terminal closed: the server ended
                        break
                    if not chunk:
                        break
                    received += chunk
        finally:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            os.close(controller)
            server.close()
        self.assertIn(LISTENING.encode(), received)
        self.assertIn(b"\x1b[", received)


if __name__ == "__main__":
    unittest.main()
