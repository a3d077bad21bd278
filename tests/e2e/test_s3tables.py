"""S3 Tables end to end with boto3 and the AWS CLI: table buckets with their backing S3 buckets
(which ListBuckets leaves out, and HeadBucket and GetBucketLocation still find), policies, encryption, storage class, the metrics switch and tags; namespaces with their pages and
continuation tokens; bad input refused with its exact error and nothing stored; the decision
under enforcement "all" (the tags of a creation, a bucket policy); everything read back after a
restart, and every acknowledged namespace after SIGKILL.
"""

import json
import os
import re
import shutil
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import (ACCOUNT_ID, REGIONS, class_server, close_class_server, error_of,
                     kill_during_writes, session)
import warm_cli
from test_authorization import iam_settings

BAD = "BadRequestException", "Invalid S3 Tables request", 400
FOREIGN = "AccessDeniedException", "Resource belongs to another account or region", 403
MISSING = "NotFoundException", "Table resource does not exist", 404
CONFLICT = "ConflictException", "Resource exists or version token does not match", 409
KMS = ("NotImplementedException",
       "S3 Tables SSE-KMS requires a table KMS provider; no configuration was committed", 501)
TIERING = ("NotImplementedException",
           "INTELLIGENT_TIERING is unavailable for local table storage", 501)
BACKING = re.compile(r"^tables-[0-9a-f]{32}$")


def arn_of(name, region=REGIONS[0]):
    return f"arn:aws:s3tables:{region}:{ACCOUNT_ID}:bucket/{name}"


def document(*statements):
    return json.dumps({"Version": "2012-10-17", "Statement": list(statements)})


def allow(actions, resource="*"):
    return {"Effect": "Allow", "Action": actions, "Resource": resource}


