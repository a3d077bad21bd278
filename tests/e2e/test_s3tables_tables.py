"""S3 Tables tables end to end with the AWS CLI and boto3: creation with and without a schema and
the first Iceberg metadata file (read back with `aws s3 cp` and checked by iceberg_check), commits
of new metadata files with version tokens and their refusals, listings, renames, table policies,
record expiration, deletion with the table's files; bad input refused with nothing stored; every
table read back and its current file checked again after a restart, a start that survives a
removed current file, and the commits of four writers through SIGKILL.
"""

import json
import os
import re
import shutil
import tempfile
import threading
import time
import unittest
import uuid

import botocore.config

from harness import ACCOUNT_ID, REGIONS, error_of, kill_during_writes, session
import iceberg_check
import test_s3tables

BAD = test_s3tables.BAD
FOREIGN = test_s3tables.FOREIGN
MISSING = test_s3tables.MISSING
CONFLICT = test_s3tables.CONFLICT
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
SCHEMA = {"fields": [{"name": "id", "type": "long", "required": True},
                     {"name": "v", "type": "decimal(10,2)"}]}


def split(location):
    """(bucket, key) of an "s3://" location."""
    bucket, _, key = location[len("s3://"):].partition("/")
    return bucket, key


class TableSteps(test_s3tables.TablesServer):
    """The steps the table tests share: a bucket with a namespace, files in the backing bucket,
    and the next metadata file of a table."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        tables = cls.server.client("s3tables", region=REGIONS[0])
        cls.arn = tables.create_table_bucket(name="demo")["arn"]
        tables.create_namespace(tableBucketARN=cls.arn, namespace=["ns"])

    def create(self, name, **extra):
        return self.tables().create_table(tableBucketARN=self.arn, namespace="ns", name=name,
                                          format="ICEBERG", **extra)

    def with_schema(self, name, schema=None):
        return self.create(name, metadata={"iceberg": {"schema": schema or SCHEMA}})

    def location(self, name):
        return self.tables().get_table_metadata_location(
            tableBucketARN=self.arn, namespace="ns", name=name)

    def read(self, location, s3=None):
        bucket, key = split(location)
        body = (s3 or self.server.client("s3")).get_object(Bucket=bucket, Key=key)["Body"]
        return json.loads(body.read())

    def put(self, location, body, s3=None):
        bucket, key = split(location)
        (s3 or self.server.client("s3")).put_object(Bucket=bucket, Key=key, Body=body)

    def next_file(self, name, sequence, s3=None, change=None):
        """Uploads a metadata file following the table's current one with one snapshot of
        `sequence`; `change` edits the document first. Answers its location."""
        found = self.location(name)
        warehouse = found["warehouseLocation"]
        document = self.read(found["metadataLocation"], s3)
        manifest_list = f"{warehouse}/metadata/snap-{sequence}.avro"
        self.put(manifest_list, b"avro", s3)
        document.update({
            "last-sequence-number": sequence, "current-snapshot-id": sequence,
            "snapshots": [{"snapshot-id": sequence, "sequence-number": sequence,
                           "timestamp-ms": 1700000000000 + sequence,
                           "manifest-list": manifest_list, "summary": {"operation": "append"}}],
            "refs": {"main": {"snapshot-id": sequence, "type": "branch"}}})
        if change:
            change(document)
        location = f"{warehouse}/metadata/{uuid.uuid4()}.metadata.json"
        self.put(location, json.dumps(document).encode(), s3)
        return location

    def commit(self, name, token, location):
        return self.tables().update_table_metadata_location(
            tableBucketARN=self.arn, namespace="ns", name=name, versionToken=token,
            metadataLocation=location)

    def backing_keys(self, name):
        """Every key of the backing bucket, which holds the table `name`."""
        bucket = split(self.location(name)["warehouseLocation"])[0]
        pages = self.server.client("s3").get_paginator("list_objects_v2").paginate(Bucket=bucket)
        return sorted(o["Key"] for page in pages for o in page.get("Contents", []))


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class TablesTest(TableSteps, unittest.TestCase):

    def test_cli_creation_and_the_first_metadata_file(self):
        code, out = self.aws("s3tables", "create-table", "--table-bucket-arn", self.arn,
                             "--namespace", "ns", "--name", "t1", "--format", "ICEBERG",
                             "--metadata", json.dumps({"iceberg": {"schema": SCHEMA}}))
        self.assertEqual(code, 0, out)
        self.assertRegex(out["tableARN"], "^" + re.escape(self.arn + "/table/") + UUID + "$")
        self.assertTrue(out["versionToken"])
        table_id = out["tableARN"].rsplit("/", 1)[1]
        code, found = self.aws("s3tables", "get-table-metadata-location", "--table-bucket-arn",
                               self.arn, "--namespace", "ns", "--name", "t1")
        self.assertEqual(code, 0, found)
        self.assertRegex(found["metadataLocation"],
                         rf"^s3://tables-[0-9a-f]{{32}}/{table_id}/metadata/{UUID}"
                         r"\.metadata\.json$")
        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "current.metadata.json")
            code, copied = self.aws("s3", "cp", "--only-show-errors",
                                    found["metadataLocation"], target)
            self.assertEqual(code, 0, copied)
            with open(target, encoding="utf-8") as source:
                document = json.load(source)
        self.assertEqual(iceberg_check.check(document, found["warehouseLocation"]), [])
        self.assertEqual(document["last-column-id"], 2)
        self.assertEqual(document["current-snapshot-id"], -1)
        self.assertEqual(document["table-uuid"], table_id)
        self.assertEqual(document["schemas"][0]["fields"][1]["type"], "decimal(10,2)")

    def test_schema_v2_ids_and_a_table_without_metadata(self):
        self.create("ids", metadata={"iceberg": {"schemaV2": {
            "type": "struct", "schemaId": 4, "identifierFieldIds": [5],
            "fields": [{"id": 5, "name": "a", "type": "long", "required": True},
                       {"id": 2, "name": "b", "type": "string", "required": False}]}}})
        document = self.read(self.location("ids")["metadataLocation"])
        self.assertEqual(iceberg_check.check(document), [])
        self.assertEqual(document["last-column-id"], 5)
        self.assertEqual(document["current-schema-id"], 4)
        self.assertEqual(document["schemas"][0]["identifier-field-ids"], [5])
        self.create("bare")
        got = self.tables().get_table(tableBucketARN=self.arn, namespace="ns", name="bare")
        self.assertNotIn("metadataLocation", got)
        self.assertEqual(got["format"], "ICEBERG")
        self.assertIsNone(self.location("bare").get("metadataLocation"))

    def test_commits_and_their_refusals(self):
        self.with_schema("c1")
        self.with_schema("c2")
        token = self.location("c1")["versionToken"]
        second = self.next_file("c1", 1)
        done = self.commit("c1", token, second)
        self.assertNotEqual(done["versionToken"], token)
        self.assertEqual(done["metadataLocation"], second)
        self.assertEqual(iceberg_check.check(self.read(second),
                                             self.location("c1")["warehouseLocation"]), [])
        self.assertEqual(error_of(lambda: self.commit("c1", token, second)), CONFLICT)
        token = done["versionToken"]
        self.assertEqual(error_of(lambda: self.commit(
            "c1", token, self.location("c2")["metadataLocation"])),
            ("AccessDeniedException", "Metadata must be inside this table's metadata prefix", 403))
        elsewhere = self.location("c2")["warehouseLocation"] + "/metadata/snap-9.avro"
        self.put(elsewhere, b"avro")

        def outside(document):
            document["snapshots"][0]["manifest-list"] = elsewhere

        self.assertEqual(error_of(lambda: self.commit("c1", token, self.next_file(
            "c1", 2, change=outside))), ("AccessDeniedException",
                                         "Iceberg file references must remain in the table "
                                         "warehouse", 403))
        self.assertEqual(error_of(lambda: self.commit("c1", token, self.next_file("c1", 0))), BAD)
        self.assertEqual(self.location("c1")["metadataLocation"], second)
        self.assertEqual(self.location("c1")["versionToken"], token)

    def test_listing_rename_policies_expiration_and_deletion(self):
        tables = self.tables()
        for name in ("l1", "l2", "l3"):
            self.with_schema(name)
        pages = list(tables.get_paginator("list_tables").paginate(
            tableBucketARN=self.arn, namespace="ns", prefix="l", PaginationConfig={"PageSize": 1}))
        self.assertEqual([t["name"] for page in pages for t in page["tables"]], ["l1", "l2", "l3"])
        self.assertEqual(len(pages), 3)

        code, out = self.aws("s3tables", "rename-table", "--table-bucket-arn", self.arn,
                             "--namespace", "ns", "--name", "l1", "--new-name", "l9")
        self.assertEqual(code, 0, out)
        self.assertEqual(error_of(lambda: tables.get_table(
            tableBucketARN=self.arn, namespace="ns", name="l1")), MISSING)
        renamed = tables.get_table(tableBucketARN=self.arn, namespace="ns", name="l9")

        policy = test_s3tables.document(test_s3tables.allow("s3tables:GetTable", renamed["tableARN"])
                                        | {"Principal": "*"})
        named = {"tableBucketARN": self.arn, "namespace": "ns", "name": "l9"}
        self.assertEqual(error_of(lambda: tables.get_table_policy(**named)), MISSING)
        tables.put_table_policy(**named, resourcePolicy=policy)
        self.assertEqual(json.loads(tables.get_table_policy(**named)["resourcePolicy"]),
                         json.loads(policy))
        tables.delete_table_policy(**named)
        self.assertEqual(error_of(lambda: tables.get_table_policy(**named)), MISSING)

        tables.put_table_record_expiration_configuration(
            tableArn=renamed["tableARN"], value={"status": "disabled"})
        self.assertEqual(error_of(lambda: tables.put_table_record_expiration_configuration(
            tableArn=renamed["tableARN"], value={"status": "enabled"}))[2], 501)
        self.assertEqual(tables.get_table_record_expiration_configuration(
            tableArn=renamed["tableARN"])["configuration"], {"status": "disabled"})

        doomed = tables.get_table(tableBucketARN=self.arn, namespace="ns", name="l2")
        table_id = doomed["tableARN"].rsplit("/", 1)[1]
        self.put(doomed["warehouseLocation"] + "/data/part-0.parquet", b"rows")
        before = self.backing_keys("l2")
        self.assertTrue(any(k.startswith(table_id + "/") for k in before))
        code, out = self.aws("s3tables", "delete-table", "--table-bucket-arn", self.arn,
                             "--namespace", "ns", "--name", "l2")
        self.assertEqual(code, 0, out)
        after = self.backing_keys("l3")
        self.assertEqual(after, [k for k in before if not k.startswith(table_id + "/")])


class BackingBucketTest(TableSteps, unittest.TestCase):
    """Under "all" the backing bucket takes S3 calls as the table's data calls: reads need
    s3tables:GetTableData and writes s3tables:PutTableData on the table whose warehouse holds the
    key, and its location needs s3tables:GetTableBucket on the table bucket; plain S3 rights reach
    nothing, bucket configuration and keys outside every warehouse are refused to everyone, and the
    table bucket's policy is part of the decision."""

    enforcement = "all"

    def s3_user(self, name, *statements, service="s3"):
        iam = self.server.client("iam")
        iam.create_user(UserName=name)
        iam.put_user_policy(UserName=name, PolicyName="rights",
                            PolicyDocument=test_s3tables.document(*statements))
        key = iam.create_access_key(UserName=name)["AccessKey"]
        return session().client(
            service, region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                          s3={"addressing_style": "path"}))

    def denied(self, call, code="AccessDenied"):
        found, _, status = error_of(call)
        self.assertEqual((found, status), (code, 403))

    def test_plain_s3_rights_reach_nothing_and_table_rights_reach_the_warehouse(self):
        found = self.with_schema("guarded")
        table_arn = found["tableARN"]
        location = self.location("guarded")
        bucket, current = split(location["metadataLocation"])
        warehouse = split(location["warehouseLocation"])[1]
        public = json.dumps({"Version": "2012-10-17", "Statement": [
            {"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
             "Resource": f"arn:aws:s3:::{bucket}/*"}]})

        # s3:* with s3tables:* denied: the attack reads, publishes and deletes nothing.
        narrow = self.s3_user("narrow", test_s3tables.allow("s3:*"),
                              {"Effect": "Deny", "Action": "s3tables:*", "Resource": "*"})
        # A HEAD's refusal has no body: botocore names it by its status.
        self.denied(lambda: narrow.head_object(Bucket=bucket, Key=current), code="403")
        for call in (lambda: narrow.get_object(Bucket=bucket, Key=current),
                     lambda: narrow.list_objects_v2(Bucket=bucket, Prefix=warehouse + "/"),
                     lambda: narrow.put_bucket_policy(Bucket=bucket, Policy=public),
                     lambda: narrow.delete_object(Bucket=bucket, Key=current),
                     lambda: narrow.put_object(Bucket=bucket, Key=current, Body=b"{}")):
            self.denied(call)
        self.assertEqual(self.read(location["metadataLocation"])["table-uuid"],
                         table_arn.rsplit("/", 1)[1])

        # Reads of the table's data need GetTableData on the table, writes PutTableData.
        reader = self.s3_user("reader", test_s3tables.allow("s3tables:GetTableData", table_arn))
        self.assertEqual(self.read(location["metadataLocation"], reader)["table-uuid"],
                         table_arn.rsplit("/", 1)[1])
        listed = reader.list_objects_v2(Bucket=bucket, Prefix=warehouse + "/")
        self.assertIn(current, [o["Key"] for o in listed["Contents"]])
        self.denied(lambda: reader.put_object(Bucket=bucket, Key=warehouse + "/data/a", Body=b"x"))

        # Where the bucket is, the table bucket's GetTableBucket tells: s3 rights or the table's
        # data rights do not.
        for client in (narrow, reader):
            self.denied(lambda: client.get_bucket_location(Bucket=bucket))
        locator = self.s3_user("locator", test_s3tables.allow("s3tables:GetTableBucket", self.arn))
        self.assertIsNone(locator.get_bucket_location(Bucket=bucket)["LocationConstraint"])

        writer = self.s3_user("writer", test_s3tables.allow(
            ["s3tables:GetTableData", "s3tables:PutTableData"], table_arn))
        data = warehouse + "/data/part-0.parquet"
        writer.put_object(Bucket=bucket, Key=data, Body=b"rows")
        self.assertEqual(writer.get_object(Bucket=bucket, Key=data)["Body"].read(), b"rows")
        writer.delete_object(Bucket=bucket, Key=data)
        # Bucket configuration, object ACLs and keys outside the warehouses stay refused, to the
        # root as well.
        root = self.server.client("s3")
        for client in (writer, root):
            for call in (lambda: client.put_bucket_policy(Bucket=bucket, Policy=public),
                         lambda: client.get_bucket_policy(Bucket=bucket),
                         lambda: client.put_bucket_acl(Bucket=bucket, ACL="public-read"),
                         lambda: client.delete_public_access_block(Bucket=bucket),
                         lambda: client.put_bucket_cors(Bucket=bucket, CORSConfiguration={
                             "CORSRules": [{"AllowedMethods": ["GET"],
                                            "AllowedOrigins": ["*"]}]}),
                         lambda: client.put_object(Bucket=bucket, Key=data, Body=b"x",
                                                   ACL="public-read"),
                         lambda: client.put_object(Bucket=bucket, Key="outside/key", Body=b"x"),
                         lambda: client.get_object(Bucket=bucket, Key="outside/key")):
                self.denied(call)

        # The table bucket's policy takes part: its Deny wins over the writer's Allow.
        self.tables().put_table_bucket_policy(tableBucketARN=self.arn, resourcePolicy=(
            test_s3tables.document({"Effect": "Deny", "Principal": {"AWS": writer_arn("writer")},
                                    "Action": "s3tables:GetTableData", "Resource": table_arn})))
        try:
            self.denied(lambda: writer.get_object(Bucket=bucket, Key=current))
            self.assertEqual(self.read(location["metadataLocation"], reader)["table-uuid"],
                             table_arn.rsplit("/", 1)[1])
        finally:
            self.tables().delete_table_bucket_policy(tableBucketARN=self.arn)

        # S3 Tables' own writes go on: a commit of a new file, then the table's deletion with
        # its files.
        token = self.location("guarded")["versionToken"]
        self.commit("guarded", token, self.next_file("guarded", 1, s3=writer))
        self.tables().delete_table(tableBucketARN=self.arn, namespace="ns", name="guarded")
        self.assertEqual([k for k in self.backing_keys_as_root(bucket)
                          if k.startswith(warehouse + "/")], [])

    def test_a_role_reaches_table_data_only_with_table_rights(self):
        """A user denied s3tables:* builds an API Gateway S3 integration on the table's current
        metadata file: through a role with s3:* alone the unsigned stage serves nothing; a role
        that may also GetTableData reads it, unless the table's policy denies that role."""
        table_arn = self.with_schema("served")["tableARN"]
        bucket, current = split(self.location("served")["metadataLocation"])
        iam = self.server.client("iam")
        trust = test_s3tables.document({
            "Effect": "Allow", "Principal": {"Service": "apigateway.amazonaws.com"},
            "Action": "sts:AssumeRole"})
        roles = {}
        for name, statements in (
                ("s3-only", [test_s3tables.allow("s3:*")]),
                ("table-reader", [test_s3tables.allow("s3:*"),
                                  test_s3tables.allow("s3tables:GetTableData", table_arn)])):
            roles[name] = iam.create_role(RoleName=name,
                                          AssumeRolePolicyDocument=trust)["Role"]["Arn"]
            iam.put_role_policy(RoleName=name, PolicyName="rights",
                                PolicyDocument=test_s3tables.document(*statements))
        gateway = self.s3_user(
            "builder", test_s3tables.allow(["apigateway:*", "iam:PassRole", "s3:*"]),
            {"Effect": "Deny", "Action": "s3tables:*", "Resource": "*"}, service="apigateway")
        api = gateway.create_rest_api(name="table-files")["id"]
        top = gateway.get_resources(restApiId=api)["items"][0]["id"]
        for name, role in roles.items():
            call = {"restApiId": api, "httpMethod": "GET", "resourceId": gateway.create_resource(
                restApiId=api, parentId=top, pathPart=name)["id"]}
            gateway.put_method(**call, authorizationType="NONE")
            gateway.put_integration(
                **call, type="AWS", integrationHttpMethod="GET", credentials=role,
                uri=f"arn:aws:apigateway:{REGIONS[0]}:s3:path/{bucket}/{current}")
            for status, pattern in (("200", None), ("403", "403")):
                gateway.put_method_response(**call, statusCode=status)
                more = {"selectionPattern": pattern} if pattern else {}
                gateway.put_integration_response(**call, statusCode=status, **more)
        gateway.create_deployment(restApiId=api, stageName="beta")

        def served(name):
            return self.server.request("GET", f"/restapis/{api}/beta/_user_request_/{name}")

        status, _, body = served("s3-only")
        self.assertEqual(status, 403)
        self.assertIn(b"<Code>AccessDenied</Code>", body)
        status, _, body = served("table-reader")
        self.assertEqual((status, json.loads(body)["table-uuid"]),
                         (200, table_arn.rsplit("/", 1)[1]))
        # The table's own policy takes part: its Deny wins over the role's Allow.
        self.tables().put_table_policy(
            tableBucketARN=self.arn, namespace="ns", name="served",
            resourcePolicy=test_s3tables.document({
                "Effect": "Deny", "Principal": {"AWS": roles["table-reader"]},
                "Action": "s3tables:GetTableData", "Resource": table_arn}))
        self.assertEqual(served("table-reader")[0], 403)

    def backing_keys_as_root(self, bucket):
        listed = self.server.client("s3").list_objects_v2(Bucket=bucket)
        return [o["Key"] for o in listed.get("Contents", [])]


