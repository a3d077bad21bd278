"""A server that ends while its test still uses it fails that test with the reason: its exit
status or signal, the sender the server named, and its last output. Ends the test asked for
(stop, close, a signal through `server.process`, a declared `expect_end`) fail nothing."""

import contextlib
import io
import os
import signal
import subprocess
import sys
import unittest

from harness import Server, poll

# Sends a signal to a process through a pidfd, from a process other than the test's.
SEND = ("import os, signal, sys\n"
        "handle = os.pidfd_open(int(sys.argv[1]))\n"
        "signal.pidfd_send_signal(handle, int(sys.argv[2]))\n")


def send_from_outside(pid, number):
    """Signals `pid` from a child process of its own; returns the sender's pid."""
    sender = subprocess.Popen([sys.executable, "-c", SEND, str(pid), str(int(number))])
    if sender.wait(timeout=30) != 0:
        raise AssertionError(f"the sender exited with {sender.returncode}")
    return sender.pid


class UnaskedEndTest(unittest.TestCase):
    # signal from outside, how the end reads, what the server says of the sender (None: it cannot)
    CASES = [
        (signal.SIGKILL, "signal 9 (SIGKILL)", None),
        (signal.SIGTERM, "exit status 0", "quoravin stopping on signal 15 (SIGTERM) sent by pid {}"),
        (signal.SIGSEGV, "signal 11 (SIGSEGV)", "quoravin: fatal signal 11 (SIGSEGV) sent by pid {}"),
        (signal.SIGABRT, "signal 6 (SIGABRT)", "quoravin: fatal signal 6 (SIGABRT) sent by pid {}"),
    ]

    def test_an_end_from_outside_fails_the_test_with_its_reason(self):
        for number, ended, said in self.CASES:
            with self.subTest(signal=number.name):
                server = Server().start()
                told = io.StringIO()
                with contextlib.redirect_stderr(told):
                    try:
                        self.assertEqual(server.request("GET", "/_quoravin/health")[0], 200)
                        sender = send_from_outside(server.process.pid, number)
                        # Written at once, before anything asks the harness.
                        poll(lambda: "while the test still used it" in told.getvalue())
                        with self.assertRaises(AssertionError) as gone:
                            server.request("GET", "/_quoravin/health")
                    finally:
                        with self.assertRaises(AssertionError) as closed:
                            server.close()
                message = str(closed.exception)
                self.assertIn(f"ended with {ended} while the test still used it", message)
                self.assertIn(f"ended with {ended}", str(gone.exception))
                self.assertIn(message, told.getvalue())
                output = server.output()
                self.assertIn(output.rstrip().splitlines()[-1], message)
                if said is None:
                    self.assertNotIn("the signal was sent by", message)
                    continue
                self.assertIn(said.format(sender), output)
                self.assertIn(f"the signal was sent by pid {sender}", message)
                if number != signal.SIGTERM:
                    # The frames backtrace_symbols_fd writes: "binary(symbol+offset) [address]".
                    self.assertRegex(output, r"backtrace:\n.*\[0x[0-9a-f]+\]\n")
                    self.assertEqual(server.process.returncode, -number)

    # How a test asks for or declares the end; none of these fails anything.
    ASKED = [
        ("stop", lambda server: server.stop()),
        ("kill through the handle", lambda server: server.process.kill()),
        ("terminate through the handle", lambda server: server.process.terminate()),
        ("declared, then from outside",
         lambda server: (server.expect_end(), send_from_outside(server.process.pid, signal.SIGTERM))),
        ("from outside, then the test's own wait",
         lambda server: (send_from_outside(server.process.pid, signal.SIGKILL),
                         server.process.wait(timeout=30))),
    ]

    def test_an_end_the_test_asked_for_fails_nothing(self):
        for name, end in self.ASKED:
            with self.subTest(name):
                server = Server().start()
                told = io.StringIO()
                with contextlib.redirect_stderr(told):
                    try:
                        end(server)
                        server.process.end_status(timeout=30)
                    finally:
                        server.close()
                self.assertEqual(server.unasked_ends(), [])
                if "then the test's own wait" not in name:
                    self.assertNotIn("while the test still used it", told.getvalue())

    def test_a_restart_after_an_unasked_end_still_fails_the_test(self):
        server = Server().start()
        told = io.StringIO()
        with contextlib.redirect_stderr(told):
            try:
                send_from_outside(server.process.pid, signal.SIGKILL)
                poll(lambda: "while the test still used it" in told.getvalue())
                server.stop()
                server.start()
                self.assertEqual(server.request("GET", "/_quoravin/health")[0], 200)
            finally:
                with self.assertRaises(AssertionError) as closed:
                    server.close()
        self.assertIn("ended with signal 9 (SIGKILL)", str(closed.exception))

    def test_a_sender_an_earlier_start_named_is_not_this_end_s(self):
        # The first start's stop logs the test as its sender; the second start's end from
        # outside by SIGKILL names none, and the message must not borrow the first's.
        server = Server().start()
        server.stop()
        self.assertIn(f"sent by pid {os.getpid()}", server.output())
        server.start()
        told = io.StringIO()
        with contextlib.redirect_stderr(told):
            try:
                send_from_outside(server.process.pid, signal.SIGKILL)
                poll(lambda: "while the test still used it" in told.getvalue())
            finally:
                with self.assertRaises(AssertionError) as closed:
                    server.close()
        self.assertIn("ended with signal 9 (SIGKILL)", str(closed.exception))
        self.assertNotIn("the signal was sent by", str(closed.exception))


if __name__ == "__main__":
    unittest.main()
