"""The console's screens drawn by the screen driver (build/drivers/tui_screen) from fixtures and
key bytes, without a server or a terminal: the list screen at 80 x 24, the resize text below it,
a form typed into, the review and typed confirmation of a termination, and untrusted names shown
escaped."""

import json
import os
import subprocess
import tempfile
import unittest

DRIVER = os.path.join(os.environ["QUORAVIN_BUILD_DIR"], "drivers", "tui_screen")
DOWN = "\x1b[B"
RESIZE = "Resize terminal to at least 80 × 24. Press q to quit."


def screen(size, fixture, keys=""):
    """The screen rows and the last command's text."""
    with tempfile.NamedTemporaryFile("w", suffix=".json") as file:
        json.dump(fixture, file)
        file.flush()
        result = subprocess.run([DRIVER, size, file.name], input=keys.encode(),
                                capture_output=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"tui_screen {size} failed: {result.stderr.decode()}")
    lines = result.stdout.decode().split("\n")
    assert lines[-1] == "" and lines[-2].startswith("command: "), lines[-2:]
    return lines[:-2], lines[-2][len("command: "):]


BUCKETS = {"service": "S3", "region": "us-east-1",
           "rows": [{"id": "alpha", "summary": "us-east-1 • 2024-01-01"},
                    {"id": "beta", "summary": "us-east-1 • 2024-02-02"}]}
INSTANCES = {"service": "EC2", "region": "us-east-1",
             "rows": [{"id": "i-0123abcd", "name": "web", "summary": "running",
                       "details": {"state": "running"}}],
             "form": {"action": "Terminate instance", "resource": "i-0123abcd",
                      "note": "Terminates the instance."}}


class ScreenDriverTest(unittest.TestCase):
    def test_list_screen_at_80_by_24(self):
        # Down from no selection selects the second row, Up the first.
        lines, command = screen("80x24", BUCKETS, DOWN + "\x1b[A")
        self.assertEqual(command, "none")
        self.assertEqual(len(lines), 24)
        self.assertEqual(lines[0], " quoravin  http://127.0.0.1:4566    Attached server")
        self.assertEqual(lines[1], " Account: 000000000000    Region: us-east-1    Online")
        self.assertTrue(lines[4].startswith("┌Services──"), lines[4])
        self.assertEqual(lines[5][:20], "│› S3              │")
        self.assertIn("Name / identifier              State / summary", lines[6])
        self.assertIn("│› alpha                          us-east-1 • 2024-01-01", lines[7])
        self.assertIn("│  beta ", lines[8])
        self.assertIn("Refreshed 0s ago", lines[16])
        self.assertEqual(lines[22] + "   " + lines[23],
                         "Enter Details / Children   r Refresh   / Filter   g Region   "
                         "Tab Pane   ? Help   q Quit   n Create   e Edit   d Delete   a Actions")

    def test_below_80_by_24_only_the_resize_text_and_only_q_counts(self):
        for size in ("79x40", "120x23"):
            for keys, command in (("r", "none"), ("rq", "Quit"), ("\x03", "Quit")):
                with self.subTest(size=size, keys=keys):
                    lines, last = screen(size, BUCKETS, keys)
                    self.assertEqual(lines[0], RESIZE)
                    self.assertEqual(set(lines[1:]), {""})
                    self.assertEqual(last, command)

    def test_q_typed_into_a_form_field_is_text(self):
        fixture = dict(BUCKETS, form={"action": "Create",
                                      "fields": [{"key": "name", "label": "Bucket name"}]})
        lines, command = screen("80x24", fixture, "q")
        self.assertEqual(command, "none")
        self.assertIn("│› Bucket name", lines[6])
        self.assertIn("│  [q]", lines[7])

    def test_termination_is_reviewed_then_confirmed_by_name(self):
        lines, _ = screen("80x24", INSTANCES, "\t\r")
        self.assertIn("│Review Terminate instance", lines[5])
        self.assertIn("│Target: web", lines[7])
        lines, command = screen("80x24", INSTANCES, "\t\r\t\rwe")
        self.assertEqual(command, "none")
        self.assertIn("│Terminate instance: web", lines[5])
        self.assertIn("│[we]", lines[14])
        self.assertIn("│› Cancel      Confirm Terminate instance", lines[16])
        self.assertTrue(lines[22].startswith("Type exact target   Tab Choose button"), lines[22])

    def test_control_sequences_in_names_are_shown_escaped(self):
        fixture = {"service": "S3", "region": "us-east-1",
                   "rows": [{"id": "\x1b[31mred", "summary": "x" * 9000}]}
        lines, _ = screen("120x30", fixture)
        self.assertIn("│\\u{1b}[31mred ", lines[7])
        self.assertNotIn("\x1b", "".join(lines))


if __name__ == "__main__":
    unittest.main()
