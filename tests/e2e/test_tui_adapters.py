"""The console's S3 and SQS adapters and its change execution against a real server, without a
terminal, through build/drivers/tui_adapter: bucket regions found after a redirect, prefixes,
forms that create, tag and delete, uploads and downloads with their refusals, FIFO queues with a
dead-letter policy, messages, a change that stops half way, and log groups and streams with a
followed stream's events."""

import filecmp
import glob
import json
import os
import subprocess
import tempfile
import time
import unittest

from harness import ACCOUNT_ID, BUILD_DIR, ServerTestCase

DRIVER = os.path.join(BUILD_DIR, "drivers", "tui_adapter")
S3, SQS, EC2, LOGS = 0, 1, 2, 3
CREATE, EDIT, DELETE, SEND, UPLOAD, DOWNLOAD = 0, 1, 2, 3, 4, 5
BUCKET, OBJECT, PREFIX = 0, 1, 2


class ConsoleAdapters(ServerTestCase):
    def run_op(self, op, region="us-east-1", **rest):
        description = {"endpoint": self.server.endpoint, "region": region,
                       "access_key_id": self.server.access_key,
                       "secret_access_key": self.server.secret_key, "op": op, **rest}
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
            json.dump(description, file)
        try:
            done = subprocess.run([DRIVER, file.name], capture_output=True, text=True,
                                  timeout=60)
        finally:
            os.unlink(file.name)
        return done.returncode, done.stdout, done.stderr.strip()

    def ok(self, op, **rest):
        status, out, err = self.run_op(op, **rest)
        self.assertEqual(status, 0, err)
        return json.loads(out)

    def refused(self, op, **rest):
        status, out, err = self.run_op(op, **rest)
        self.assertEqual(status, 1, out)
        return err

    def buckets(self, region="us-east-1", regions=()):
        page = self.ok("load", region=region, regions=list(regions), location={"service": S3})
        return {row["name"]: row for row in page["rows"]}

    def bucket_row(self, name, region="us-east-1"):
        return self.buckets(region)[name]

    def scratch(self):
        directory = tempfile.mkdtemp(prefix="tui-adapters-")
        self.addCleanup(subprocess.run, ["rm", "-rf", directory])
        return directory

    def test_bucket_regions_after_a_redirect_and_forms(self):
        outcome = self.ok("execute", region="eu-west-1", location={"service": S3},
                          action=CREATE, set={"name": "tui-eu1"})
        self.assertEqual(outcome["outcome"], "Applied; refreshing authoritative state")
        s3 = self.server.client("s3")
        self.assertEqual(s3.get_bucket_location(Bucket="tui-eu1")["LocationConstraint"],
                         "eu-west-1")
        s3.create_bucket(Bucket="tui-us1")
        # Without candidate regions the redirected bucket stays listed but not actionable; with
        # eu-west-1 among them its region is found and it leaves the us-east-1 listing.
        unknown = self.buckets()["tui-eu1"]
        self.assertEqual((unknown["region"], unknown["summary"]),
                         ("", "Unknown location; actions unavailable"))
        found = self.buckets(regions=["eu-west-1"])
        self.assertNotIn("tui-eu1", found)
        self.assertEqual((found["tui-us1"]["region"], found["tui-us1"]["summary"]),
                         ("us-east-1", "us-east-1"))
        in_eu = self.buckets("eu-west-1", regions=["us-east-1"])
        self.assertEqual(sorted(in_eu), ["tui-eu1"])
        self.assertEqual(in_eu["tui-eu1"]["details"]["location"], "eu-west-1")

        edit = self.ok("prepare", region="eu-west-1", location={"service": S3}, action=EDIT,
                       resource=in_eu["tui-eu1"])
        self.assertEqual(edit["fields"], [{"key": "tags", "value": "{}"}])
        self.ok("execute", region="eu-west-1", location={"service": S3}, action=EDIT,
                resource=in_eu["tui-eu1"], set={"tags": '{"team":"console"}'})
        self.assertEqual(s3.get_bucket_tagging(Bucket="tui-eu1")["TagSet"],
                         [{"Key": "team", "Value": "console"}])
        details = self.ok("details", resource=in_eu["tui-eu1"])
        self.assertEqual(details["details"]["tags"], {"team": "console"})

        delete = self.ok("prepare", location={"service": S3}, action=DELETE,
                         resource=found["tui-us1"])
        self.assertEqual(delete["note"], "Delete this bucket only if empty. Objects and "
                                         "dependencies are never removed automatically.")
        self.ok("execute", location={"service": S3}, action=DELETE, resource=found["tui-us1"])
        self.assertNotIn("tui-us1", self.buckets())

    def test_objects_prefixes_uploads_and_downloads(self):
        s3 = self.server.client("s3")
        s3.create_bucket(Bucket="tui-obj")
        s3.put_object(Bucket="tui-obj", Key="dir/inner.txt", Body=b"inner")
        bucket = self.bucket_row("tui-obj")
        inside = {"service": S3, "parent": bucket}
        directory = self.scratch()
        source = os.path.join(directory, "source.bin")
        with open(source, "wb") as file:
            file.write(os.urandom(3 * 1024 * 1024))

        # n inside a bucket is an upload into it, its key starting as the prefix.
        form = self.ok("prepare", location=inside, action=CREATE)
        self.assertEqual((form["action"], form["resource"]["name"]), (UPLOAD, "tui-obj"))
        self.assertEqual([f["key"] for f in form["fields"]], ["key", "source"])
        done = self.ok("execute", location=inside, action=CREATE,
                       set={"key": "big.bin", "source": source})
        self.assertEqual(done["outcome"], "Upload completed")
        self.assertEqual(s3.head_object(Bucket="tui-obj", Key="big.bin")["ContentLength"],
                         3145728)
        fetched = os.path.join(directory, "fetched.bin")
        with open(fetched, "wb") as file:
            file.write(s3.get_object(Bucket="tui-obj", Key="big.bin")["Body"].read())
        self.assertTrue(filecmp.cmp(source, fetched, shallow=False))

        rows = {row["name"]: row for row in self.ok("load", location=inside)["rows"]}
        self.assertEqual((rows["dir/"]["kind"], rows["dir/"]["summary"]), (PREFIX, "Prefix"))
        self.assertEqual(rows["big.bin"]["summary"], "3145728 bytes")
        under = self.ok("load", location={**inside, "prefix": "dir/"})["rows"]
        self.assertEqual([row["name"] for row in under], ["dir/inner.txt"])
        big = self.ok("details", resource=rows["big.bin"])
        self.assertEqual(big["details"]["metadata"]["content-length"], "3145728")
        self.assertEqual((big["details"]["versioning"], big["details"]["tags"]), ("Disabled", {}))

        target = os.path.join(directory, "down.bin")
        download = {"location": inside, "action": DOWNLOAD, "resource": rows["big.bin"]}
        done = self.ok("execute", set={"destination": target}, **download)
        self.assertEqual(done["outcome"], "Download completed")
        self.assertTrue(filecmp.cmp(source, target, shallow=False))
        self.assertEqual(glob.glob(os.path.join(directory, ".quoravin-*.part")), [])
        with open(fetched, "wb") as file:
            file.write(b"mine")
        self.assertEqual(self.refused("execute", set={"destination": fetched}, **download),
                         "ConsoleError: Destination exists; confirm overwrite first")
        with open(fetched, "rb") as file:
            self.assertEqual(file.read(), b"mine")
        self.ok("execute", set={"destination": fetched, "overwrite": "true"}, **download)
        self.assertTrue(filecmp.cmp(source, fetched, shallow=False))

        cases = [
            ("upload from a directory", {"action": CREATE, "set": {"key": "k", "source": directory}},
             "Upload source must be a regular file"),
            ("upload from a missing path",
             {"action": CREATE, "set": {"key": "k", "source": os.path.join(directory, "none")}},
             "Cannot open upload source"),
            ("download into a missing directory",
             {"action": DOWNLOAD, "resource": rows["big.bin"],
              "set": {"destination": os.path.join(directory, "none", "x")}},
             "Cannot create destination temporary file"),
        ]
        for name, rest, message in cases:
            with self.subTest(name):
                self.assertEqual(self.refused("execute", location=inside, **rest),
                                 "ConsoleError: " + message)
        self.assertEqual(glob.glob(os.path.join(directory, "**", ".quoravin-*.part"),
                                   recursive=True), [])

    def test_objects_above_the_reply_limit_stream_both_ways(self):
        # 20 MiB is more than a reply may hold (8 MiB): the transfers stream their bodies. The
        # dot-segment key travels over the direct exchange, the other over the shared one.
        s3 = self.server.client("s3")
        s3.create_bucket(Bucket="tui-large")
        inside = {"service": S3, "parent": self.bucket_row("tui-large")}
        directory = self.scratch()
        source = os.path.join(directory, "large.bin")
        with open(source, "wb") as file:
            file.write(os.urandom(20 * 1024 * 1024))
        for key in ("large.bin", "a/../large.bin"):
            with self.subTest(key):
                done = self.ok("execute", location=inside, action=CREATE,
                               set={"key": key, "source": source})
                self.assertEqual(done["outcome"], "Upload completed")
                self.assertEqual(s3.head_object(Bucket="tui-large", Key=key)["ContentLength"],
                                 20 * 1024 * 1024)
                prefix = key.rsplit("/", 1)[0] + "/" if "/" in key else ""
                rows = self.ok("load", location={**inside, "prefix": prefix})["rows"]
                row = next(row for row in rows if row["name"] == key)
                target = os.path.join(directory, "down-%d.bin" % len(key))
                done = self.ok("execute", location=inside, action=DOWNLOAD, resource=row,
                               set={"destination": target})
                self.assertEqual(done["outcome"], "Download completed")
                self.assertTrue(filecmp.cmp(source, target, shallow=False))
        self.assertEqual(glob.glob(os.path.join(directory, ".quoravin-*.part")), [])

    def test_delete_of_a_dot_segment_key_deletes_that_key(self):
        s3 = self.server.client("s3")
        s3.create_bucket(Bucket="tui-dots")
        directory = self.scratch()
        source = os.path.join(directory, "s")
        with open(source, "wb") as file:
            file.write(b"dots")
        s3.put_object(Bucket="tui-dots", Key="b", Body=b"b")
        inside = {"service": S3, "parent": self.bucket_row("tui-dots")}
        self.ok("execute", location=inside, action=UPLOAD, set={"key": "a/../b", "source": source})
        keys = sorted(o["Key"] for o in s3.list_objects_v2(Bucket="tui-dots")["Contents"])
        self.assertEqual(keys, ["a/../b", "b"])
        # The listing shows "a/" as a prefix; the object itself is the one the console deletes.
        dotted = self.ok("load", location={**inside, "prefix": "a/../"})["rows"]
        self.assertEqual([row["name"] for row in dotted], ["a/../b"])
        self.ok("execute", location=inside, action=DELETE, resource=dotted[0])
        keys = [o["Key"] for o in s3.list_objects_v2(Bucket="tui-dots")["Contents"]]
        self.assertEqual(keys, ["b"])

    def test_fifo_queue_with_dead_letter_policy_and_a_message(self):
        sqs = self.server.client("sqs")
        sqs.create_queue(QueueName="d.fifo", Attributes={"FifoQueue": "true"})
        dlq = f"arn:aws:sqs:us-east-1:{ACCOUNT_ID}:d.fifo"
        form = self.ok("prepare", location={"service": SQS}, action=CREATE)
        choices = {f["key"]: f.get("choices") for f in form["fields"]}
        # The blank first, then every listed queue with an account in its URL, FIFO or not.
        self.assertEqual(choices["dlq"][:2], ["", dlq])
        self.assertEqual([f["value"] for f in form["fields"]],
                         ["", "false", "30", "345600", "0", "", "{}", "", "10"])
        done = self.ok("execute", location={"service": SQS}, action=CREATE,
                       set={"name": "o.fifo", "fifo": "true", "dlq": dlq,
                            "maxReceiveCount": "5"})
        self.assertEqual(done["outcome"], "Applied; refreshing authoritative state")
        url = sqs.get_queue_url(QueueName="o.fifo")["QueueUrl"]
        attributes = sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["All"])["Attributes"]
        self.assertEqual(attributes["FifoQueue"], "true")
        self.assertEqual(json.loads(attributes["RedrivePolicy"]),
                         {"deadLetterTargetArn": dlq, "maxReceiveCount": 5})

        rows = {row["name"]: row for row in self.ok("load", location={"service": SQS})["rows"]}
        self.assertEqual(rows["o.fifo"]["summary"], "FIFO")
        self.assertEqual(self.ok("details", resource=rows["o.fifo"])["summary"],
                         "Approximate available: 0 / in flight: 0")
        edit = self.ok("prepare", location={"service": SQS}, action=EDIT,
                       resource=rows["o.fifo"])
        values = {f["key"]: f for f in edit["fields"]}
        # An Edit of a FIFO queue offers the other FIFO queues only.
        self.assertEqual((values["dlq"]["value"], values["dlq"]["choices"]), (dlq, ["", dlq]))
        self.assertEqual(values["maxReceiveCount"]["value"], "5")
        self.ok("execute", location={"service": SQS}, action=SEND, resource=rows["o.fifo"],
                set={"body": "hello", "group": "g", "dedup": "1"})
        messages = sqs.receive_message(QueueUrl=url, WaitTimeSeconds=1)["Messages"]
        self.assertEqual([m["Body"] for m in messages], ["hello"])

    def test_a_change_that_fails_half_way_tells_what_was_applied(self):
        sqs = self.server.client("sqs")
        url = sqs.create_queue(QueueName="tui-partial", tags={"old": "1"})["QueueUrl"]
        row = {r["name"]: r for r in self.ok("load", location={"service": SQS})["rows"]}[
            "tui-partial"]
        # Fifty new tags in place of "old": SetQueueAttributes applies, TagQueue is refused (the
        # queue would hold 51 tags before UntagQueue removes "old"), UntagQueue is never sent.
        fifty = json.dumps({f"k{n}": "v" for n in range(50)})
        message = self.refused("execute", location={"service": SQS}, action=EDIT, resource=row,
                               set={"DelaySeconds": "7", "tags": fifty})
        self.assertTrue(message.startswith("InvalidParameterValue: Partial application: 1 "
                                           "requests succeeded. "), message)
        attributes = sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["DelaySeconds"])
        self.assertEqual(attributes["Attributes"]["DelaySeconds"], "7")
        self.assertEqual(sqs.list_queue_tags(QueueUrl=url)["Tags"], {"old": "1"})

    def test_log_groups_streams_and_a_followed_stream(self):
        logs = self.server.client("logs")
        top = {"service": LOGS}
        created = self.ok("execute", location=top, action=CREATE,
                          set={"name": "tui-lg", "tags": '{"a":"1"}'})
        self.assertEqual(created["outcome"], "Applied; refreshing authoritative state")
        self.assertEqual(logs.list_tags_log_group(logGroupName="tui-lg")["tags"], {"a": "1"})
        group = {r["name"]: r for r in self.ok("load", location=top)["rows"]}["tui-lg"]
        self.assertEqual(group["summary"], "Retention: null days (null = never)")
        inside = {"service": LOGS, "parent": group}
        self.ok("execute", location=inside, action=CREATE, set={"name": "s1"})
        stream = self.ok("load", location=inside)["rows"][0]
        self.assertEqual((stream["name"], stream["details"]["logGroupName"]), ("s1", "tui-lg"))

        now = int(time.time() * 1000)
        logs.put_log_events(logGroupName="tui-lg", logStreamName="s1", logEvents=[
            {"timestamp": now, "message": "INFO one"}, {"timestamp": now + 1, "message": "ERROR two"}])
        events = {"service": LOGS, "parent": stream, "events": True}
        first = self.ok("load", location=events)
        self.assertEqual([r["name"] for r in first["rows"]],
                         [f"{now} INFO one", f"{now + 1} ERROR two"])
        self.assertEqual([r["id"] for r in first["rows"]], ["initial:0", "initial:1"])
        self.assertEqual(first["next"], first["cursor"])
        # Nothing new: the token comes back, so no further page but the same cursor.
        idle = self.ok("load", location=events, token=first["cursor"])
        self.assertEqual((idle["rows"], idle["next"], idle["cursor"]),
                         ([], None, first["cursor"]))
        logs.put_log_events(logGroupName="tui-lg", logStreamName="s1", logEvents=[
            {"timestamp": now + 2, "message": "INFO three"}])
        later = self.ok("load", location=events, token=first["cursor"])
        self.assertEqual([(r["id"], r["name"]) for r in later["rows"]],
                         [(first["cursor"] + ":0", f"{now + 2} INFO three")])
        filtered = self.ok("load", location={**events, "filter": "ERROR"})
        self.assertEqual([r["name"] for r in filtered["rows"]], [f"{now + 1} ERROR two"])
        whole = self.ok("load", location={"service": LOGS, "parent": group, "events": True})
        self.assertEqual(len(whole["rows"]), 3)
        self.assertTrue(all(r["details"]["logStreamName"] == "s1" for r in whole["rows"]))

        edit = self.ok("prepare", location=top, action=EDIT, resource=group)
        self.assertEqual([(f["key"], f["value"]) for f in edit["fields"]],
                         [("retention", ""), ("tags", '{"a":"1"}')])
        self.ok("execute", location=top, action=EDIT, resource=group,
                set={"retention": "7", "tags": '{"b":"2"}'})
        described = logs.describe_log_groups(logGroupNamePrefix="tui-lg")["logGroups"][0]
        self.assertEqual(described["retentionInDays"], 7)
        self.assertEqual(logs.list_tags_log_group(logGroupName="tui-lg")["tags"], {"b": "2"})
        self.assertEqual(self.refused("execute", location=top, action=EDIT, resource=group,
                                      set={"retention": "31"}),
                         "ConsoleError: Retention: use a supported number of days or blank for "
                         "never expire")
        self.ok("execute", location=top, action=EDIT, resource=group, set={"retention": ""})
        described = logs.describe_log_groups(logGroupNamePrefix="tui-lg")["logGroups"][0]
        self.assertNotIn("retentionInDays", described)

        self.ok("execute", location=inside, action=DELETE, resource=stream)
        self.assertEqual(logs.describe_log_streams(logGroupName="tui-lg")["logStreams"], [])
        self.ok("execute", location=top, action=DELETE, resource=group)
        self.assertEqual(logs.describe_log_groups(logGroupNamePrefix="tui-lg")["logGroups"], [])


if __name__ == "__main__":
    unittest.main()
