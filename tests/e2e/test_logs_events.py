"""CloudWatch Logs events with the AWS CLI (v1 and Debian's v2) and boto3: PutLogEvents,
GetLogEvents paged both ways, FilterLogEvents with filter patterns across streams, GetLogRecord,
the exact refusals of bad input, the state after a restart, and every acknowledged event after
SIGKILLs while eight writers put batches."""

import collections
import json
import os
import shutil
import subprocess
import time
import unittest
import uuid

from harness import ACCOUNT_ID, REGIONS, ServerTestCase, kill_during_writes
from iam_cli import CliError, aws_cli
from test_logs_groups import error_of
import warm_cli

REGION = REGIONS[0]
DEBIAN_CLI = "/usr/bin/aws"


def now_ms():
    return int(time.time() * 1000)


def key(event):
    """The order events are read in: timestamp, ingestion time, order."""
    return event["timestamp"], event["ingestionTime"], int(event["eventId"].rsplit("-", 1)[1])


class LogsEventsCliTest(ServerTestCase):
    """The orders of events are counted across the account, the server's own audit groups
    included (every call is delivered there), so a test reads the orders its events took from
    PutLogEvents' reply."""

    def cli(self, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "logs", *arguments)

    def test_the_cli_puts_filters_and_gets_events_and_boto3_reads_the_record(self):
        self.cli("create-log-group", "--log-group-name", "/app/web")
        self.cli("create-log-stream", "--log-group-name", "/app/web", "--log-stream-name", "s1")
        now = now_ms()
        put = self.cli("put-log-events", "--log-group-name", "/app/web",
                       "--log-stream-name", "s1", "--log-events",
                       f"timestamp={now},message=ERROR disk full",
                       f"timestamp={now},message=INFO ok")
        # The token is the order of the batch's last event.
        self.assertEqual(list(put), ["nextSequenceToken"])
        last = int(put["nextSequenceToken"])
        logs = self.server.client("logs")
        second = logs.filter_log_events(logGroupName="/app/web")["events"][1]
        self.assertEqual((second["message"], second["eventId"].rsplit("-", 1)[1]),
                         ("INFO ok", str(last)))
        found = self.cli("filter-log-events", "--log-group-name", "/app/web",
                         "--filter-pattern", "ERROR")
        self.assertEqual(found["searchedLogStreams"], [])
        self.assertEqual([e["message"] for e in found["events"]], ["ERROR disk full"])
        event_id = found["events"][0]["eventId"]
        self.assertRegex(event_id, r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                   rf"[0-9a-f]{{12}}-{last - 1}$")
        logs.put_log_events(logGroupName="/app/web", logStreamName="s1", logEvents=[
            {"timestamp": now + 1, "message": json.dumps({"level": "ERROR", "a": {"b": 1},
                                                          "c": [1]})},
            {"timestamp": now + 2, "message": "xxabbbcxx"}])

        for pattern, messages in (("%ab+c%", ["xxabbbcxx"]),
                                  ("ERROR -level", ["ERROR disk full"]),
                                  ('{ $.level = "ERROR" }',
                                   ['{"level": "ERROR", "a": {"b": 1}, "c": [1]}'])):
            found = self.cli("filter-log-events", "--log-group-name", "/app/web",
                             "--filter-pattern", pattern)
            self.assertEqual([e["message"] for e in found["events"]], messages, pattern)

        head = self.cli("get-log-events", "--log-group-name", "/app/web",
                        "--log-stream-name", "s1", "--start-from-head")
        self.assertEqual([e["message"] for e in head["events"]][:2],
                         ["ERROR disk full", "INFO ok"])
        self.assertTrue(head["nextForwardToken"] and head["nextBackwardToken"])
        newest = self.cli("get-log-events", "--log-group-name", "/app/web",
                          "--log-stream-name", "s1", "--limit", "1")
        self.assertEqual([e["message"] for e in newest["events"]], ["xxabbbcxx"])
        with self.assertRaises(CliError) as caught:
            self.cli("get-log-events", "--log-group-name", "/app/web", "--log-stream-name", "s1",
                     "--next-token", newest["nextForwardToken"])
        self.assertIn("Forward pagination requires startFromHead=true", caught.exception.stderr)

        pointer = logs.filter_log_events(
            logGroupName="/app/web", filterPattern='{ $.level = "ERROR" }')["events"][0]["eventId"]
        record = logs.get_log_record(logRecordPointer=pointer)["logRecord"]
        self.assertEqual({name: record[name] for name in ("a.b", "c", "level", "@logStream",
                                                          "@timestamp", "@ptr")},
                         {"a.b": "1", "c": "[1]", "level": "ERROR", "@logStream": "s1",
                          "@timestamp": str(now + 1), "@ptr": pointer})
        self.assertTrue(record["@log"].endswith(":log-group:/app/web"))

    def test_the_debian_cli_tails_the_group(self):
        if not os.access(DEBIAN_CLI, os.X_OK):
            self.skipTest("Debian's AWS CLI is not installed")
        logs = self.server.client("logs")
        logs.create_log_group(logGroupName="/app/tail")
        logs.create_log_stream(logGroupName="/app/tail", logStreamName="t1")
        logs.put_log_events(logGroupName="/app/tail", logStreamName="t1", logEvents=[
            {"timestamp": now_ms(), "message": f"tail line {index}"} for index in range(3)])
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGION,
                   AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull, AWS_MAX_ATTEMPTS="1")
        done = warm_cli.run([DEBIAN_CLI, "--endpoint-url", self.server.endpoint, "logs", "tail",
                             "/app/tail"], env=env, capture_output=True, text=True,
                            timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = [line for line in done.stdout.splitlines() if "tail line" in line]
        self.assertEqual(len(lines), 3, done.stdout)
        self.assertTrue(all(" t1 " in line for line in lines), done.stdout)


class LogsEventsTest(ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.logs = cls.server.client("logs")
        # Past the client's own checks, to see the server's answers to bad input.
        cls.unchecked = cls.server.client("logs", parameter_validation=False)

    def group(self, *streams):
        name = "/e2e/" + uuid.uuid4().hex[:12]
        self.logs.create_log_group(logGroupName=name)
        for stream in streams:
            self.logs.create_log_stream(logGroupName=name, logStreamName=stream)
        return name

    def test_paginators_and_both_directions_yield_every_event_once_in_key_order(self):
        group = self.group("a", "b", "c")
        base = now_ms() - 60_000
        for index, stream in enumerate(("a", "b", "c")):
            # Interleaved timestamps across the streams; the second half comes after the first.
            for half in (1, 0):
                self.logs.put_log_events(logGroupName=group, logStreamName=stream, logEvents=[
                    {"timestamp": base + (2 * i + half) * 3 + index,
                     "message": f"{stream} {2 * i + half}"} for i in range(2500)])
        pages = list(self.logs.get_paginator("filter_log_events").paginate(
            logGroupName=group, PaginationConfig={"PageSize": 1000}))
        events = [event for page in pages for event in page["events"]]
        self.assertEqual(len(events), 15000)
        self.assertEqual(len({event["eventId"] for event in events}), 15000)
        self.assertEqual([key(e) for e in events], sorted(key(e) for e in events))
        self.assertTrue(all(len(page["events"]) <= 1000 for page in pages))

        for stream in ("a", "b", "c"):
            forward, token = [], None
            for _ in range(100):
                params = {"logGroupName": group, "logStreamName": stream, "limit": 700,
                          "startFromHead": True}
                if token:
                    params["nextToken"] = token
                page = self.logs.get_log_events(**params)
                forward += page["events"]
                if page["nextForwardToken"] == token:
                    break
                token = page["nextForwardToken"]
            # Then from the end (the newest page) towards the head.
            backward, params = [], {"logGroupName": group, "logStreamName": stream, "limit": 900}
            for _ in range(100):
                page = self.logs.get_log_events(**params)
                backward = page["events"] + backward
                if not page["events"]:
                    break
                params["nextToken"] = page["nextBackwardToken"]
            self.assertEqual(len(forward), 5000, stream)
            self.assertEqual(backward, forward, stream)
            self.assertEqual([e["message"] for e in forward], [f"{stream} {i}" for i in range(5000)])

    def test_bad_input_is_refused_exactly_and_leaves_the_stream_unchanged(self):
        group = self.group("s")
        now = now_ms()
        self.logs.put_log_events(logGroupName=group, logStreamName="s",
                                 logEvents=[{"timestamp": now, "message": "kept"}])
        put = {"logGroupName": group, "logStreamName": "s"}
        size = "Batch exceeds 1 MiB or is not chronologically ordered"
        cases = [
            ("put_log_events", {**put, "logEvents": [{"timestamp": now, "message": "x" * 1048551}]},
             "InvalidParameterException", "Invalid timestamp or event message size"),
            ("put_log_events", {**put, "logEvents": [{"timestamp": now, "message": "x" * 524263}] * 2},
             "InvalidParameterException", size),
            ("put_log_events", {**put, "logEvents": [{"timestamp": now, "message": "b"},
                                                     {"timestamp": now - 1, "message": "a"}]},
             "InvalidParameterException", size),
            ("put_log_events", {**put, "logEvents": [{"timestamp": now - 25 * 3600_000, "message": "a"},
                                                     {"timestamp": now, "message": "b"}]},
             "InvalidParameterException", "Valid events cannot span more than 24 hours"),
            ("put_log_events", {**put, "logEvents": [{"timestamp": now, "message": "a"}] * 10001},
             "InvalidParameterException", "A batch must contain 1 to 10000 events"),
            ("put_log_events", {**put, "logStreamName": "missing",
                                "logEvents": [{"timestamp": now, "message": "a"}]},
             "ResourceNotFoundException", "Log resource does not exist in this region"),
            ("filter_log_events", {"logGroupName": group, "filterPattern": "[ip, user]"},
             "UnsupportedOperationException", "Unsupported filter pattern grammar"),
            ("filter_log_events", {"logGroupName": group, "filterPattern": "%(%"},
             "InvalidParameterException", "Invalid filter regular expression"),
            ("filter_log_events", {"logGroupName": group, "filterPattern": "{ $.a = x }"},
             "InvalidParameterException", "JSON filter requires a JSON scalar"),
            ("filter_log_events", {"logGroupName": group, "logStreamNames": ["s"] * 101},
             "InvalidParameterException", "Invalid stream selection"),
            ("filter_log_events", {"logGroupName": group, "logStreamNames": ["s"],
                                   "logStreamNamePrefix": "s"},
             "InvalidParameterException", "Invalid stream selection"),
            ("filter_log_events", {"logGroupName": group, "limit": 0},
             "InvalidParameterException", "limit must be 1 to 10000"),
            ("get_log_events", {**put, "unmask": True},
             "UnsupportedOperationException", "Unmasking requires data protection support"),
            ("get_log_events", {**put, "logStreamName": "missing"},
             "ResourceNotFoundException", "Log resource does not exist in this region"),
        ]
        for operation, params, code, message in cases:
            with self.subTest(operation=operation, params=str(params)[:100]):
                self.assertEqual(error_of(getattr(self.unchecked, operation), **params),
                                 (code, message))
        events = self.logs.get_log_events(logGroupName=group, logStreamName="s",
                                          startFromHead=True)["events"]
        self.assertEqual([e["message"] for e in events], ["kept"])

    def test_a_nested_quantifier_over_a_megabyte_answers_as_fast_as_a_term(self):
        group = self.group("s")
        self.logs.put_log_events(logGroupName=group, logStreamName="s",
                                 logEvents=[{"timestamp": now_ms(), "message": "a" * 1048550}])

        def timed(pattern):
            start = time.monotonic()
            found = self.logs.filter_log_events(logGroupName=group, filterPattern=pattern)
            return time.monotonic() - start, len(found["events"])

        term, term_found = timed("zzz")
        regex, regex_found = timed("%(a+)+$%")
        self.assertEqual((term_found, regex_found), (0, 1))
        self.assertLess(regex, 5 * term + 1.0)

    def test_events_read_the_same_after_a_restart_and_after_sigkill(self):
        group = self.group("s1", "s2")
        now = now_ms()
        for stream in ("s1", "s2"):
            self.logs.put_log_events(logGroupName=group, logStreamName=stream, logEvents=[
                {"timestamp": now + i, "message": f"{stream} {i}"} for i in range(300)])

        def reads():
            return (self.logs.filter_log_events(logGroupName=group)["events"],
                    self.logs.describe_log_streams(logGroupName=group)["logStreams"])

        before = reads()
        self.server.stop()
        self.server.start()
        self.assertEqual(reads(), before)
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        self.assertEqual(reads(), before)
        pointer = before[0][123]["eventId"]
        self.assertEqual(self.logs.get_log_record(logRecordPointer=pointer)["logRecord"]["@message"],
                         before[0][123]["message"])

    def test_every_acknowledged_event_survives_sigkill_once(self):
        for round_ in range(3):
            group = self.group(*[f"w{n}" for n in range(8)])

            def write(client, name):
                messages = [f"{name}-{k}" for k in range(5)]
                client.put_log_events(
                    logGroupName=group, logStreamName=name.split("-")[0],
                    logEvents=[{"timestamp": now_ms(), "message": m} for m in messages])
                return messages

            acknowledged = kill_during_writes(self.server, "logs", write, writers=8,
                                              per_writer=40, kill_after=40)
            logs = self.server.client("logs")
            found = collections.Counter(
                event["message"] for page in
                logs.get_paginator("filter_log_events").paginate(logGroupName=group)
                for event in page["events"])
            for messages in acknowledged.values():
                for message in messages:
                    self.assertEqual(found[message], 1, f"round {round_}: {message}")
            self.assertTrue(all(count == 1 for count in found.values()))

    def test_every_acknowledged_event_survives_sigkills_while_checkpoints_write_pieces(self):
        """Batches of large messages pass the size that asks for a checkpoint every few calls, so
        the kills land before, during and after checkpoints, each of which writes the pieces that
        changed; every round's kill and reopening keeps every acknowledged event, whole and once."""
        body = "x" * 100_000
        catalogs = os.path.join(self.server.data_dir, "catalogs", ACCOUNT_ID)
        for round_ in range(4):
            group = self.group(*[f"w{n}" for n in range(8)])

            def write(client, name):
                labels = [f"{name}-{k}" for k in range(2)]
                client.put_log_events(
                    logGroupName=group, logStreamName=name.split("-")[0],
                    logEvents=[{"timestamp": now_ms(), "message": f"{label}:{body}"}
                               for label in labels])
                return labels

            acknowledged = kill_during_writes(self.server, "logs", write, writers=8,
                                              per_writer=40, kill_after=80)
            logs = self.server.client("logs")
            found = collections.Counter()
            for page in logs.get_paginator("filter_log_events").paginate(logGroupName=group):
                for event in page["events"]:
                    label, _, rest = event["message"].partition(":")
                    self.assertEqual(rest, body, f"round {round_}: {label}")
                    found[label] += 1
            for labels in acknowledged.values():
                for label in labels:
                    self.assertEqual(found[label], 1, f"round {round_}: {label}")
            self.assertTrue(all(count == 1 for count in found.values()))
        # The checkpoints wrote their events in pieces beside the document.
        self.assertTrue(any(name.startswith("logs.piece.") for name in os.listdir(catalogs)))


if __name__ == "__main__":
    unittest.main()