def writer_arn(name):
    return f"arn:aws:iam::{ACCOUNT_ID}:user/{name}"


class BadTableInputTest(TableSteps, unittest.TestCase):
    """Each refusal with its exact error, nothing stored."""

    def test_refusals(self):
        tables = self.tables()
        self.with_schema("kept")
        keys = self.backing_keys("kept")
        listed = tables.list_tables(tableBucketARN=self.arn)["tables"]
        field = {"name": "a", "type": "long"}
        cases = [
            ("format PARQUET", lambda: tables.create_table(
                tableBucketARN=self.arn, namespace="ns", name="x", format="PARQUET"), BAD[2]),
            ("a missing namespace", lambda: tables.create_table(
                tableBucketARN=self.arn, namespace="gone", name="x", format="ICEBERG"), MISSING),
            ("partitionSpec", lambda: self.create("x", metadata={"iceberg": {
                "schema": {"fields": [field]}, "partitionSpec": {"fields": []}}}),
             ("NotImplementedException", "Initial partition and sort definitions require a "
              "format adapter; create unpartitioned then commit Iceberg metadata", 501)),
            ("a nested field type", lambda: self.create("x", metadata={"iceberg": {"schemaV2": {
                "type": "struct", "fields": [{"id": 1, "name": "a", "required": True, "type": {
                    "type": "list", "element-id": 2, "element-required": True,
                    "element": "int"}}]}}}),
             ("NotImplementedException", "Complex initial schemas require schema validation by "
              "an Iceberg format provider", 501)),
            ("the reserved namespace", lambda: tables.create_table(
                tableBucketARN=self.arn, namespace="aws_s3_metadata", name="x",
                format="ICEBERG"), FOREIGN),
            ("both schemas", lambda: self.create("x", metadata={"iceberg": {
                "schema": {"fields": [field]}, "schemaV2": {"type": "struct", "fields": [
                    {"id": 1, "name": "a", "type": "long", "required": True}]}}}), BAD),
        ]
        for label, attempt, expected in cases:
            with self.subTest(label):
                got = error_of(attempt)
                self.assertEqual(got[2] if isinstance(expected, int) else got, expected)
        self.assertEqual(tables.list_tables(tableBucketARN=self.arn)["tables"], listed)
        self.assertEqual(self.backing_keys("kept"), keys)


