"""The audit journal as start-up sets it up: where it lives, when it is kept in memory only, its
page-token key, and the observability settings that stop the start."""

import json
import os
import stat
import subprocess
import unittest

from harness import ACCOUNT_ID, Server

KEY_NAMESPACE = ACCOUNT_ID + "/history-token-key"


def journal_directory(server):
    return os.path.join(server.data_dir, "observability", ACCOUNT_ID)


def write_key_document(server, state):
    directory = journal_directory(server)
    os.makedirs(directory, mode=0o700)
    with open(os.path.join(directory, "history-token-key.json"), "w") as out:
        json.dump({"format": 1, "namespace": KEY_NAMESPACE, "state": state}, out)


def read_key_state(server):
    with open(os.path.join(journal_directory(server), "history-token-key.json")) as document:
        return json.load(document)["state"]


class JournalAtStart(unittest.TestCase):
    def serve(self, **settings):
        server = Server(**settings)
        self.addCleanup(server.close)
        return server

    def test_disabled_observability_writes_nothing_for_the_journal(self):
        server = self.serve(config={"observability": {"enabled": False}}).start()
        status, _, _ = server.request("GET", "/_quoravin/health")
        self.assertEqual(status, 200)
        self.assertEqual(server.stop(), 0, server.output())
        self.assertFalse(os.path.exists(os.path.join(server.data_dir, "observability")),
                         os.listdir(server.data_dir))

    def test_enabled_journal_lives_in_an_owner_only_directory_with_a_lasting_key(self):
        server = self.serve().start()
        directory = journal_directory(server)
        self.assertEqual(stat.S_IMODE(os.stat(directory).st_mode), 0o700)
        self.assertTrue(os.path.isfile(os.path.join(directory, "owner.lock")))
        key = read_key_state(server)
        self.assertEqual(len(key), 32)
        self.assertTrue(all(isinstance(b, int) and 0 <= b <= 255 for b in key), key)
        self.assertEqual(server.stop(), 0, server.output())

        # A kept key is read back, not replaced.
        again = self.serve()
        write_key_document(again, key)
        again.start()
        self.assertEqual(read_key_state(again), key)

    def test_a_journal_left_by_an_earlier_run_is_reopened_while_disabled(self):
        server = self.serve(config={"observability": {"enabled": False}})
        write_key_document(server, list(range(32)))
        server.start()
        self.assertTrue(os.path.isfile(os.path.join(journal_directory(server), "owner.lock")))
        self.assertEqual(read_key_state(server), list(range(32)))

    def test_an_unreadable_key_document_stops_the_start(self):
        for state in [list(range(31)), list(range(33)), [256] + list(range(31)), {"key": 1}]:
            with self.subTest(state=state):
                server = self.serve()
                write_key_document(server, state)
                done = subprocess.run([server.executable], env=server.env, cwd=server.root,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      timeout=60)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertEqual(done.stderr, "quoravin: Invalid history token key\n")


class SettingsThatStopTheStart(unittest.TestCase):
    def refusal(self, observability):
        server = Server(config={"observability": observability})
        self.addCleanup(server.close)
        done = subprocess.run([server.executable], env=server.env, cwd=server.root,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertNotIn("quoravin listening on", done.stdout)
        self.assertFalse(os.path.exists(os.path.join(server.data_dir, "observability")),
                         "the journal was touched before the settings were checked")
        return done.stderr

    def test_unreadable_values_name_the_key_path_and_what_is_accepted(self):
        cases = [
            ({"Enabled": False},
             "observability.Enabled: unknown field `Enabled`, expected one of `enabled`, "
             "`management_events`, `data_events`, `services`, `resource_prefixes`, "
             "`cloudwatch_delivery`, `lifecycle_events`, `api_events_to_eventbridge`, "
             "`history_region`, `audit_retention_days`, `log_retention_days`, "
             "`max_event_bytes`, `outbox_max_bytes`, `delivery_max_age_days`, "
             "`sink_failure_policy`, `ec2_logs`"),
            ({"sink_failure_policy": "require_intent"},
             "observability.sink_failure_policy: unknown variant `require_intent`, expected "
             "`best-effort` or `require-intent`"),
            ({"ec2_logs": {"sources": [{"name": "app", "file": "/var/log/app.log"}]}},
             "observability.ec2_logs.sources[0].file: unknown field `file`, expected one of "
             "`name`, `path`, `journal_unit`, `masks`"),
            ({"enabled": "no"}, "observability.enabled: invalid type: string \"no\", expected a boolean"),
        ]
        for observability, message in cases:
            with self.subTest(message=message):
                error = self.refusal(observability)
                self.assertIn(message, error)
                self.assertTrue(error.startswith("quoravin: invalid config "), error)

    def test_values_out_of_bounds(self):
        outbox = "quoravin: observability.outbox_max_bytes must be at least 1048576 (1 MiB)\n"
        cases = [
            ({"max_event_bytes": 2047},
             "quoravin: observability.max_event_bytes must be a whole number from 2048 to "
             "262144\n"),
            ({"outbox_max_bytes": 65535}, outbox),
            ({"outbox_max_bytes": 1048575}, outbox),
            ({"log_retention_days": 400},
             "quoravin: observability.log_retention_days must be one of 1, 3, 5, 7, 14, 30, 60, "
             "90, 120, 150, 180 or 365\n"),
            ({"ec2_logs": {"enabled": True}},
             "quoravin: observability.ec2_logs.instances and observability.ec2_logs.sources "
             "must be given, each with at least one entry, when ec2_logs is enabled\n"),
            ({"history_region": "ap-south-1"},
             "quoravin: observability.history_region must be one of the regions served "
             "(us-east-1, us-west-2 or eu-west-1)\n"),
        ]
        for observability, error in cases:
            with self.subTest(observability=observability):
                self.assertEqual(self.refusal(observability), error)
        # An unknown service is named with the services the audit knows.
        self.assertRegex(self.refusal({"services": ["s3", "nosuch"]}),
                         r"^quoravin: observability\.services\[1\] must be a service the audit "
                         r"knows \(.*\bs3\b.*\)\n$")


if __name__ == "__main__":
    unittest.main()
