"""Guest log collection on the stand-in lxc: with `observability.ec2_logs` naming a running
instance, the lines of a file and of a journal unit inside it reach CloudWatch Logs, masked, once
each, in the group of the instance and the stream of its generation and source; a partial line
waits for its newline; a restart goes on where the last one stopped; a stopped instance is not
read. On the host's LXD, the same collection reads a real guest: a file and a systemd unit's
journal."""

import json
import os
import re
import subprocess
import unittest

from ec2_cli import Ec2Cli
from harness import ServerTestCase, poll
from test_ec2_instances import IMAGE, RealLxd, StandIn, ec2_settings


class Collecting:
    """Restarts `self.server` collecting the guest logs of one instance, and reads them back."""

    def restart_collecting(self, instance_id):
        with open(self.server.config_path) as f:
            settings = json.load(f)
        settings.setdefault("observability", {})["ec2_logs"] = {
            "enabled": True, "instances": [instance_id], "poll_seconds": 1, "batch_bytes": 1024,
            "sources": [{"name": "app", "path": "/var/log/app.log", "masks": ["secret=\\S+"]},
                        {"name": "unit", "journal_unit": "app.service"}]}
        with open(self.server.config_path, "w") as f:
            json.dump(settings, f)
        self.server.stop()
        self.server.start()

    def streams(self, group):
        try:
            reply = self.logs.describe_log_streams(logGroupName=group)
        except self.logs.exceptions.ResourceNotFoundException:
            return {}
        return {s["logStreamName"] for s in reply["logStreams"]}

    def messages(self, group, stream):
        try:
            events = self.logs.get_log_events(logGroupName=group, logStreamName=stream,
                                              startFromHead=True)["events"]
        except self.logs.exceptions.ResourceNotFoundException:
            return []
        return [json.loads(e["message"]) for e in events]

    def texts(self, group, stream):
        return [detail["message"] for detail in self.messages(group, stream)]

    def generation(self, group):
        """The one generation of the instance's streams, once both sources have one."""
        found = poll(lambda: {s for s in self.streams(group) if s.endswith("/app")}
                     and {s for s in self.streams(group) if s.endswith("/unit")} and
                     self.streams(group), deadline=120)
        generations = {s.split("/")[0] for s in found}
        self.assertEqual(len(generations), 1, found)
        return generations.pop()


class GuestLogsTest(Collecting, StandIn, Ec2Cli, ServerTestCase):
    server_config = {"ec2": ec2_settings(2000)}

    def append_file(self, instance_id, text):
        folder = self.standin("machines", instance_id, "rootfs", "var", "log")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "app.log"), "ab") as f:
            f.write(text.encode())

    def append_journal(self, instance_id, *entries):
        with open(self.standin("machines", instance_id, "journal.jsonl"), "a") as f:
            for entry in entries:
                f.write(json.dumps(entry) + "\n")

    def reads(self, instance_id):
        return [argv for argv in self.calls() if argv[:5] == ["exec", instance_id, "--", "python3",
                                                           "-c"]]

    def test_lines_reach_cloudwatch_logs_once_each(self):
        self.logs = self.server.client("logs")
        vpc = poll(lambda: self.ec2("describe-vpcs", "--filters",
                                    "Name=is-default,Values=true")["Vpcs"])[0]["VpcId"]
        subnet = self.ec2("describe-subnets", "--filters",
                          f"Name=vpc-id,Values={vpc}")["Subnets"][0]["SubnetId"]
        launched = self.ec2("run-instances", "--image-id", IMAGE, "--instance-type", "t3.micro",
                            "--subnet-id", subnet)
        iid = launched["Instances"][0]["InstanceId"]
        self.ec2("wait", "instance-running", "--instance-ids", iid)
        self.append_file(iid, "hello secret=abc123 world\npart")
        self.append_journal(
            iid, {"__CURSOR": "c1", "MESSAGE": "started", "_SYSTEMD_UNIT": "app.service"},
            {"__CURSOR": "c2", "MESSAGE": "elsewhere", "_SYSTEMD_UNIT": "other.service"},
            {"__CURSOR": "c3", "MESSAGE": "two\nlines", "_SYSTEMD_UNIT": "app.service"})
        self.restart_collecting(iid)

        group = f"/oak-lane/ec2/{iid}"
        generation = self.generation(group)
        self.assertRegex(generation, r"^\d{13}$")
        app, unit = f"{generation}/app", f"{generation}/unit"
        self.assertEqual(poll(lambda: self.texts(group, app)), ["hello [MASKED] world\n"])
        self.assertEqual(poll(lambda: len(self.texts(group, unit)) == 3 and
                              self.texts(group, unit)), ["started\n", "two\n", "lines\n"])
        detail = self.messages(group, app)[0]
        self.assertEqual({k: detail[k] for k in ("source", "instanceId", "generation",
                                                 "truncated", "invalidUtf8", "gap")},
                         {"source": "app", "instanceId": iid, "generation": generation,
                          "truncated": False, "invalidUtf8": False, "gap": False})

        # The partial line waits for its newline.
        self.append_file(iid, "ial done\n")
        self.assertEqual(poll(lambda: len(self.texts(group, app)) == 2 and self.texts(group, app)),
                         ["hello [MASKED] world\n", "partial done\n"])

        # After a restart the collection goes on where it stopped: nothing comes twice.
        self.server.stop()
        self.append_file(iid, "after restart\n")
        self.append_journal(
            iid, {"__CURSOR": "c4", "MESSAGE": "again", "_SYSTEMD_UNIT": "app.service"})
        self.server.start()
        self.assertEqual(poll(lambda: len(self.texts(group, app)) == 3 and self.texts(group, app)),
                         ["hello [MASKED] world\n", "partial done\n", "after restart\n"])
        self.assertEqual(poll(lambda: len(self.texts(group, unit)) == 4 and
                              self.texts(group, unit)),
                         ["started\n", "two\n", "lines\n", "again\n"])

        # A stopped instance is not read: passes go on listing the machines, none reads it. A
        # pass that listed the machines before the stop may still read them; two more listings
        # mean it has ended, and the line is written only then.
        self.ec2("stop-instances", "--instance-ids", iid)
        self.ec2("wait", "instance-stopped", "--instance-ids", iid)
        lists = lambda: len([argv for argv in self.calls() if argv[:1] == ["list"]])
        listed = lists()
        poll(lambda: lists() >= listed + 2)
        self.append_file(iid, "while stopped\n")
        reads = len(self.reads(iid))
        poll(lambda: lists() >= listed + 8)
        self.assertEqual(len(self.reads(iid)), reads)
        self.assertNotIn("while stopped\n", self.texts(group, app))