class TablesRestartTest(TableSteps, unittest.TestCase):
    """Tables read back after a restart; a removed current file does not stop the start."""

    def test_tables_and_their_files_after_restarts(self):
        self.with_schema("r1")
        self.with_schema("r2")
        self.create("r3")
        token = self.location("r1")["versionToken"]
        token = self.commit("r1", token, self.next_file("r1", 1))["versionToken"]

        def readings():
            tables = self.tables()
            return [tables.get_table(tableBucketARN=self.arn, namespace="ns", name=name)
                    | {"ResponseMetadata": None} for name in ("r1", "r2", "r3")]

        before = readings()
        self.server.stop()
        self.server.start()
        self.assertEqual(readings(), before)
        for name in ("r1", "r2"):
            found = self.location(name)
            self.assertEqual(iceberg_check.check(self.read(found["metadataLocation"]),
                                                 found["warehouseLocation"]), [])
        # The next commit still quotes the token of before the restart.
        token = self.commit("r1", token, self.next_file("r1", 2))["versionToken"]

        removed = self.location("r2")["metadataLocation"]
        code, out = self.aws("s3", "rm", "--only-show-errors", removed)
        self.assertEqual(code, 0, out)
        self.server.stop()
        self.server.start()
        self.assertEqual(self.location("r2")["metadataLocation"], removed)
        self.assertEqual(self.location("r1")["versionToken"], token)
        # The load logged the table whose current file is gone.
        deadline = time.monotonic() + 30
        while True:
            logged = [line for line in self.server.output().splitlines()
                      if "ns/r2" in line and removed in line]
            if logged or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertTrue(logged)


