"""S3 Batch Operations jobs running: the background worker takes Ready jobs to Complete,
tagging, copying, holding, retaining or handing each manifest object to a Lambda function once,
and writes the completion report into S3. Driven by the AWS CLI v1 and boto3 through the server
as HTTP proxy; functions run on the stand-in `docker` (tests/standins/docker.py)."""

import concurrent.futures
import datetime
import io
import json
import random
import time
import unittest
import zipfile

from harness import ACCOUNT_ID, Server, ServerTestCase, poll
from test_lambda_invoke import RUNTIMES, STANDIN, Engine
from test_s3control import control_client, proxied_cli

ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/batch"
HEADER = "Bucket,Key,VersionId,Status,ErrorCode"
BATCH_HANDLER = '''
import json

def handler(event, context):
    task = event["tasks"][0]
    code = "Succeeded" if task["s3Key"] == "a%20b%2Bc" else "PermanentFailure"
    return {"invocationSchemaVersion": "1.0", "invocationId": event["invocationId"],
            "results": [{"taskId": task["taskId"], "resultCode": code,
                         "resultString": task["s3Key"]}]}
'''


def batch_archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", BATCH_HANDLER)
    return out.getvalue()


class BatchRunnerTest(ServerTestCase):
    """One server on a stand-in engine; buckets src (the objects and manifests), rep (the
    reports), dst (default encryption) and lock (Object Lock)."""
    server_config = {"docker_binary": STANDIN, "lambda": {"runtimes": RUNTIMES}}

    @classmethod
    def setUpClass(cls):
        cls.engine = Engine()
        cls.server_env = {"DOCKER_STANDIN_STATE": cls.engine.state}
        try:
            super().setUpClass()
        except BaseException:
            cls.engine.close()
            raise
        iam = cls.server.client("iam")
        trust = {"Version": "2012-10-17", "Statement": [
            {"Effect": "Allow", "Principal": {"Service": "batchoperations.s3.amazonaws.com"},
             "Action": "sts:AssumeRole"}]}
        iam.create_role(RoleName="batch", AssumeRolePolicyDocument=json.dumps(trust))
        iam.put_role_policy(RoleName="batch", PolicyName="work", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": ["s3:*", "lambda:InvokeFunction"],
                 "Resource": "*"}]}))
        cls.s3 = cls.server.client("s3")
        for name in ("src", "rep", "dst"):
            cls.s3.create_bucket(Bucket=name)
        cls.s3.create_bucket(Bucket="lock", ObjectLockEnabledForBucket=True)
        cls.s3.put_bucket_encryption(Bucket="dst", ServerSideEncryptionConfiguration={
            "Rules": [{"ApplyServerSideEncryptionByDefault": {"SSEAlgorithm": "AES256"}}]})
        for key in ("a.txt", "b c.txt", "a b+c"):
            cls.s3.put_object(Bucket="src", Key=key, Body=b"body of " + key.encode(),
                              ContentType="text/plain", Metadata={"colour": "blue"})
        cls.s3.put_object(Bucket="lock", Key="l.txt", Body=b"locked")
        cls.control = control_client(cls.server)
        cls.manifests = 0

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.engine.close()

    def manifest(self, rows):
        """The Manifest member of a CreateJob over `rows` ((bucket, encoded key) pairs)."""
        type(self).manifests += 1
        key = f"manifest-{self.manifests}.csv"
        body = "".join(f"{bucket},{key_text}\n" for bucket, key_text in rows).encode()
        etag = self.s3.put_object(Bucket="src", Key=key, Body=body)["ETag"]
        return {"Spec": {"Format": "S3BatchOperations_CSV_20180820", "Fields": ["Bucket", "Key"]},
                "Location": {"ObjectArn": f"arn:aws:s3:::src/{key}", "ETag": etag}}

    def run_job(self, operation, rows, scope="AllTasks", prefix="r"):
        """The described job once Complete, and its report's lines."""
        job = self.control.create_job(
            AccountId=ACCOUNT_ID, Operation=operation, Manifest=self.manifest(rows),
            Report={"Enabled": True, "Bucket": "arn:aws:s3:::rep", "Prefix": prefix,
                    "Format": "Report_CSV_20180820", "ReportScope": scope},
            Priority=10, RoleArn=ROLE, ConfirmationRequired=False,
            ClientRequestToken=f"token-{self.manifests}")["JobId"]
        return self.completed(job, prefix)

    def completed(self, job, prefix="r", deadline=10):
        described = poll(lambda: (lambda d: d if d["Status"] == "Complete" else None)(
            self.control.describe_job(AccountId=ACCOUNT_ID, JobId=job)["Job"]), deadline)
        body = self.s3.get_object(Bucket="rep", Key=f"{prefix}/job-{job}/results.csv")["Body"]
        return described, body.read().decode().splitlines()

    def test_a_tagging_job_through_the_cli(self):
        manifest = self.manifest([("src", "a.txt"), ("src", "b%20c.txt")])
        created = proxied_cli(
            self.server, "s3control", "create-job", "--account-id", ACCOUNT_ID,
            "--operation", '{"S3PutObjectTagging":{"TagSet":[{"Key":"k","Value":"v"}]}}',
            "--manifest", json.dumps(manifest),
            "--report", '{"Enabled":true,"Bucket":"arn:aws:s3:::rep",'
            '"Format":"Report_CSV_20180820","ReportScope":"AllTasks","Prefix":"r"}',
            "--priority", "10", "--role-arn", ROLE, "--client-request-token", "cli-tok",
            "--confirmation-required")
        job = created["JobId"]
        self.assertEqual(self.control.describe_job(AccountId=ACCOUNT_ID, JobId=job)
                         ["Job"]["Status"], "Suspended")
        proxied_cli(self.server, "s3control", "update-job-status", "--account-id", ACCOUNT_ID,
                    "--job-id", job, "--requested-job-status", "Ready")
        described, lines = self.completed(job, deadline=3)
        self.assertEqual(described["ProgressSummary"]["NumberOfTasksSucceeded"], 2)
        self.assertIn("TerminationDate", described)
        tagging = proxied_cli(self.server, "s3api", "get-object-tagging", "--bucket", "src",
                              "--key", "b c.txt")
        self.assertEqual(tagging["TagSet"], [{"Key": "k", "Value": "v"}])
        self.assertEqual(lines, [HEADER, '"src","a.txt","",Succeeded,""',
                                 '"src","b c.txt","",Succeeded,""'])

    def test_a_copy_takes_the_target_encryption_and_the_source_headers(self):
        described, lines = self.run_job(
            {"S3PutObjectCopy": {"TargetResource": "arn:aws:s3:::dst",
                                 "TargetKeyPrefix": "copies/"}},
            [("src", "a.txt"), ("src", "missing.txt")])
        head = self.s3.head_object(Bucket="dst", Key="copies/a.txt")
        self.assertEqual(head["ContentType"], "text/plain")
        self.assertEqual(head["Metadata"], {"colour": "blue"})
        self.assertEqual(head["ServerSideEncryption"], "AES256")
        self.assertEqual(self.s3.get_object(Bucket="dst", Key="copies/a.txt")["Body"].read(),
                         b"body of a.txt")
        self.assertEqual(lines[2], '"src","missing.txt","",Failed,"NoSuchKey"')
        self.assertEqual(described["ProgressSummary"]["NumberOfTasksFailed"], 1)

    def test_copy_tasks_that_fail_are_recorded_with_their_codes(self):
        self.s3.create_bucket(Bucket="vsrc")
        self.s3.put_bucket_versioning(Bucket="vsrc",
                                      VersioningConfiguration={"Status": "Enabled"})
        self.s3.put_object(Bucket="vsrc", Key="gone.txt", Body=b"x")
        self.s3.delete_object(Bucket="vsrc", Key="gone.txt")
        self.s3.put_object(Bucket="vsrc", Key="big.bin", Body=b"\0" * (64 * 1024 * 1024 + 1))
        self.s3.put_object(Bucket="dst", Key="denied/keep", Body=b"x")
        copy = {"S3PutObjectCopy": {"TargetResource": "arn:aws:s3:::dst",
                                    "TargetKeyPrefix": "failed-copies/"}}
        described, lines = self.run_job(copy, [("vsrc", "gone.txt"), ("vsrc", "big.bin")],
                                        prefix="copy-failures")
        self.assertEqual(described["Status"], "Complete")
        self.assertEqual(lines[1:], ['"vsrc","gone.txt","",Failed,"NoSuchKey"',
                                     '"vsrc","big.bin","",Failed,"NotImplemented"'])
        # A role that may read the source but not write the target.
        self.server.client("iam").put_role_policy(
            RoleName="batch", PolicyName="no-target", PolicyDocument=json.dumps({
                "Version": "2012-10-17", "Statement": [
                    {"Effect": "Deny", "Action": "s3:PutObject",
                     "Resource": "arn:aws:s3:::dst/denied/*"}]}))
        try:
            _, lines = self.run_job(
                {"S3PutObjectCopy": {"TargetResource": "arn:aws:s3:::dst",
                                     "TargetKeyPrefix": "denied/"}},
                [("src", "a.txt")], prefix="copy-denied")
        finally:
            self.server.client("iam").delete_role_policy(RoleName="batch",
                                                         PolicyName="no-target")
        self.assertEqual(lines[1:], ['"src","a.txt","",Failed,"AccessDenied"'])

    def test_failed_tasks_only(self):
        _, lines = self.run_job({"S3DeleteObjectTagging": {}},
                                [("src", "a.txt"), ("src", "nothing-here")],
                                scope="FailedTasksOnly", prefix="failed")
        self.assertEqual(lines, [HEADER, '"src","nothing-here","",Failed,"NoSuchKey"'])

    def test_legal_holds_and_retention(self):
        until = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=2))
        text = until.strftime("%Y-%m-%dT%H:%M:%SZ")
        _, lines = self.run_job({"S3PutObjectLegalHold": {"LegalHold": {"Status": "ON"}}},
                                [("lock", "l.txt"), ("src", "a.txt")])
        self.assertEqual(self.s3.get_object_legal_hold(Bucket="lock", Key="l.txt")
                         ["LegalHold"]["Status"], "ON")
        self.assertEqual(lines[2], '"src","a.txt","",Failed,"InvalidRequest"')
        _, lines = self.run_job(
            {"S3PutObjectRetention": {"Retention": {"RetainUntilDate": text,
                                                    "Mode": "GOVERNANCE"}}},
            [("lock", "l.txt")])
        retention = self.s3.get_object_retention(Bucket="lock", Key="l.txt")["Retention"]
        self.assertEqual(retention["Mode"], "GOVERNANCE")
        self.assertEqual(lines[1].split(",")[3], "Succeeded")
        # A date in the past is refused for the task alone.
        _, lines = self.run_job(
            {"S3PutObjectRetention": {"Retention": {"RetainUntilDate": "2020-01-01T00:00:00Z",
                                                    "Mode": "GOVERNANCE"}}},
            [("lock", "l.txt")])
        self.assertEqual(lines[1], '"lock","l.txt","",Failed,"AccessDenied"')
        self.s3.put_object_legal_hold(Bucket="lock", Key="l.txt", LegalHold={"Status": "OFF"})

    def test_a_lambda_job_receives_the_encoded_key(self):
        lam = self.server.client("lambda")
        function = lam.create_function(
            FunctionName="batch-fn", Runtime="python3.11", Handler="app.handler",
            Role=f"arn:aws:iam::{ACCOUNT_ID}:role/lambda-exec",
            Code={"ZipFile": batch_archive()})["FunctionArn"]
        described, lines = self.run_job(
            {"LambdaInvoke": {"FunctionArn": function}}, [("src", "a%20b%2Bc")],
            prefix="lambda")
        self.assertEqual(described["ProgressSummary"]["NumberOfTasksSucceeded"], 1)
        self.assertEqual(lines, [HEADER, '"src","a b+c","",Succeeded,""'])


