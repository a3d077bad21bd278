"""S3 Batch Operations jobs through their real clients: the AWS CLI v1 and boto3 reach S3 Control
with the server as their HTTP proxy. Jobs are created from CSV manifests stored in S3 under a
role that trusts S3 Batch Operations, idempotently by client token, then described, listed page
by page, re-prioritised, paused, cancelled and tagged; a restart and a SIGKILL keep them. Bad
input is refused without storing anything, and under "all" the caller must be allowed to pass
the role."""

import json
import time
import threading
import unittest

from harness import (ACCOUNT_ID, REGIONS, ServerTestCase, class_server, close_class_server,
                     kill_during_writes)
from iam_cli import CliError
from test_authorization import iam_settings
from test_s3control import control_client, proxied_cli, refusal

SERVICE = "batchoperations.s3.amazonaws.com"
MANIFEST = "src,a.txt\nsrc,b%20c.txt\n"
TAGGING = {"S3PutObjectTagging": {"TagSet": [{"Key": "k", "Value": "v"}]}}
REPORT = {"Enabled": True, "Bucket": "arn:aws:s3:::rep", "Format": "Report_CSV_20180820",
          "ReportScope": "AllTasks", "Prefix": "r"}
BAD_INPUT_REGION = "us-west-2"
UNAVAILABLE = "This batch operation variant is unavailable"


def make_batch_role(server, name, actions=("s3:GetObject", "s3:PutObject",
                                           "s3:PutObjectTagging")):
    """The ARN of a role trusting S3 Batch Operations and allowed `actions` on every object."""
    iam = server.client("iam")
    trust = {"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Principal": {"Service": SERVICE}, "Action": "sts:AssumeRole"}]}
    arn = iam.create_role(RoleName=name,
                          AssumeRolePolicyDocument=json.dumps(trust))["Role"]["Arn"]
    iam.put_role_policy(RoleName=name, PolicyName="batch", PolicyDocument=json.dumps({
        "Version": "2012-10-17",
        "Statement": [{"Effect": "Allow", "Action": list(actions), "Resource": "*"}]}))
    return arn


def seed_buckets(server):
    """Buckets src (with the manifest and its objects) and rep; the manifest's ETag."""
    s3 = server.client("s3")
    for bucket in ("src", "rep"):
        s3.create_bucket(Bucket=bucket)
    for key in ("a.txt", "b c.txt"):
        s3.put_object(Bucket="src", Key=key, Body=b"x")
    return s3.put_object(Bucket="src", Key="manifest.csv", Body=MANIFEST.encode())["ETag"]


def manifest(etag, key="manifest.csv"):
    return {"Spec": {"Format": "S3BatchOperations_CSV_20180820", "Fields": ["Bucket", "Key"]},
            "Location": {"ObjectArn": f"arn:aws:s3:::src/{key}", "ETag": etag}}


def cli(server, *arguments, region=REGIONS[0]):
    return proxied_cli(server, "s3control", *arguments, "--account-id", ACCOUNT_ID,
                       "--region", region)


def create_arguments(etag, role, token, *extra):
    return ("create-job", "--operation", json.dumps(TAGGING), "--manifest",
            json.dumps(manifest(etag)), "--report", json.dumps(REPORT), "--priority", "10",
            "--role-arn", role, "--client-request-token", token, "--confirmation-required",
            *extra)


def unvalidated_client(server, region):
    """boto3's S3 Control client without botocore's own parameter checks."""
    return server.client("s3control", region=region, parameter_validation=False,
                         proxies={"http": server.endpoint})


