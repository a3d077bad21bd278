"""DynamoDB backups end to end: the AWS CLI backs up a table with a global index and 50 items,
describes the backup, restores it into a new table (CREATING, then ACTIVE with every item and a
queryable index) and deletes it; boto3's ListBackups paginator pages over USER backups only.
Point-in-time recovery is switched on; a restore in its first five minutes is refused, and once
the table is deleted its system backup is listed and the deleted table restores at once as it
stood. Bad requests get DynamoDB's errors and create nothing; nothing is kept over a restart.
"""

import re
import shutil
import time
import unittest

from harness import ACCOUNT_ID, ServerTestCase
from test_dynamodb_tables import EAST, TableClients

SOURCE_INDEX = [{"IndexName": "ByGenre",
                 "KeySchema": [{"AttributeName": "genre", "KeyType": "HASH"}],
                 "Projection": {"ProjectionType": "ALL"}}]


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class BackupsTest(TableClients, ServerTestCase):
    server_config = None

    def create(self, name, items=0, index=True):
        extra = {"GlobalSecondaryIndexes": SOURCE_INDEX} if index else {}
        definitions = [{"AttributeName": "pk", "AttributeType": "S"}]
        if index:
            definitions.append({"AttributeName": "genre", "AttributeType": "S"})
        self.client().create_table(
            TableName=name, BillingMode="PAY_PER_REQUEST", AttributeDefinitions=definitions,
            KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}], **extra)
        self.wait_active(name)
        for n in range(items):
            self.client().put_item(TableName=name, Item={
                "pk": {"S": f"item-{n:03}"}, "genre": {"S": "rock" if n % 2 else "jazz"}})

    def wait_active(self, name):
        self.client().get_waiter("table_exists").wait(
            TableName=name, WaiterConfig={"Delay": 1, "MaxAttempts": 60})

    def available(self, arn, deadline=30):
        end = time.monotonic() + deadline
        while True:
            details = self.client().describe_backup(BackupArn=arn)["BackupDescription"]
            if details["BackupDetails"]["BackupStatus"] == "AVAILABLE":
                return details
            self.assertLess(time.monotonic(), end, details)
            time.sleep(0.1)

    def refused(self, code, message, *arguments):
        status, _, err = self.aws("dynamodb", *arguments)
        self.assertNotEqual(status, 0, arguments)
        self.assertIn(f"({code})", err)
        self.assertIn(message, err)

    def test_a_backup_restores_into_a_new_table_with_its_items_and_index(self):
        self.create("Music", items=50)
        created = self.aws_json("dynamodb", "create-backup", "--table-name", "Music",
                                "--backup-name", "bk1")["BackupDetails"]
        self.assertEqual(created["BackupStatus"], "CREATING")
        table_arn = f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/Music"
        arn = created["BackupArn"]
        self.assertRegex(arn, "^" + re.escape(table_arn) + r"/backup/\d{13}-[0-9a-f]{8}$")
        self.assertNotIn("BackupExpiryDateTime", created)

        self.available(arn)
        described = self.aws_json("dynamodb", "describe-backup", "--backup-arn",
                                  arn)["BackupDescription"]
        self.assertEqual(described["BackupDetails"]["BackupStatus"], "AVAILABLE")
        self.assertEqual(described["SourceTableDetails"]["ItemCount"], 50)
        self.assertEqual(described["SourceTableDetails"]["BillingMode"], "PAY_PER_REQUEST")
        self.assertEqual(
            described["SourceTableFeatureDetails"]["GlobalSecondaryIndexes"][0]["IndexName"],
            "ByGenre")

        restoring = self.aws_json("dynamodb", "restore-table-from-backup", "--target-table-name",
                                  "Music2", "--backup-arn", arn)["TableDescription"]
        self.assertEqual(restoring["TableStatus"], "CREATING")
        self.assertTrue(restoring["RestoreSummary"]["RestoreInProgress"])
        self.wait_active("Music2")
        counted = self.aws_json("dynamodb", "scan", "--table-name", "Music2", "--select", "COUNT")
        self.assertEqual(counted["Count"], 50)
        found = self.aws_json("dynamodb", "query", "--table-name", "Music2", "--index-name",
                              "ByGenre", "--key-condition-expression", "genre = :g",
                              "--expression-attribute-values", '{":g":{"S":"rock"}}')
        self.assertEqual(found["Count"], 25)
        restored = self.client().describe_table(TableName="Music2")["Table"]
        self.assertFalse(restored["RestoreSummary"]["RestoreInProgress"])
        self.assertEqual(restored["RestoreSummary"]["SourceBackupArn"], arn)
        self.assertEqual(restored["RestoreSummary"]["SourceTableArn"], table_arn)
        self.assertEqual(restored["ItemCount"], 50)

        deleted = self.aws_json("dynamodb", "delete-backup", "--backup-arn", arn)
        self.assertEqual(deleted["BackupDescription"]["BackupDetails"]["BackupStatus"], "DELETED")
        self.refused("BackupNotFoundException", f"Backup not found: {arn}",
                     "delete-backup", "--backup-arn", arn)

    def test_list_backups_pages_over_user_backups(self):
        self.create("Paged", items=3, index=False)
        arns = [self.client().create_backup(TableName="Paged", BackupName=f"page{n}")
                ["BackupDetails"]["BackupArn"] for n in range(5)]
        for arn in arns:
            self.available(arn)
        pages = self.client().get_paginator("list_backups").paginate(
            TableName="Paged", PaginationConfig={"PageSize": 2})
        listed = [b["BackupArn"] for page in pages for b in page["BackupSummaries"]]
        self.assertEqual(sorted(listed), sorted(arns))
        summaries = self.client().list_backups(TableName="Paged", Limit=2)
        self.assertEqual(len(summaries["BackupSummaries"]), 2)
        self.assertIn("LastEvaluatedBackupArn", summaries)
        self.assertEqual(self.client().list_backups(TableName="Paged",
                                                    BackupType="SYSTEM")["BackupSummaries"], [])

    def test_point_in_time_recovery_restores_a_deleted_table(self):
        self.create("Kept", index=False)
        enabled = self.aws_json(
            "dynamodb", "update-continuous-backups", "--table-name", "Kept",
            "--point-in-time-recovery-specification", "PointInTimeRecoveryEnabled=true")
        recovery = enabled["ContinuousBackupsDescription"]["PointInTimeRecoveryDescription"]
        self.assertEqual(recovery["PointInTimeRecoveryStatus"], "ENABLED")
        self.assertEqual(recovery["RecoveryPeriodInDays"], 35)
        described = self.client().describe_continuous_backups(TableName="Kept")
        self.assertEqual(described["ContinuousBackupsDescription"]["ContinuousBackupsStatus"],
                         "ENABLED")

        restore = ["restore-table-to-point-in-time", "--source-table-name", "Kept",
                   "--target-table-name", "Kept3", "--use-latest-restorable-time"]
        self.refused("InvalidRestoreTimeException",
                     "RestoreDateTime must be between EarliestRestorableDateTime and "
                     "LatestRestorableDateTime", *restore)
        self.assertNotIn("Kept3", self.table_names())

        for key in ("one", "two"):
            self.client().put_item(TableName="Kept", Item={"pk": {"S": key}})
        self.client().delete_table(TableName="Kept")
        system = self.aws_json("dynamodb", "list-backups", "--backup-type", "SYSTEM")
        [backup] = [b for b in system["BackupSummaries"] if b["TableName"] == "Kept"]
        self.assertEqual(backup["BackupName"], "Kept$DeletedTableBackup")
        self.assertEqual(backup["BackupType"], "SYSTEM")
        lifetime = backup["BackupExpiryDateTime"] - backup["BackupCreationDateTime"]
        self.assertAlmostEqual(lifetime, 35 * 86400, delta=1)
        users = self.aws_json("dynamodb", "list-backups", "--table-name", "Kept")
        self.assertEqual(users["BackupSummaries"], [])

        restoring = self.aws_json("dynamodb", *restore)["TableDescription"]
        self.assertNotIn("SourceBackupArn", restoring["RestoreSummary"])
        self.wait_active("Kept3")
        items = self.client().scan(TableName="Kept3")["Items"]
        self.assertEqual(sorted(i["pk"]["S"] for i in items), ["one", "two"])

    def test_bad_requests_are_refused_and_create_nothing(self):
        self.create("Source", items=2)
        self.create("Taken", index=False)
        arn = self.client().create_backup(TableName="Source",
                                          BackupName="good")["BackupDetails"]["BackupArn"]
        self.available(arn)
        bogus = f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/Source/backup/0000000000000-00000000"
        source_arn = f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/Source"
        keys_only = [{"IndexName": "ByGenre",
                      "KeySchema": [{"AttributeName": "genre", "KeyType": "HASH"}],
                      "Projection": {"ProjectionType": "KEYS_ONLY"}}]
        latest = {"TargetTableName": "NewOne", "UseLatestRestorableTime": True}
        cases = [
            ("TableAlreadyExistsException", "Table already exists: Taken",
             "restore_table_from_backup", {"TargetTableName": "Taken", "BackupArn": bogus}),
            ("ValidationException",
             "One or more parameter values were invalid: ReadCapacityUnits and WriteCapacityUnits "
             "must both be specified when BillingMode is PROVISIONED",
             "restore_table_from_backup", {"TargetTableName": "NewOne", "BackupArn": arn,
                                           "BillingModeOverride": "PROVISIONED"}),
            ("ValidationException",
             "The index ByGenre provided in the override does not match an existing secondary "
             "index of the source table",
             "restore_table_from_backup", {"TargetTableName": "NewOne", "BackupArn": arn,
                                           "GlobalSecondaryIndexOverride": keys_only}),
            ("BackupNotFoundException", f"Backup not found: {bogus}",
             "restore_table_from_backup", {"TargetTableName": "NewOne", "BackupArn": bogus}),
            ("ValidationException", "Invalid ExclusiveStartBackupArn: " + bogus,
             "list_backups", {"ExclusiveStartBackupArn": bogus}),
            ("ValidationException",
             "RecoveryPeriodInDays can only be specified when PointInTimeRecoveryEnabled is true",
             "update_continuous_backups", {"TableName": "Source",
                                           "PointInTimeRecoverySpecification": {
                                               "PointInTimeRecoveryEnabled": False,
                                               "RecoveryPeriodInDays": 7}}),
            ("ValidationException",
             "Exactly one of SourceTableArn or SourceTableName must be specified",
             "restore_table_to_point_in_time", {"SourceTableName": "Source",
                                                "SourceTableArn": source_arn, **latest}),
            ("PointInTimeRecoveryUnavailableException",
             "Point in time recovery is not enabled for table 'Source'",
             "restore_table_to_point_in_time", {"SourceTableName": "Source", **latest}),
            ("TableNotFoundException", "Table not found: Missing",
             "create_backup", {"TableName": "Missing", "BackupName": "bk1"}),
            ("ValidationException",
             "2 validation errors detected: Value '' at 'backupName' failed to satisfy constraint: "
             "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+; Value '' at "
             "'backupName' failed to satisfy constraint: Member must have length greater than or "
             "equal to 3",
             "create_backup", {"TableName": "Source", "BackupName": ""}),
            ("ValidationException",
             "2 validation errors detected: Value '0' at 'limit' failed to satisfy constraint: "
             "Member must have value greater than or equal to 1; Value 'x' at "
             "'exclusiveStartBackupArn' failed to satisfy constraint: Member must have length "
             "greater than or equal to 37",
             "list_backups", {"Limit": 0, "ExclusiveStartBackupArn": "x"}),
        ]
        # The clients check lengths themselves, so these calls go unchecked by boto3.
        raw = self.server.client("dynamodb", region=EAST, parameter_validation=False)
        for code, message, operation, arguments in cases:
            with self.subTest(operation, code=code, message=message):
                with self.assertRaises(raw.exceptions.ClientError) as caught:
                    getattr(raw, operation)(**arguments)
                self.assertEqual(caught.exception.response["Error"]["Code"], code)
                self.assertEqual(caught.exception.response["Error"]["Message"], message)
        # The CLI shows the same refusal.
        self.refused("TableAlreadyExistsException", "Table already exists: Taken",
                     "restore-table-from-backup", "--target-table-name", "Taken",
                     "--backup-arn", bogus)
        self.assertNotIn("NewOne", self.table_names())

        listed = self.client().list_backups(TableName="Source")["BackupSummaries"]
        self.assertEqual([b["BackupArn"] for b in listed], [arn])

    def test_zz_nothing_is_kept_over_a_restart(self):
        self.create("Gone", items=1, index=False)
        self.available(self.client().create_backup(TableName="Gone",
                                                   BackupName="gone1")["BackupDetails"]["BackupArn"])
        self.server.stop()
        self.server.start()
        listed = self.aws_json("dynamodb", "list-backups", "--backup-type", "ALL")
        self.assertEqual(listed["BackupSummaries"], [])


if __name__ == "__main__":
    unittest.main()