class BatchRunnerKillTest(unittest.TestCase):
    """A 2,000-task copy job into a versioned bucket, the server killed (SIGKILL) at random
    points while it runs: after every restart the job goes on, and at its end each target key has
    exactly one version and the report was written once."""

    TASKS = 2000

    def test_sigkill_while_copying(self):
        with Server() as server:
            iam = server.client("iam")
            trust = {"Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Principal": {"Service": "batchoperations.s3.amazonaws.com"},
                 "Action": "sts:AssumeRole"}]}
            iam.create_role(RoleName="batch", AssumeRolePolicyDocument=json.dumps(trust))
            iam.put_role_policy(RoleName="batch", PolicyName="work", PolicyDocument=json.dumps({
                "Version": "2012-10-17",
                "Statement": [{"Effect": "Allow", "Action": "s3:*", "Resource": "*"}]}))
            s3 = server.client("s3")
            for name in ("src", "dst", "rep"):
                s3.create_bucket(Bucket=name)
            for name in ("dst", "rep"):
                s3.put_bucket_versioning(Bucket=name,
                                         VersioningConfiguration={"Status": "Enabled"})
            keys = [f"k{n:04}" for n in range(self.TASKS)]
            # One client for the writers (botocore's clients may be shared between threads):
            # a client for each of the 2,000 writes cost more CPU than the rest of the module.
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                list(pool.map(lambda key: s3.put_object(
                    Bucket="src", Key=key, Body=key.encode()), keys))
            body = "".join(f"src,{key}\n" for key in keys).encode()
            etag = s3.put_object(Bucket="src", Key="manifest.csv", Body=body)["ETag"]
            job = control_client(server).create_job(
                AccountId=ACCOUNT_ID,
                Operation={"S3PutObjectCopy": {"TargetResource": "arn:aws:s3:::dst"}},
                Manifest={"Spec": {"Format": "S3BatchOperations_CSV_20180820",
                                   "Fields": ["Bucket", "Key"]},
                          "Location": {"ObjectArn": "arn:aws:s3:::src/manifest.csv",
                                       "ETag": etag}},
                Report={"Enabled": True, "Bucket": "arn:aws:s3:::rep", "Prefix": "r",
                        "Format": "Report_CSV_20180820", "ReportScope": "AllTasks"},
                Priority=1, RoleArn=ROLE, ConfirmationRequired=False,
                ClientRequestToken="kill-copy")["JobId"]

            def describe():
                return control_client(server).describe_job(AccountId=ACCOUNT_ID,
                                                            JobId=job)["Job"]

            chance = random.Random(182)
            for _ in range(4):
                time.sleep(chance.uniform(0.3, 1.5))
                server.process.kill()
                server.process.wait()
                server.start()
            described = poll(lambda: (lambda d: d if d["Status"] == "Complete" else None)(
                describe()), deadline=240, interval=0.5)
            self.assertEqual(described["ProgressSummary"]["NumberOfTasksSucceeded"], self.TASKS)
            counts = {}
            for page in s3.get_paginator("list_object_versions").paginate(Bucket="dst"):
                for version in page.get("Versions", []):
                    counts[version["Key"]] = counts.get(version["Key"], 0) + 1
            self.assertEqual(counts, {key: 1 for key in keys})
            reports = s3.list_object_versions(Bucket="rep", Prefix=f"r/job-{job}/")
            self.assertEqual([v["Key"] for v in reports.get("Versions", [])],
                             [f"r/job-{job}/results.csv"])


if __name__ == "__main__":
    unittest.main()
