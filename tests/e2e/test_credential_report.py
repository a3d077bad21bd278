"""The credential report through boto3: generated in the background, polled until it is ready,
and read with Python's csv module — the 22-column header, the root row, and a user's password,
MFA-free access key and its last use by STS.
"""

import csv
import io
import json
import time
import unittest

import boto3
import botocore.config
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, ServerTestCase, class_server, close_class_server
from test_iam_state import catalog

HEADER = ["user", "arn", "user_creation_time", "password_enabled", "password_last_used",
          "password_last_changed", "password_next_rotation", "mfa_active", "access_key_1_active",
          "access_key_1_last_rotated", "access_key_1_last_used_date",
          "access_key_1_last_used_region", "access_key_1_last_used_service",
          "access_key_2_active", "access_key_2_last_rotated", "access_key_2_last_used_date",
          "access_key_2_last_used_region", "access_key_2_last_used_service", "cert_1_active",
          "cert_1_last_rotated", "cert_2_active", "cert_2_last_rotated"]


def ready_report(iam, patience=30):
    """GetCredentialReport once the report is built (ReportInProgress until then)."""
    deadline = time.monotonic() + patience
    while True:
        try:
            return iam.get_credential_report()
        except botocore.exceptions.ClientError as caught:
            if caught.response["Error"]["Code"] != "ReportInProgress" or time.monotonic() > deadline:
                raise
            time.sleep(0.2)


class CredentialReportTest(ServerTestCase):
    def test_report_of_a_user_with_a_password_and_a_used_key(self):
        iam = self.server.client("iam")
        error = None
        try:
            iam.get_credential_report()
        except botocore.exceptions.ClientError as caught:
            error = caught.response["Error"]["Code"]
        self.assertEqual(error, "ReportNotPresent")

        iam.create_user(UserName="alice")
        iam.create_login_profile(UserName="alice", Password="Str0ng#Passw0rd")
        key = iam.create_access_key(UserName="alice")["AccessKey"]
        sts = boto3.client("sts", region_name=REGIONS[1], endpoint_url=self.server.endpoint,
                           aws_access_key_id=key["AccessKeyId"],
                           aws_secret_access_key=key["SecretAccessKey"],
                           config=botocore.config.Config(retries={"max_attempts": 1}))
        sts.get_caller_identity()

        self.assertIn(iam.generate_credential_report()["State"], ("STARTED", "COMPLETE"))
        report = ready_report(iam)
        self.assertEqual(report["ReportFormat"], "text/csv")
        rows = list(csv.reader(io.StringIO(report["Content"].decode())))
        self.assertEqual(rows[0], HEADER)
        root = dict(zip(HEADER, rows[1]))
        self.assertEqual((root["user"], root["arn"], root["access_key_1_active"]),
                         ("<root_account>", f"arn:aws:iam::{ACCOUNT_ID}:root", "true"))
        alice = dict(zip(HEADER, [row for row in rows if row[0] == "alice"][0]))
        self.assertEqual((alice["password_enabled"], alice["mfa_active"],
                          alice["access_key_1_active"], alice["access_key_1_last_used_service"],
                          alice["access_key_1_last_used_region"], alice["access_key_2_active"]),
                         ("true", "false", "true", "sts", REGIONS[1], "false"))
        self.assertTrue(alice["access_key_1_last_used_date"].endswith("+00:00"))
        # A fresh report is handed back, not generated again.
        self.assertEqual(iam.generate_credential_report()["State"], "COMPLETE")


class GenerationAcrossRestart(unittest.TestCase):
    """A generation cut short (its record left "STARTED", as a kill leaves it) is built at the
    next start."""

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-report-") as data_dir:
            cls.data_dir = data_dir

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def test_a_started_report_is_built_at_the_next_start(self):
        self.server.start()
        self.server.client("iam").create_user(UserName="carol")
        self.assertEqual(self.server.stop(), 0)
        document = json.loads(catalog("load", self.data_dir))
        document["state"].setdefault("account_settings", {})["credential_report"] = {
            "content": "", "generated": "2026-01-01T00:00:00+00:00", "state": "STARTED"}
        catalog("save", self.data_dir, json.dumps(document))
        self.server.start()
        report = ready_report(self.server.client("iam"))
        rows = list(csv.reader(io.StringIO(report["Content"].decode())))
        self.assertEqual([row[0] for row in rows[1:]], ["<root_account>", "carol"])


if __name__ == "__main__":
    unittest.main()