class BatchJobsTest(ServerTestCase):
    """The job API under the shipped configuration."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.etag = seed_buckets(cls.server)
        cls.role = make_batch_role(cls.server, "batch")

    def test_jobs_through_the_cli_boto3_and_a_restart(self):
        created = cli(self.server, *create_arguments(self.etag, self.role, "tok1"))
        job_id = created["JobId"]
        job = cli(self.server, "describe-job", "--job-id", job_id)["Job"]
        self.assertEqual(job["Status"], "Suspended")
        self.assertEqual(job["ProgressSummary"]["TotalNumberOfTasks"], 2)
        self.assertEqual(job["Priority"], 10)
        self.assertNotIn("tasks", job)
        self.assertEqual(cli(self.server, *create_arguments(self.etag, self.role, "tok1"))["JobId"],
                         job_id)
        with self.assertRaises(CliError) as reused:
            cli(self.server, *create_arguments(self.etag, self.role, "tok1", "--description",
                                               "another"))
        self.assertIn("IdempotencyException", reused.exception.stderr)

        # The worker runs a Ready job within about a second: its priority changes before.
        self.assertEqual(cli(self.server, "update-job-priority", "--job-id", job_id,
                             "--priority", "5")["Priority"], 5)
        updated = cli(self.server, "update-job-status", "--job-id", job_id,
                      "--requested-job-status", "Ready")
        self.assertEqual(updated["Status"], "Ready")
        cli(self.server, "put-job-tagging", "--job-id", job_id, "--tags", "Key=team,Value=data")
        self.assertEqual(cli(self.server, "get-job-tagging", "--job-id", job_id)["Tags"],
                         [{"Key": "team", "Value": "data"}])
        cli(self.server, "delete-job-tagging", "--job-id", job_id)
        self.assertEqual(cli(self.server, "get-job-tagging", "--job-id", job_id).get("Tags", []),
                         [])

        control = control_client(self.server)
        others = [control.create_job(
            AccountId=ACCOUNT_ID, ConfirmationRequired=True, Operation=TAGGING,
            Manifest=manifest(self.etag), Report=REPORT, Priority=1, RoleArn=self.role,
            ClientRequestToken=token)["JobId"] for token in ("tok2", "tok3")]
        seen, token = [], None
        for _ in range(4):
            page = control.list_jobs(AccountId=ACCOUNT_ID, MaxResults=1,
                                     **({"NextToken": token} if token else {}))
            self.assertEqual(len(page["Jobs"]), 1)
            self.assertEqual(page["Jobs"][0]["Operation"], "S3PutObjectTagging")
            seen.append(page["Jobs"][0]["JobId"])
            token = page.get("NextToken")
            if not token:
                break
        self.assertEqual(sorted(seen), sorted([job_id, *others]))
        self.assertEqual(len(seen), 3)
        suspended = control.list_jobs(AccountId=ACCOUNT_ID, JobStatuses=["Suspended"])["Jobs"]
        self.assertEqual(sorted(j["JobId"] for j in suspended), sorted(others))
        deadline = time.monotonic() + 10
        while (control.describe_job(AccountId=ACCOUNT_ID, JobId=job_id)["Job"]["Status"]
               != "Complete" and time.monotonic() < deadline):
            time.sleep(0.1)
        listed = cli(self.server, "list-jobs", "--job-statuses", "Complete")["Jobs"]
        self.assertEqual([j["JobId"] for j in listed], [job_id])

        control.update_job_status(AccountId=ACCOUNT_ID, JobId=others[0],
                                  RequestedJobStatus="Cancelled")
        self.assertEqual(refusal(lambda: control.update_job_status(
            AccountId=ACCOUNT_ID, JobId=others[0], RequestedJobStatus="Ready")),
            (400, "InvalidRequest", "Job is terminal"))

        self.server.stop()
        self.server.start()
        control = control_client(self.server)
        again = control.describe_job(AccountId=ACCOUNT_ID, JobId=job_id)["Job"]
        self.assertEqual((again["Priority"], again["ProgressSummary"]["TotalNumberOfTasks"]),
                         (5, 2))
        self.assertEqual(control.describe_job(AccountId=ACCOUNT_ID, JobId=others[0])
                         ["Job"]["Status"], "Cancelled")

    def test_bad_input_is_refused_and_stores_nothing(self):
        control = unvalidated_client(self.server, BAD_INPUT_REGION)
        s3 = self.server.client("s3")
        s3.put_object(Bucket="src", Key="open.csv", Body=b'src,"a.txt\n')
        s3.put_object(Bucket="src", Key="missing.csv", Body=b"src,a.txt\nnowhere,b.txt\n")
        s3.put_object(Bucket="src", Key="long.csv",
                      Body="".join(f"src,k{n}\n" for n in range(10001)).encode())
        reader = make_batch_role(self.server, "batch-no-read", ("s3:PutObject",))
        etag_of = {key: s3.head_object(Bucket="src", Key=key)["ETag"]
                   for key in ("open.csv", "missing.csv", "long.csv")}

        def create(**changes):
            request = {"AccountId": ACCOUNT_ID, "Operation": TAGGING,
                       "Manifest": manifest(self.etag), "Report": REPORT, "Priority": 1,
                       "RoleArn": self.role, "ClientRequestToken": "bad"}
            request.update(changes)
            return refusal(lambda: control.create_job(**request))

        cases = [
            (create(Operation={"S3PutObjectAcl": {}}), (501, "NotImplemented", UNAVAILABLE)),
            (create(ManifestGenerator={"S3JobManifestGenerator": {}}),
             (501, "NotImplemented", UNAVAILABLE)),
            (create(Manifest=manifest('"0123"')),
             (400, "InvalidRequest", "Manifest ETag does not match")),
            (create(Manifest=manifest(etag_of["open.csv"], "open.csv")),
             (400, "InvalidRequest", "Unclosed CSV field")),
            (create(Manifest=manifest(etag_of["missing.csv"], "missing.csv")),
             (404, "NoSuchBucket", "The specified bucket does not exist")),
            (create(Manifest=manifest(etag_of["long.csv"], "long.csv")),
             (400, "InvalidRequest", "Manifest limit exceeded")),
            (create(Priority=-1), (400, "InvalidRequest", "Invalid priority")),
            (create(Priority=2147483648), (400, "InvalidRequest", "Invalid priority")),
            (create(ClientRequestToken="t" * 65),
             (400, "InvalidRequest", "Idempotency token is too long")),
            (create(RoleArn=reader)[:2], (403, "AccessDenied")),
            (create(Report={**REPORT, "Bucket": "arn:aws:s3:::no-such-report-bucket"}),
             (404, "NoSuchBucket", "The specified bucket does not exist")),
        ]
        for got, expected in cases:
            self.assertEqual(got, expected)
        self.assertEqual(refusal(lambda: control.list_jobs(AccountId=ACCOUNT_ID,
                                                           NextToken="abc")),
                         (400, "InvalidRequest", "Invalid token"))
        self.assertEqual(control.list_jobs(AccountId=ACCOUNT_ID).get("Jobs", []), [])


class EnforcedBatchJobsTest(unittest.TestCase):
    """Under "all", CreateJob needs iam:PassRole on the job's role besides s3:CreateJob."""

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-s3batch-", iam=iam_settings("all")):
            cls.server.start()
        cls.etag = seed_buckets(cls.server)
        cls.role = make_batch_role(cls.server, "batch")

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def test_the_caller_must_pass_the_role(self):
        iam = self.server.client("iam")
        iam.create_user(UserName="creator")
        iam.put_user_policy(UserName="creator", PolicyName="create", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": "s3:CreateJob", "Resource": "*"}]}))
        creator = control_client(self.server,
                                 iam.create_access_key(UserName="creator")["AccessKey"])

        def create():
            return creator.create_job(
                AccountId=ACCOUNT_ID, ConfirmationRequired=True, Operation=TAGGING,
                Manifest=manifest(self.etag), Report=REPORT, Priority=1, RoleArn=self.role,
                ClientRequestToken="enforced")

        self.assertEqual(refusal(create)[:2], (403, "AccessDenied"))
        iam.put_user_policy(UserName="creator", PolicyName="pass", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": "iam:PassRole", "Resource": self.role}]}))
        job_id = create()["JobId"]
        self.assertEqual(control_client(self.server).describe_job(
            AccountId=ACCOUNT_ID, JobId=job_id)["Job"]["Status"], "Suspended")


class KilledBatchJobsTest(ServerTestCase):
    """Eight threads create jobs with repeated and distinct tokens until SIGKILL."""

    def test_each_token_has_one_job(self):
        etag = seed_buckets(self.server)
        role = make_batch_role(self.server, "batch-killed")
        local = threading.local()

        def write(_client, name):
            if not hasattr(local, "control"):
                local.control = control_client(self.server)
            index = int(name.split("-")[1])
            # Every other call repeats one of three tokens that all writers share.
            token = name if index % 2 == 0 else f"shared-{index % 3}"
            reply = local.control.create_job(
                AccountId=ACCOUNT_ID, ConfirmationRequired=True, Operation=TAGGING,
                Manifest=manifest(etag), Report=REPORT, Priority=1, RoleArn=role,
                ClientRequestToken=token, Description=token)
            return token, reply["JobId"]

        acknowledged = kill_during_writes(self.server, "s3control", write, writers=8,
                                          per_writer=100, kill_after=60)
        control = control_client(self.server)
        jobs, token = [], None
        while True:
            page = control.list_jobs(AccountId=ACCOUNT_ID, MaxResults=1000,
                                     **({"NextToken": token} if token else {}))
            jobs += page["Jobs"]
            token = page.get("NextToken")
            if not token:
                break
        by_token = {}
        for job in jobs:
            by_token.setdefault(job["Description"], []).append(job["JobId"])
        for name, (job_token, job_id) in acknowledged.items():
            self.assertEqual(by_token.get(job_token), [job_id], name)
        for job_token, ids in by_token.items():
            self.assertEqual(len(ids), 1, job_token)


if __name__ == "__main__":
    unittest.main()
