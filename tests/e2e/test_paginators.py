"""Every boto3 paginator of ECS, S3, DynamoDB and Lambda whose items can be made here cheaply, run
with the smallest page size over more items than one page: each item is listed exactly once, over
more than one page.

ECS tasks run in the stand-in docker. Left out, for their items cannot be made here cheaply: ECS
ListContainerInstances, ListAccountSettings, ListAttributes and ListServicesByNamespace (none of
those items exist here); S3 ListDirectoryBuckets (directory buckets need a zone's own endpoint);
DynamoDB ListBackups (each backup copies a table) and ListTagsOfResource (no page size); Lambda
ListLayers and ListLayerVersions (layers are not served), ListEventSourceMappings,
ListFunctionEventInvokeConfigs, ListProvisionedConcurrencyConfigs, ListCodeSigningConfigs,
ListFunctionsByCodeSigningConfig, ListFunctionUrlConfigs, ListCapacityProviders,
ListFunctionVersionsByCapacityProvider and the durable execution listings (each item a resource of
its own kind with its own set-up).

Lambda and ECS also hold their list operations to their page bounds."""
import io
import unittest
import zipfile

import botocore.exceptions

from ecs_cli import StandinDocker
from harness import ACCOUNT_ID, ServerTestCase

COUNT = 3
CONTAINERS = [{"name": "app", "image": "quoravin-test/sleep", "memory": 64}]