class TablesKillTest(TableSteps, unittest.TestCase):
    """SIGKILL while four writers commit to four tables: after the restart each table's location
    is its last acknowledged one or a later commit, and its file reads."""

    def test_commits_survive_sigkill(self):
        writers = 4
        for number in range(writers):
            self.with_schema(f"k{number}")
        tokens = {n: self.location(f"k{n}")["versionToken"] for n in range(writers)}
        attempted = {n: [] for n in range(writers)}
        local = threading.local()

        def write(client, name):
            number = int(name[1:].split("-")[0])
            if not hasattr(local, "s3"):
                local.s3 = self.server.client("s3")
            sequence = len(attempted[number]) + 1
            location = self.next_file(f"k{number}", sequence, local.s3)
            attempted[number].append(location)
            done = client.update_table_metadata_location(
                tableBucketARN=self.arn, namespace="ns", name=f"k{number}",
                versionToken=tokens[number], metadataLocation=location)
            tokens[number] = done["versionToken"]
            return number, location

        acknowledged = kill_during_writes(self.server, "s3tables", write, writers=writers,
                                          per_writer=40, kill_after=24)
        last = {}
        for number, location in acknowledged.values():
            if attempted[number].index(location) >= attempted[number].index(
                    last.get(number, location)):
                last[number] = location
        for number in range(writers):
            with self.subTest(table=number):
                found = self.location(f"k{number}")
                current = found["metadataLocation"]
                if number in last:
                    self.assertIn(current, attempted[number])
                    self.assertGreaterEqual(attempted[number].index(current),
                                            attempted[number].index(last[number]))
                self.assertEqual(iceberg_check.check(self.read(current),
                                                     found["warehouseLocation"]), [])


if __name__ == "__main__":
    unittest.main()