class RealLxdGuestLogsTest(Collecting, RealLxd, ServerTestCase):
    """On the host's LXD (skipped only where it cannot answer, failing under CI): a line
    appended to a file inside a running guest and a line that a transient unit writes to the
    guest's journal reach CloudWatch Logs once each, masked, and a restart goes on where the
    collection stopped."""

    def guest(self, instance_id, *argv):
        done = subprocess.run(["lxc", "exec", instance_id, "--", *argv], capture_output=True,
                              text=True, timeout=60, stdin=subprocess.DEVNULL)
        return done.returncode == 0

    def append_file(self, instance_id, text):
        self.assertTrue(self.guest(instance_id, "sh", "-c", 'printf "%s" "$1" >> /var/log/app.log',
                                   "sh", text))

    def journal(self, instance_id, text):
        """`text` as a line of the unit app.service (a oneshot that prints /run/app.line; the
        image has no D-Bus for transient units), once the guest's systemd takes units."""
        unit = "[Service]\nType=oneshot\nExecStart=/bin/cat /run/app.line\n"
        poll(lambda: self.guest(instance_id, "sh", "-c",
                                'printf "%s" "$1" > /etc/systemd/system/app.service && '
                                'systemctl daemon-reload && printf "%s\\n" "$2" > /run/app.line && '
                                'systemctl start app.service', "sh", unit, text),
             deadline=120, interval=2)

    def test_a_real_guest_file_and_journal_reach_cloudwatch_logs(self):
        self.logs = self.server.client("logs")
        iid = self.launch(self.subnet())["Instances"][0]["InstanceId"]
        self.launched.append(iid)
        self.wait("running", iid)
        self.restart_collecting(iid)
        self.append_file(iid, "hello secret=abc123 world\n")
        self.journal(iid, "started")

        group = f"/oak-lane/ec2/{iid}"
        generation = self.generation(group)
        app, unit = f"{generation}/app", f"{generation}/unit"
        self.assertEqual(poll(lambda: self.texts(group, app), deadline=60),
                         ["hello [MASKED] world\n"])
        poll(lambda: "started\n" in self.texts(group, unit), deadline=60)
        detail = self.messages(group, app)[0]
        self.assertEqual((detail["source"], detail["instanceId"], detail["generation"]),
                         ("app", iid, generation))

        # After a restart the collection goes on where it stopped: nothing comes twice.
        self.server.stop()
        self.append_file(iid, "after restart\n")
        self.server.start()
        self.journal(iid, "again")
        self.assertEqual(poll(lambda: len(self.texts(group, app)) == 2 and self.texts(group, app),
                              deadline=60),
                         ["hello [MASKED] world\n", "after restart\n"])
        poll(lambda: "again\n" in self.texts(group, unit), deadline=60)
        texts = self.texts(group, unit)
        self.assertEqual((texts.count("started\n"), texts.count("again\n")), (1, 1), texts)
        self.terminate(iid)


if __name__ == "__main__":
    unittest.main()