class PaginatorsTest(StandinDocker, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.made = {}
        cls.make_ecs()
        cls.make_s3()
        cls.make_s3_buckets()
        cls.make_dynamodb()
        cls.make_lambda()

    @classmethod
    def make_ecs(cls):
        ecs = cls.server.client("ecs")
        clusters = [ecs.create_cluster(clusterName=f"page-{n}")["cluster"]["clusterArn"]
                    for n in range(COUNT)]
        revisions = [ecs.register_task_definition(family="paged", containerDefinitions=CONTAINERS)
                     ["taskDefinition"]["taskDefinitionArn"] for _ in range(COUNT)]
        families = [f"family-{n}" for n in range(COUNT)]
        for family in families:
            ecs.register_task_definition(family=family, containerDefinitions=CONTAINERS)
        services = [ecs.create_service(cluster="page-0", serviceName=f"svc-{n}",
                                       taskDefinition="paged", desiredCount=0)
                    ["service"]["serviceArn"] for n in range(COUNT)]
        tasks = [task["taskArn"] for task in ecs.run_task(
            cluster="page-0", taskDefinition="paged", count=COUNT)["tasks"]]
        cls.made.update(ecs_tasks=tasks, ecs_clusters=clusters, ecs_revisions=revisions,
                        ecs_families=families, ecs_services=services)

    @classmethod
    def make_s3(cls):
        s3 = cls.server.client("s3")
        for bucket in ("paged", "versioned", "uploads"):
            s3.create_bucket(Bucket=bucket)
        s3.put_bucket_versioning(Bucket="versioned",
                                 VersioningConfiguration={"Status": "Enabled"})
        keys = [f"k{n}" for n in range(COUNT)]
        versions = []
        for key in keys:
            s3.put_object(Bucket="paged", Key=key, Body=b"x")
            for _ in range(2):
                versions.append(s3.put_object(Bucket="versioned", Key=key, Body=b"x")["VersionId"])
        uploads = [s3.create_multipart_upload(Bucket="uploads", Key=key)["UploadId"]
                   for key in keys]
        for number in range(1, COUNT + 1):
            s3.upload_part(Bucket="uploads", Key="k0", UploadId=uploads[0], PartNumber=number,
                           Body=b"part")
        cls.made.update(s3_keys=keys, s3_versions=versions, s3_uploads=uploads,
                        s3_parts=list(range(1, COUNT + 1)))

    @classmethod
    def make_s3_buckets(cls):
        s3 = cls.server.client("s3")
        buckets = [f"listed-{n}" for n in range(COUNT)]
        for bucket in buckets:
            s3.create_bucket(Bucket=bucket)
        cls.made.update(s3_buckets=buckets)

    @classmethod
    def make_dynamodb(cls):
        db = cls.server.client("dynamodb")
        tables = [f"paged-{n}" for n in range(COUNT)]
        for table in tables:
            db.create_table(TableName=table, BillingMode="PAY_PER_REQUEST",
                            AttributeDefinitions=[{"AttributeName": "p", "AttributeType": "S"},
                                                  {"AttributeName": "s", "AttributeType": "N"}],
                            KeySchema=[{"AttributeName": "p", "KeyType": "HASH"},
                                       {"AttributeName": "s", "KeyType": "RANGE"}])
        for n in range(COUNT):
            db.put_item(TableName=tables[0], Item={"p": {"S": "a"}, "s": {"N": str(n)}})
        cls.made.update(dynamodb_tables=tables, dynamodb_items=list(range(COUNT)))

    @classmethod
    def make_lambda(cls):
        lam = cls.server.client("lambda")
        code = io.BytesIO()
        with zipfile.ZipFile(code, "w") as z:
            z.writestr("app.py", "def handler(e, c):\n    return e\n")
        functions = [f"fn-{n}" for n in range(COUNT)]
        for name in functions:
            lam.create_function(FunctionName=name, Runtime="python3.11", Handler="app.handler",
                                Role=f"arn:aws:iam::{ACCOUNT_ID}:role/paged",
                                Code={"ZipFile": code.getvalue()})
        versions = ["$LATEST"]
        for n in range(COUNT):
            lam.update_function_configuration(FunctionName="fn-0", Description=str(n))
            versions.append(lam.publish_version(FunctionName="fn-0")["Version"])
        aliases = [f"alias-{n}" for n in range(COUNT)]
        for alias in aliases:
            lam.create_alias(FunctionName="fn-0", Name=alias, FunctionVersion="1")
        cls.made.update(lambda_functions=functions, lambda_versions=versions,
                        lambda_aliases=aliases)

    def test_each_item_once_over_pages(self):
        # service, paginator, its arguments, the items of a page, what was made
        cases = [
            ("ecs", "list_clusters", {}, lambda p: p["clusterArns"], "ecs_clusters"),
            ("ecs", "list_task_definitions", {"familyPrefix": "paged"},
             lambda p: p["taskDefinitionArns"], "ecs_revisions"),
            ("ecs", "list_task_definition_families", {"familyPrefix": "family-"},
             lambda p: p["families"], "ecs_families"),
            ("ecs", "list_tasks", {"cluster": "page-0"}, lambda p: p["taskArns"], "ecs_tasks"),
            ("ecs", "list_services", {"cluster": "page-0"}, lambda p: p["serviceArns"],
             "ecs_services"),
            ("s3", "list_objects", {"Bucket": "paged"},
             lambda p: [o["Key"] for o in p.get("Contents", [])], "s3_keys"),
            ("s3", "list_objects_v2", {"Bucket": "paged"},
             lambda p: [o["Key"] for o in p.get("Contents", [])], "s3_keys"),
            ("s3", "list_object_versions", {"Bucket": "versioned"},
             lambda p: [v["VersionId"] for v in p.get("Versions", [])], "s3_versions"),
            ("s3", "list_multipart_uploads", {"Bucket": "uploads"},
             lambda p: [u["UploadId"] for u in p.get("Uploads", [])], "s3_uploads"),
            ("s3", "list_parts", {"Bucket": "uploads", "Key": "k0", "UploadId": None},
             lambda p: [part["PartNumber"] for part in p.get("Parts", [])], "s3_parts"),
            ("s3", "list_buckets", {"Prefix": "listed-"},
             lambda p: [b["Name"] for b in p["Buckets"]], "s3_buckets"),
            ("dynamodb", "list_tables", {},
             lambda p: p["TableNames"], "dynamodb_tables"),
            ("dynamodb", "query", {"TableName": "paged-0", "KeyConditionExpression": "p = :p",
                                   "ExpressionAttributeValues": {":p": {"S": "a"}}},
             lambda p: [int(i["s"]["N"]) for i in p["Items"]], "dynamodb_items"),
            ("dynamodb", "scan", {"TableName": "paged-0"},
             lambda p: [int(i["s"]["N"]) for i in p["Items"]], "dynamodb_items"),
            ("lambda", "list_functions", {},
             lambda p: [f["FunctionName"] for f in p["Functions"]], "lambda_functions"),
            ("lambda", "list_versions_by_function", {"FunctionName": "fn-0"},
             lambda p: [v["Version"] for v in p["Versions"]], "lambda_versions"),
            ("lambda", "list_aliases", {"FunctionName": "fn-0"},
             lambda p: [a["Name"] for a in p["Aliases"]], "lambda_aliases"),
        ]
        for service, name, arguments, items, made in cases:
            with self.subTest(paginator=f"{service}.{name}"):
                if "UploadId" in arguments:
                    arguments = dict(arguments, UploadId=self.made["s3_uploads"][0])
                paginator = self.server.client(service).get_paginator(name)
                pages = list(paginator.paginate(**arguments, PaginationConfig={"PageSize": 1}))
                listed = [item for page in pages for item in items(page)]
                self.assertGreater(len(pages), 1)
                self.assertEqual(sorted(listed, key=str), sorted(self.made[made], key=str))

    def test_ecs_page_bounds(self):
        ecs = self.server.client("ecs", parameter_validation=False)
        operations = [("list_clusters", {}), ("list_task_definitions", {}),
                      ("list_task_definition_families", {}), ("list_tasks", {"cluster": "page-0"}),
                      ("list_services", {"cluster": "page-0"})]
        for operation, arguments in operations:
            for bad in (0, 101, "1"):
                with self.subTest(operation=operation, maxResults=bad):
                    with self.assertRaises(botocore.exceptions.ClientError) as raised:
                        getattr(ecs, operation)(**arguments, maxResults=bad)
                    self.assertEqual(raised.exception.response["Error"]["Code"],
                                     "InvalidParameterException")
            with self.subTest(operation=operation, nextToken="bad"):
                with self.assertRaises(botocore.exceptions.ClientError) as raised:
                    getattr(ecs, operation)(**arguments, nextToken="not-a-token")
                self.assertEqual(raised.exception.response["Error"]["Code"],
                                 "InvalidParameterException")

    def test_lambda_page_bounds(self):
        lam = self.server.client("lambda", parameter_validation=False)
        of_functions = lam.list_functions(MaxItems=1)["NextMarker"]
        of_aliases = lam.list_aliases(FunctionName="fn-0", MaxItems=1)["NextMarker"]
        # operation, its arguments, a marker another listing gave
        listings = [("list_functions", {}, of_aliases),
                    ("list_versions_by_function", {"FunctionName": "fn-0"}, of_functions),
                    ("list_aliases", {"FunctionName": "fn-0"}, of_functions)]
        for operation, arguments, foreign in listings:
            # the arguments, the error code and its message
            for bad, code, message in (
                    ({"MaxItems": 0}, "ValidationException",
                     "1 validation error detected: Value '0' at 'maxItems' failed to satisfy "
                     "constraint: Member must have value greater than or equal to 1"),
                    ({"MaxItems": 10001}, "ValidationException",
                     "1 validation error detected: Value '10001' at 'maxItems' failed to "
                     "satisfy constraint: Member must have value less than or equal to 10000"),
                    ({"Marker": "not-a-marker"}, "InvalidParameterValueException",
                     "Invalid marker: not-a-marker"),
                    ({"Marker": foreign}, "InvalidParameterValueException",
                     f"Invalid marker: {foreign}")):
                with self.subTest(operation=operation, **bad):
                    with self.assertRaises(botocore.exceptions.ClientError) as raised:
                        getattr(lam, operation)(**arguments, **bad)
                    self.assertEqual(raised.exception.response["Error"]["Code"], code)
                    self.assertEqual(raised.exception.response["Error"]["Message"], message)
                    self.assertEqual(
                        raised.exception.response["ResponseMetadata"]["HTTPStatusCode"], 400)
        # A page holds at most 50, also without MaxItems.
        names = [f"many-{n:02}" for n in range(51)]
        for name in names:
            lam.create_alias(FunctionName="fn-1", Name=name, FunctionVersion="$LATEST")
        for arguments in ({}, {"MaxItems": 10000}):
            with self.subTest(**arguments):
                page = lam.list_aliases(FunctionName="fn-1", **arguments)
                rest = lam.list_aliases(FunctionName="fn-1", Marker=page["NextMarker"])
                self.assertEqual([a["Name"] for a in page["Aliases"]], names[:50])
                self.assertEqual([a["Name"] for a in rest["Aliases"]], names[50:])
                self.assertNotIn("NextMarker", rest)

if __name__ == "__main__":
    unittest.main()
