"""CloudWatch Logs in the terminal console (tmux), attached to a running server, as a user drives
it: a log group created by keys, its retention set and removed, its tags edited; a stream made
inside it whose events arrive while the view polls, narrowed by name and by the server's filter,
held by a pause and resumed; and the stream deleted after its typed name."""

import time
import unittest

import harness
from test_tui_console import attached_console, settled
from tmux_driver import POLL_INTERVAL

APPLIED = "Applied; refreshing authoritative state"
# The event view reloads every 2 s; a new event shows within a poll and a request.
ARRIVAL = 4.0


class ConsoleLogsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.Server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def console(self):
        term = attached_console(self, self.server)
        # The service list runs S3, SQS, EC2, CloudWatch Logs: one step up from S3.
        term.keys("Tab", "Up", "Enter")
        self.settled(term, "CloudWatch Logs")
        return term

    settled = staticmethod(settled)

    def select(self, term, name):
        """Filters the rows by `name` (in place of an earlier filter), leaves the filter and
        selects the first match."""
        term.type("/")
        term.keys(*["BSpace"] * 16)
        term.type(name)
        term.keys("Enter", "Up")

    def clear_filter(self, term, name):
        term.type("/")
        term.keys(*["BSpace"] * len(name), "Enter")

    @staticmethod
    def put(logs, group, stream, *messages):
        now = int(time.time() * 1000)
        logs.put_log_events(logGroupName=group, logStreamName=stream, logEvents=[
            {"timestamp": now + i, "message": message} for i, message in enumerate(messages)])

    def never_shows(self, term, text, seconds):
        """Watches the screen for `seconds`; fails when it shows `text`."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.assertNotIn(text, term.screen())
            time.sleep(POLL_INTERVAL)

    def group(self, logs, name):
        groups = logs.describe_log_groups(logGroupNamePrefix=name)["logGroups"]
        return next((g for g in groups if g["logGroupName"] == name), None)

    def edit_group(self, term, old, retention, tags=None):
        """Opens the Edit form of the selected group (its retention field focused, holding
        `old`), replaces the retention (and the empty tags) and applies it."""
        term.keys("e")
        term.wait_for("Retention (days; blank = never expire)")
        if old:
            term.keys(*["BSpace"] * len(old))
        if retention:
            term.type(retention)
        term.keys("Tab")
        if tags is not None:
            term.keys("BSpace", "BSpace")
            term.type(tags)
        term.keys("Tab", "Tab", "Enter")
        term.keys("Tab", "Enter")

    def test_group_created_with_retention_and_tags_edited(self):
        logs = self.server.client("logs")
        term = self.console()
        term.keys("n")
        term.wait_for("Group name", "Tags (JSON object)")
        term.type("g1")
        term.keys("Tab", "Tab", "Tab", "Enter")
        term.keys("Tab", "Enter")
        term.wait_for(APPLIED, "g1")
        self.assertIsNotNone(self.group(logs, "g1"))

        self.select(term, "g1")
        self.edit_group(term, "", "7")
        term.wait_until(lambda: self.group(logs, "g1").get("retentionInDays") == 7,
                        "retention 7 on g1")
        term.wait_for("Retention: 7 days")
        self.select(term, "g1")
        self.edit_group(term, "7", "", tags='{"team":"tui"}')
        term.wait_until(lambda: "retentionInDays" not in self.group(logs, "g1"),
                        "the retention's removal")
        term.wait_until(lambda: logs.list_tags_log_group(logGroupName="g1")["tags"] ==
                        {"team": "tui"}, "the tags on g1")
        term.wait_for("Retention: null days")

        # Bad input stays in the form with the field's message; nothing is sent.
        self.select(term, "g1")
        term.keys("e")
        term.wait_for("Retention (days; blank = never expire)")
        term.type("31")
        term.keys("Tab", "Tab", "Tab", "Enter")
        term.wait_for("Retention: use a supported number of days or blank for never expire")
        self.assertNotIn("retentionInDays", self.group(logs, "g1"))
        term.keys("C-c")
        term.wait_for("EXIT=0")

    def test_stream_events_follow_filter_pause_and_delete(self):
        logs = self.server.client("logs")
        logs.create_log_group(logGroupName="g2")
        term = self.console()
        term.wait_for("g2")
        self.select(term, "g2")
        term.keys("a")
        term.wait_for("Browse children")
        term.keys("Enter")
        self.settled(term, "CloudWatch Logs / g2")
        term.keys("n")
        term.wait_for("Stream name")
        term.type("s1")
        term.keys("Tab", "Tab", "Enter")
        term.keys("Tab", "Enter")
        term.wait_for(APPLIED, "s1")
        streams = logs.describe_log_streams(logGroupName="g2")["logStreams"]
        self.assertEqual([s["logStreamName"] for s in streams], ["s1"])

        self.put(logs, "g2", "s1", "INFO first", "ERROR broken")
        self.select(term, "s1")
        term.keys("a")
        term.wait_for("Browse children")
        term.keys("Enter")
        screen = term.wait_for("INFO first", "ERROR broken")
        first = next(line for line in screen.splitlines() if "INFO first" in line)
        self.assertRegex(first, r"\d{13} INFO first")

        # A new event arrives by polling alone.
        self.put(logs, "g2", "s1", "INFO second")
        term.wait_for("INFO second", deadline=ARRIVAL)

        self.select(term, "ERROR")
        screen = term.wait_for("ERROR broken")
        self.assertNotIn("INFO first", screen)
        self.clear_filter(term, "ERROR")
        term.wait_for("INFO first", "ERROR broken")

        # The server's filter: the view reads the stream's matching events only.
        term.keys("a")
        term.wait_for("Filter events")
        term.keys("Enter")
        term.type("ERROR")
        term.keys("Enter")
        # The prompt's Enter clears the rows; the filtered listing brings back only the match.
        screen = term.wait_for("ERROR broken", "┌CloudWatch Logs / s1 / Events─")
        self.assertNotIn("INFO first", screen)
        term.keys("a")
        term.wait_for("Filter events")
        term.keys("Enter", *["BSpace"] * 5, "Enter")
        term.wait_for("INFO first", "INFO second", "ERROR broken")

        term.keys("p")
        term.wait_for("Polling paused")
        self.put(logs, "g2", "s1", "INFO held")
        self.never_shows(term, "INFO held", ARRIVAL)
        term.keys("p")
        term.wait_for("Polling resumed")
        term.wait_for("INFO held", deadline=ARRIVAL)

        # Back among the streams: Delete asks for the stream's name.
        term.keys("Escape")
        term.wait_for("Last event:")
        self.select(term, "s1")
        term.keys("d")
        term.wait_for("Deleting this stream removes its events.")
        term.keys("Tab", "Enter")
        term.keys("Tab", "Enter")
        term.type("s2")
        term.keys("Tab", "Enter")
        term.wait_for("Confirmation must exactly match the target")
        self.assertEqual(len(logs.describe_log_streams(logGroupName="g2")["logStreams"]), 1)
        term.keys("BSpace", "BSpace")
        term.type("s1")
        term.keys("Enter")
        term.wait_until(lambda: logs.describe_log_streams(logGroupName="g2")["logStreams"] == [],
                        "the stream's deletion")
        term.keys("q")
        term.wait_for("EXIT=0")

    def test_bad_group_name_is_refused_in_the_form(self):
        logs = self.server.client("logs")
        term = self.console()
        term.keys("n")
        term.wait_for("Group name")
        term.type("a:b")
        term.keys("Tab", "Tab", "Tab", "Enter")
        term.wait_for("Log name: invalid name")
        self.assertEqual(logs.describe_log_groups(logGroupNamePrefix="a")["logGroups"], [])
        term.keys("C-c")
        term.wait_for("EXIT=0")


if __name__ == "__main__":
    unittest.main()
