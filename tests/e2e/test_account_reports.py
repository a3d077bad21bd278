"""The service-last-accessed jobs through the AWS CLI and boto3: a job for a user whose key
called STS completes with sts among its services, lists the action at ACTION_LEVEL and the user
among the entities of sts; a group's job lists its members' accesses; bad input is refused; a
job cut short is finished at the next start.
"""

import json
import time
import unittest

import botocore.exceptions

from harness import ACCOUNT_ID, class_server, close_class_server, ServerTestCase
from iam_cli import IamCli
from test_iam_state import catalog


def finished_job(read, job_id, patience=30):
    """The reply of `read(JobId=job_id)` once the job is no longer IN_PROGRESS."""
    deadline = time.monotonic() + patience
    while True:
        reply = read(JobId=job_id)
        if reply["JobStatus"] != "IN_PROGRESS" or time.monotonic() > deadline:
            return reply
        time.sleep(0.2)


class ServiceLastAccessedTest(IamCli, ServerTestCase):
    def cli_job(self, *arguments):
        """Starts a job with the CLI and polls it with the CLI until it ends."""
        job_id = self.aws("iam", "generate-service-last-accessed-details", *arguments)["JobId"]
        self.assertEqual(len(job_id), 36)
        return job_id, finished_job(
            lambda JobId: self.aws("iam", "get-service-last-accessed-details", "--job-id", JobId),
            job_id)

    def test_jobs_of_a_user_and_of_its_group(self):
        alice = self.iam.create_user(UserName="alice")["User"]
        self.iam.create_group(GroupName="devs")
        self.iam.add_user_to_group(GroupName="devs", UserName="alice")
        key = self.iam.create_access_key(UserName="alice")["AccessKey"]
        self.assertEqual(self.aws("sts", "get-caller-identity", key=key)["Arn"], alice["Arn"])

        job_id, job = self.cli_job("--arn", alice["Arn"])
        self.assertEqual((job["JobStatus"], job["JobType"]), ("COMPLETED", "SERVICE_LEVEL"))
        self.assertEqual([s["ServiceNamespace"] for s in job["ServicesLastAccessed"]], ["sts"])
        sts = job["ServicesLastAccessed"][0]
        self.assertEqual((sts["LastAuthenticatedEntity"], sts["TotalAuthenticatedEntities"]),
                         (alice["Arn"], 1))
        self.assertNotIn("TrackedActionsLastAccessed", sts)
        self.assertTrue(sts["LastAuthenticated"].endswith("+00:00"))

        _, detailed = self.cli_job("--arn", alice["Arn"], "--granularity", "ACTION_LEVEL")
        actions = detailed["ServicesLastAccessed"][0]["TrackedActionsLastAccessed"]
        self.assertEqual([a["ActionName"] for a in actions], ["GetCallerIdentity"])

        entities = self.aws("iam", "get-service-last-accessed-details-with-entities",
                            "--job-id", job_id, "--service-namespace", "sts")
        self.assertEqual(entities["JobStatus"], "COMPLETED")
        self.assertEqual([e["EntityInfo"] for e in entities["EntityDetailsList"]],
                         [{"Arn": alice["Arn"], "Name": "alice", "Type": "USER",
                           "Id": alice["UserId"], "Path": "/"}])

        # The group's job, through boto3: its member's records.
        group_arn = f"arn:aws:iam::{ACCOUNT_ID}:group/devs"
        group_job = self.iam.generate_service_last_accessed_details(Arn=group_arn)["JobId"]
        reply = finished_job(self.iam.get_service_last_accessed_details, group_job)
        self.assertEqual(reply["JobStatus"], "COMPLETED")
        self.assertEqual([(s["ServiceNamespace"], s["LastAuthenticatedEntity"])
                          for s in reply["ServicesLastAccessed"]], [("sts", alice["Arn"])])
        members = self.iam.get_service_last_accessed_details_with_entities(
            JobId=group_job, ServiceNamespace="sts")["EntityDetailsList"]
        self.assertEqual([m["EntityInfo"]["Name"] for m in members], ["alice"])

    def test_bad_input_is_refused(self):
        self.iam.create_user(UserName="bad-input")
        arn = f"arn:aws:iam::{ACCOUNT_ID}:user/bad-input"
        missing = f"arn:aws:iam::{ACCOUNT_ID}:user/nobody"
        for arguments, code, message in (
                (("--arn", arn, "--granularity", "service_level"), "InvalidInput",
                 "Invalid granularity"),
                (("--arn", missing, "--granularity", "service_level"), "InvalidInput",
                 "Invalid granularity"),
                (("--arn", missing), "NoSuchEntity", "Activity principal does not exist")):
            with self.subTest(arguments=arguments):
                error = self.refused("iam", "generate-service-last-accessed-details", *arguments)
                self.assertIn(code, error)
                self.assertIn(message, error)
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            self.iam.get_service_last_accessed_details(
                JobId="00000000-0000-4000-8000-000000000000")
        self.assertEqual(caught.exception.response["Error"]["Code"], "NoSuchEntity")
        self.assertEqual(caught.exception.response["Error"]["Message"], "Activity job not found")


class JobAcrossRestart(unittest.TestCase):
    """A job whose task never stored its outcome (left "IN_PROGRESS", as a kill leaves it) runs
    again at the next start."""

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-jobs-") as data_dir:
            cls.data_dir = data_dir

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def test_an_unfinished_job_completes_after_restart(self):
        self.server.start()
        arn = self.server.client("iam").create_user(UserName="carol")["User"]["Arn"]
        self.assertEqual(self.server.stop(), 0)
        job_id = "5f0c1a52-9d7e-4b7a-8c1e-2f3a4b5c6d7e"
        document = json.loads(catalog("load", self.data_dir))
        document["state"].setdefault("account_settings", {})["activity_job:" + job_id] = {
            "arn": arn, "completed": None, "error": None, "granularity": "SERVICE_LEVEL",
            "id": job_id, "records": [], "started": "2026-01-01T00:00:00+00:00",
            "status": "IN_PROGRESS"}
        catalog("save", self.data_dir, json.dumps(document))
        self.server.start()
        iam = self.server.client("iam")
        reply = finished_job(iam.get_service_last_accessed_details, job_id)
        self.assertEqual(reply["JobStatus"], "COMPLETED")
        self.assertEqual(reply["ServicesLastAccessed"], [])
        self.assertIn("JobCompletionDate", reply)


if __name__ == "__main__":
    unittest.main()