class TablesServer:
    """A server of its own for each test class, under the class's enforcement mode."""

    enforcement = "record"

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-s3tables-", iam=iam_settings(cls.enforcement)):
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def tables(self, region=REGIONS[0], **config):
        return self.server.client("s3tables", region=region, **config)

    def unchecked(self, region=REGIONS[0]):
        """A client whose calls botocore does not check first."""
        return self.tables(region, parameter_validation=False)

    def backing_of(self, bucket):
        """The name of the backing bucket of the table bucket `bucket` (its summary or
        description), from its identifier."""
        return "tables-" + bucket["tableBucketId"].replace("-", "")

    def backing_buckets(self):
        """The backing buckets S3 has, of the table buckets of every region: ListBuckets leaves
        them out, so each is looked for by HeadBucket."""
        found = []
        for region in REGIONS:
            s3 = self.server.client("s3", region=region)
            for bucket in self.tables(region).list_table_buckets()["tableBuckets"]:
                name = self.backing_of(bucket)
                try:
                    s3.head_bucket(Bucket=name)
                except botocore.exceptions.ClientError as error:
                    self.assertEqual(error.response["Error"]["Code"], "404", name)
                    continue
                found.append(name)
        return sorted(found)

    def aws(self, *arguments, region=REGIONS[0]):
        """The AWS CLI against the server as the root; (exit status, parsed output or the
        standard error)."""
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=region,
                   AWS_MAX_ATTEMPTS="1", AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, "--region", region,
                             *arguments], env=env, capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            return done.returncode, done.stderr
        return 0, json.loads(done.stdout) if done.stdout.strip() else None

    def raw(self, method, path, body=b"", query=""):
        """A call signed for s3tables by botocore's SigV4Auth, sent as it stands; (status,
        x-amzn-errortype, message)."""
        url = self.server.endpoint + path + ("?" + query if query else "")
        request = botocore.awsrequest.AWSRequest(method=method, url=url, data=body)
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(
            self.server.access_key, self.server.secret_key), "s3tables",
            REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        status, headers, reply = self.server.request(
            method, path + ("?" + query if query else ""), body=body or None,
            headers=dict(prepared.headers), timeout=60)
        message = json.loads(reply).get("message") if reply else None
        return status, headers.get("x-amzn-errortype"), message


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class TableBucketsTest(TablesServer, unittest.TestCase):

    def test_cli_create_list_and_the_backing_bucket(self):
        listed_before = self.aws("s3api", "list-buckets")
        status, created = self.aws("s3tables", "create-table-bucket", "--name", "demo")
        self.assertEqual(status, 0, created)
        self.assertEqual(created, {"arn": arn_of("demo")})
        status, listed = self.aws("s3tables", "list-table-buckets")
        self.assertEqual(status, 0, listed)
        demo = [b for b in listed["tableBuckets"] if b["name"] == "demo"]
        self.assertEqual(len(demo), 1)
        self.assertEqual(demo[0]["type"], "customer")
        self.assertTrue(demo[0]["createdAt"].endswith("+00:00"), demo[0]["createdAt"])
        # The backing bucket is the server's: not the caller's to list (nor delete), and found
        # by its name.
        backing = self.backing_of(demo[0])
        self.assertRegex(backing, BACKING)
        self.assertEqual(self.aws("s3api", "list-buckets"), listed_before)
        self.assertIn(backing, self.backing_buckets())
        s3 = self.server.client("s3")
        self.assertEqual(s3.head_bucket(Bucket=backing)["ResponseMetadata"]["HTTPHeaders"]
                         ["x-amz-bucket-region"], REGIONS[0])
        self.assertIsNone(s3.get_bucket_location(Bucket=backing)["LocationConstraint"])
        self.assertEqual(error_of(lambda: s3.delete_bucket(Bucket=backing)),
                         ("AccessDenied", "S3 Tables backing buckets take only table data calls",
                          403))
        self.assertIn(backing, self.backing_buckets())

    def test_policy_encryption_storage_class_and_metrics(self):
        tables = self.tables()
        arn = tables.create_table_bucket(name="settings")["arn"]
        text = document(allow("s3tables:*", arn) | {"Principal": {"AWS": ACCOUNT_ID}})
        tables.put_table_bucket_policy(tableBucketARN=arn, resourcePolicy=text)
        self.assertEqual(tables.get_table_bucket_policy(tableBucketARN=arn)["resourcePolicy"],
                         text)
        tables.delete_table_bucket_policy(tableBucketARN=arn)
        self.assertEqual(error_of(lambda: tables.get_table_bucket_policy(tableBucketARN=arn)),
                         MISSING)

        tables.put_table_bucket_encryption(
            tableBucketARN=arn, encryptionConfiguration={"sseAlgorithm": "AES256"})
        self.assertEqual(tables.get_table_bucket_encryption(tableBucketARN=arn)
                         ["encryptionConfiguration"], {"sseAlgorithm": "AES256"})
        self.assertEqual(error_of(lambda: tables.put_table_bucket_encryption(
            tableBucketARN=arn,
            encryptionConfiguration={"sseAlgorithm": "aws:kms", "kmsKeyArn": "k"})), KMS)

        self.assertEqual(error_of(lambda: tables.put_table_bucket_storage_class(
            tableBucketARN=arn,
            storageClassConfiguration={"storageClass": "INTELLIGENT_TIERING"})), TIERING)
        self.assertEqual(error_of(lambda: self.unchecked().put_table_bucket_storage_class(
            tableBucketARN=arn, storageClassConfiguration={"storageClass": "GLACIER"})), BAD)
        self.assertEqual(tables.get_table_bucket_storage_class(tableBucketARN=arn)
                         ["storageClassConfiguration"], {"storageClass": "STANDARD"})

        self.assertEqual(error_of(lambda: tables.get_table_bucket_metrics_configuration(
            tableBucketARN=arn)), MISSING)
        tables.put_table_bucket_metrics_configuration(tableBucketARN=arn)
        metrics = tables.get_table_bucket_metrics_configuration(tableBucketARN=arn)
        self.assertEqual(metrics["tableBucketARN"], arn)
        self.assertTrue(metrics["id"])

    def test_tags_on_the_bucket_arn(self):
        tables = self.tables()
        arn = tables.create_table_bucket(name="tagged", tags={"a": "1"})["arn"]
        tables.tag_resource(resourceArn=arn, tags={"b": "2", "c": "3"})
        self.assertEqual(tables.list_tags_for_resource(resourceArn=arn)["tags"],
                         {"a": "1", "b": "2", "c": "3"})
        tables.untag_resource(resourceArn=arn, tagKeys=["a", "nothing"])
        self.assertEqual(tables.list_tags_for_resource(resourceArn=arn)["tags"],
                         {"b": "2", "c": "3"})

    def test_namespaces_pages_and_deletion(self):
        tables = self.tables()
        arn = tables.create_table_bucket(name="spaces")["arn"]
        created = tables.create_namespace(tableBucketARN=arn, namespace=["ns"])
        created.pop("ResponseMetadata")
        self.assertEqual(created, {"namespace": ["ns"], "tableBucketARN": arn})
        self.assertEqual(error_of(lambda: tables.create_namespace(tableBucketARN=arn,
                                                                  namespace=["ns"])), CONFLICT)
        got = tables.get_namespace(tableBucketARN=arn, namespace="ns")
        self.assertEqual((got["namespace"], got["createdBy"], got["ownerAccountId"]),
                         (["ns"], ACCOUNT_ID, ACCOUNT_ID))
        bucket_id = tables.get_table_bucket(tableBucketARN=arn)["tableBucketId"]
        self.assertEqual(got["tableBucketId"], bucket_id)
        for name in ("ns2", "ns3"):
            tables.create_namespace(tableBucketARN=arn, namespace=[name])

        listings = {"list_namespaces": ({"tableBucketARN": arn}, "namespaces",
                                        lambda item: item["namespace"][0]),
                    "list_table_buckets": ({}, "tableBuckets", lambda item: item["arn"])}
        for operation, (arguments, member, key) in listings.items():
            with self.subTest(operation):
                listed = [key(item) for page in tables.get_paginator(operation).paginate(
                    **arguments, PaginationConfig={"PageSize": 1}) for item in page[member]]
                self.assertEqual(len(listed), len(set(listed)))
                whole = getattr(tables, operation)(**arguments)[member]
                self.assertEqual(listed, [key(item) for item in whole])
        self.assertEqual(
            [n["namespace"][0] for n in tables.list_namespaces(tableBucketARN=arn)["namespaces"]],
            ["ns", "ns2", "ns3"])
        self.assertEqual([n["namespace"][0] for n in tables.list_namespaces(
            tableBucketARN=arn, prefix="ns")["namespaces"]], ["ns", "ns2", "ns3"])

        token = tables.list_namespaces(tableBucketARN=arn, maxNamespaces=1)["continuationToken"]
        # A read changes nothing: the token still holds.
        tables.get_namespace(tableBucketARN=arn, namespace="ns")
        self.assertEqual(tables.list_namespaces(tableBucketARN=arn, maxNamespaces=1,
                                                continuationToken=token)["namespaces"]
                         [0]["namespace"], ["ns2"])
        tables.create_namespace(tableBucketARN=arn, namespace=["later"])
        self.assertEqual(error_of(lambda: tables.list_namespaces(
            tableBucketARN=arn, maxNamespaces=1, continuationToken=token)), BAD)

        warehouse = set(self.backing_buckets())
        backing = self.backing_of(tables.get_table_bucket(tableBucketARN=arn))
        self.assertIn(backing, warehouse)
        self.assertEqual(error_of(lambda: tables.delete_table_bucket(tableBucketARN=arn)),
                         ("ConflictException", "Table bucket is not empty", 409))
        for name in ("ns", "ns2", "ns3", "later"):
            tables.delete_namespace(tableBucketARN=arn, namespace=name)
        self.assertEqual(error_of(lambda: tables.delete_namespace(tableBucketARN=arn,
                                                                  namespace="ns")), MISSING)
        tables.delete_table_bucket(tableBucketARN=arn)
        self.assertEqual(warehouse - set(self.backing_buckets()), {backing})
        # Gone from S3 too.
        self.assertEqual(error_of(lambda: self.server.client("s3").head_bucket(Bucket=backing)),
                         ("404", "Not Found", 404))
        self.assertEqual(error_of(lambda: tables.get_table_bucket(tableBucketARN=arn)), MISSING)

    def test_a_new_table_reports_its_maintenance_disabled(self):
        tables = self.tables()
        arn = tables.create_table_bucket(name="tableless")["arn"]
        tables.create_namespace(tableBucketARN=arn, namespace=["ns"])
        tables.create_table(tableBucketARN=arn, namespace="ns", name="t", format="ICEBERG")
        configuration = tables.get_table_maintenance_configuration(
            tableBucketARN=arn, namespace="ns", name="t")["configuration"]
        self.assertEqual({kind: value["status"] for kind, value in configuration.items()},
                         {"icebergCompaction": "disabled", "icebergSnapshotManagement": "disabled"})


class BadInputTest(TablesServer, unittest.TestCase):
    """Every refusal names its error and leaves the catalog as it was."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        tables = cls.server.client("s3tables")
        cls.arn = tables.create_table_bucket(name="base")["arn"]
        tables.create_namespace(tableBucketARN=cls.arn, namespace=["kept"])

    def stored(self):
        tables = self.tables()
        return {bucket["arn"]: [n["namespace"] for n in tables.list_namespaces(
            tableBucketARN=bucket["arn"])["namespaces"]]
            for bucket in tables.list_table_buckets()["tableBuckets"]}, self.backing_buckets()

    def test_refusals(self):
        tables = self.unchecked()
        foreign = arn_of("base", REGIONS[1])
        cases = {
            "name -bad": (lambda: tables.create_table_bucket(name="-bad"), BAD),
            "name ab": (lambda: tables.create_table_bucket(name="ab"), BAD),
            "name of 64": (lambda: tables.create_table_bucket(name="a" * 64), BAD),
            "upper-case name": (lambda: tables.create_table_bucket(name="Demo"), BAD),
            "existing bucket": (lambda: tables.create_table_bucket(name="base"), CONFLICT),
            "a us-west-2 ARN": (lambda: tables.get_table_bucket(tableBucketARN=foreign), FOREIGN),
            "a us-west-2 namespace": (
                lambda: tables.create_namespace(tableBucketARN=foreign, namespace=["x"]),
                FOREIGN),
            "maxBuckets 0": (lambda: tables.list_table_buckets(maxBuckets=0), BAD),
            "maxNamespaces 1001": (
                lambda: tables.list_namespaces(tableBucketARN=self.arn, maxNamespaces=1001), BAD),
            "a garbled token": (
                lambda: tables.list_namespaces(tableBucketARN=self.arn,
                                               continuationToken="%%garbled"), BAD),
            "aws_s3_metadata": (
                lambda: tables.create_namespace(tableBucketARN=self.arn,
                                                namespace=["aws_s3_metadata"]), FOREIGN),
            "awsome": (
                lambda: tables.create_namespace(tableBucketARN=self.arn, namespace=["awsome"]),
                BAD),
            "Bad-ns": (
                lambda: tables.create_namespace(tableBucketARN=self.arn, namespace=["Bad-ns"]),
                BAD),
            "two namespaces": (
                lambda: tables.create_namespace(tableBucketARN=self.arn, namespace=["a", "b"]),
                BAD),
            "a namespace of 256": (
                lambda: tables.create_namespace(tableBucketARN=self.arn, namespace=["n" * 256]),
                BAD),
            "an existing namespace": (
                lambda: tables.create_namespace(tableBucketARN=self.arn, namespace=["kept"]),
                CONFLICT),
            "an absent bucket": (
                lambda: tables.create_namespace(tableBucketARN=arn_of("absent"),
                                                namespace=["x"]), MISSING),
            "an aws: tag key": (
                lambda: tables.tag_resource(resourceArn=self.arn, tags={"aws:x": "v"}), BAD),
            "kms on creation": (
                lambda: tables.create_table_bucket(
                    name="kms", encryptionConfiguration={"sseAlgorithm": "aws:kms",
                                                         "kmsKeyArn": "k"}), KMS),
            "not a policy": (
                lambda: tables.put_table_bucket_policy(tableBucketARN=self.arn,
                                                       resourcePolicy="not a policy"),
                None),
        }
        for label, (call, expected) in cases.items():
            with self.subTest(label):
                before = self.stored()
                if expected is None:
                    self.assertEqual(error_of(call)[2], 400)
                else:
                    self.assertEqual(error_of(call), expected)
                self.assertEqual(self.stored(), before)
        self.assertEqual(len(self.stored()[0]), 1)

    def test_raw_calls(self):
        before = self.stored()
        self.assertEqual(self.raw("GET", "/bucketz"),
                         (501, "NotImplementedException", "Unknown S3 Tables operation"))
        deep = b"[" * 100000 + b"]" * 100000
        status, _, _ = self.raw("PUT", "/buckets", body=deep)
        self.assertEqual(status, 400)
        self.assertEqual(self.raw("GET", "/buckets", query="maxBuckets=0"),
                         (400, ) + BAD[:2])
        # Still serving, and nothing was stored.
        self.assertEqual(self.stored(), before)


class EnforcedTest(TablesServer, unittest.TestCase):
    """Under "all": a creation with tags needs s3tables:TagResource as well, a bucket policy's
    Deny wins over the caller's Allow, and aws:PrincipalArn is the verified caller's."""

    enforcement = "all"

    def user(self, name, policy, headers=None):
        iam = self.server.client("iam")
        iam.create_user(UserName=name)
        iam.put_user_policy(UserName=name, PolicyName="tables", PolicyDocument=policy)
        key = iam.create_access_key(UserName=name)["AccessKey"]
        client = session().client(
            "s3tables", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        if headers:
            # Added after signing, as a client would smuggle them in.
            def add(request, **_):
                for header, value in headers.items():
                    request.headers[header] = value
            client.meta.events.register("before-send.s3tables.*", add)
        return client

    def test_tags_on_creation_need_tag_resource(self):
        creator = self.user("creator", document(allow("s3tables:CreateTableBucket")))
        before = self.tables().list_table_buckets()["tableBuckets"]
        code, _, status = error_of(lambda: creator.create_table_bucket(
            name="withtags", tags={"k": "v"}))
        self.assertEqual(status, 403)
        self.assertIn("AccessDenied", code)
        self.assertEqual(self.tables().list_table_buckets()["tableBuckets"], before)
        self.assertEqual(creator.create_table_bucket(name="notags")["arn"], arn_of("notags"))

    def test_a_bucket_policy_deny_wins(self):
        arn = self.tables().create_table_bucket(name="guarded")["arn"]
        reader = self.user("reader", document(allow("s3tables:*")))
        self.assertEqual(reader.get_table_bucket(tableBucketARN=arn)["arn"], arn)
        user = f"arn:aws:iam::{ACCOUNT_ID}:user/reader"
        self.tables().put_table_bucket_policy(tableBucketARN=arn, resourcePolicy=document(
            {"Effect": "Deny", "Principal": {"AWS": user}, "Action": "s3tables:GetTableBucket",
             "Resource": arn}))
        self.assertEqual(error_of(lambda: reader.get_table_bucket(tableBucketARN=arn))[2], 403)
        # Other operations stay allowed.
        reader.list_namespaces(tableBucketARN=arn)

    def test_the_principal_arn_is_the_verified_callers(self):
        arn = self.tables().create_table_bucket(name="principal")["arn"]
        mallory = f"arn:aws:iam::{ACCOUNT_ID}:user/mallory"
        self.tables().put_table_bucket_policy(tableBucketARN=arn, resourcePolicy=document(
            {"Effect": "Deny", "Principal": "*", "Action": "s3tables:GetTableBucket",
             "Resource": arn, "Condition": {"StringEquals": {"aws:PrincipalArn": mallory}}}))
        forged = self.user("mallory", document(allow("s3tables:*")), headers={
            "x-quoravin-verified-arn": f"arn:aws:iam::{ACCOUNT_ID}:user/someone"})
        self.assertEqual(error_of(lambda: forged.get_table_bucket(tableBucketARN=arn))[2], 403)
        forged.list_namespaces(tableBucketARN=arn)


class RestartTest(TablesServer, unittest.TestCase):
    """Everything reads back after a restart, the catalog revision included."""

    def test_state_survives_a_restart(self):
        tables = self.tables()
        arn = tables.create_table_bucket(name="kept", tags={"k": "v"})["arn"]
        text = document(allow("s3tables:*", arn) | {"Principal": {"AWS": ACCOUNT_ID}})
        tables.put_table_bucket_policy(tableBucketARN=arn, resourcePolicy=text)
        tables.put_table_bucket_metrics_configuration(tableBucketARN=arn)
        for name in ("a", "b"):
            tables.create_namespace(tableBucketARN=arn, namespace=[name])

        def readings():
            client = self.tables()
            bucket = client.get_table_bucket(tableBucketARN=arn)
            bucket.pop("ResponseMetadata")
            spaces = client.list_namespaces(tableBucketARN=arn)["namespaces"]
            return (bucket, spaces,
                    client.get_table_bucket_policy(tableBucketARN=arn)["resourcePolicy"],
                    client.list_tags_for_resource(resourceArn=arn)["tags"],
                    client.get_table_bucket_metrics_configuration(tableBucketARN=arn)["id"],
                    self.backing_buckets())

        before = readings()
        token = tables.list_namespaces(tableBucketARN=arn, maxNamespaces=1)["continuationToken"]
        self.server.stop()
        self.server.start()
        self.assertEqual(readings(), before)
        # The token carries the revision: it still names the same catalog.
        self.assertEqual(self.tables().list_namespaces(
            tableBucketARN=arn, maxNamespaces=1, continuationToken=token)["namespaces"][0]
            ["namespace"], ["b"])


class KillTest(TablesServer, unittest.TestCase):
    """Five rounds of SIGKILL while eight threads create namespaces: every acknowledged one is
    there after the restart."""

    def test_acknowledged_namespaces_survive_sigkill(self):
        arn = self.tables().create_table_bucket(name="killed")["arn"]
        for round_number in range(5):
            with self.subTest(round=round_number):
                def write(client, name, round_number=round_number):
                    space = f"r{round_number}_{name.replace('-', '_')}"
                    client.create_namespace(tableBucketARN=arn, namespace=[space])
                    return space

                acknowledged = kill_during_writes(self.server, "s3tables", write, writers=8,
                                                  per_writer=30, kill_after=24)
                listed = {n["namespace"][0] for page in self.tables().get_paginator(
                    "list_namespaces").paginate(tableBucketARN=arn) for n in page["namespaces"]}
                self.assertLessEqual(set(acknowledged.values()), listed)


if __name__ == "__main__":
    unittest.main()
