"""S3 Storage Lens through its real clients: the AWS CLI v1 and boto3 reach S3 Control with the
server as their HTTP proxy. A configuration exporting into a bucket whose policy lets S3 write
there gets its daily metrics.csv (and groups.csv once a group matches) written by the worker;
configurations and groups are read, listed, tagged, updated and deleted, and survive a restart
and a SIGKILL between an export's write and its mark; bad input is refused without storing
anything."""

import datetime
import json
import unittest

from harness import ACCOUNT_ID, REGIONS, ServerTestCase, poll
from test_s3control import control_client, proxied_cli, refusal

DEST = "lens-dest"
PREFIX = "reports"
METRICS_HEADER = ("Bucket,Region,CurrentVersionObjectCount,CurrentVersionStorageBytes,"
                  "NonCurrentVersionObjectCount,NonCurrentVersionStorageBytes,"
                  "DeleteMarkerObjectCount")
UNAVAILABLE = "Requested Storage Lens analytics variant is unavailable"


def cli(server, *arguments):
    return proxied_cli(server, "s3control", *arguments, "--account-id", ACCOUNT_ID,
                       "--region", REGIONS[0])


def configuration(config_id, **extra):
    document = {"Id": config_id, "IsEnabled": True, "AccountLevel": {"BucketLevel": {}},
                "DataExport": {"S3BucketDestination": {
                    "Format": "CSV", "OutputSchemaVersion": "V_1", "AccountId": ACCOUNT_ID,
                    "Arn": f"arn:aws:s3:::{DEST}", "Prefix": PREFIX}}}
    document.update(extra)
    return document


def put(server, config_id):
    cli(server, "put-storage-lens-configuration", "--config-id", config_id,
        "--storage-lens-configuration", json.dumps(configuration(config_id)))


def metrics_key(config_id, name="metrics.csv"):
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
    return f"{PREFIX}/StorageLens/{config_id}/{date}/{name}"


def prepare_destination(server):
    """The export bucket (versioned, so that every write shows) whose policy lets S3 put objects
    for this account, and two buckets with objects."""
    s3 = server.client("s3")
    s3.create_bucket(Bucket=DEST)
    s3.put_bucket_versioning(Bucket=DEST, VersioningConfiguration={"Status": "Enabled"})
    s3.put_bucket_policy(Bucket=DEST, Policy=json.dumps({
        "Version": "2012-10-17",
        "Statement": [{"Effect": "Allow", "Principal": {"Service": "s3.amazonaws.com"},
                       "Action": "s3:PutObject", "Resource": f"arn:aws:s3:::{DEST}/*",
                       "Condition": {"StringEquals": {"aws:SourceAccount": ACCOUNT_ID}}}]}))
    for bucket, objects in (("lens-a", {"a.log": b"x" * 11, "b.txt": b"y" * 20}),
                            ("lens-b", {"c.bin": b"z" * 5})):
        s3.create_bucket(Bucket=bucket)
        for key, body in objects.items():
            s3.put_object(Bucket=bucket, Key=key, Body=body)
    return s3


def versions(s3, key):
    listed = s3.list_object_versions(Bucket=DEST, Prefix=key).get("Versions", [])
    return [v for v in listed if v["Key"] == key]


class StorageLensTest(ServerTestCase):
    """Exports and records under the shipped configuration."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s3 = prepare_destination(cls.server)

    def written(self, key):
        """The body at `key` of the export bucket once the worker wrote it (3 s at most)."""
        poll(lambda: versions(self.s3, key), deadline=3.0, interval=0.1)
        return self.s3.get_object(Bucket=DEST, Key=key)["Body"].read().decode()

    def test_daily_export_with_groups_through_the_cli(self):
        put(self.server, "c1")
        metrics = self.written(metrics_key("c1"))
        lines = metrics.splitlines()
        self.assertEqual(lines[0], METRICS_HEADER)
        self.assertIn("lens-a,us-east-1,2,31,0,0,0", lines)
        self.assertIn("lens-b,us-east-1,1,5,0,0,0", lines)
        self.assertTrue(metrics.endswith("\n"))
        self.assertEqual(self.s3.head_object(Bucket=DEST, Key=metrics_key("c1"))["ContentType"],
                         "text/csv")
        self.assertEqual(versions(self.s3, metrics_key("c1", "groups.csv")), [])

        cli(self.server, "create-storage-lens-group", "--storage-lens-group",
            json.dumps({"Name": "logs", "Filter": {"MatchAnySuffix": [".log"]}}))
        put(self.server, "c1")
        groups = self.written(metrics_key("c1", "groups.csv"))
        self.assertEqual(groups.splitlines(),
                         ["Group,CurrentVersionObjectCount,CurrentVersionStorageBytes",
                          "logs,1,11"])
        # The pass that wrote groups.csv found the day's metrics.csv already written.
        self.assertEqual(len(versions(self.s3, metrics_key("c1"))), 1)
        self.assertEqual(len(versions(self.s3, metrics_key("c1", "groups.csv"))), 1)
        self.assertEqual(self.s3.get_object(Bucket=DEST, Key=metrics_key("c1"))["Body"]
                         .read().decode(), metrics)
        cli(self.server, "delete-storage-lens-group", "--name", "logs")

    def test_records_through_both_clients_and_a_restart(self):
        control = control_client(self.server)
        document = configuration("c2", IsEnabled=False)
        cli(self.server, "put-storage-lens-configuration", "--config-id", "c2",
            "--storage-lens-configuration", json.dumps(document),
            "--tags", "Key=team,Value=storage")
        got = cli(self.server, "get-storage-lens-configuration", "--config-id", "c2")
        stored = got["StorageLensConfiguration"]
        self.assertEqual(stored["Id"], "c2")
        self.assertEqual(stored["IsEnabled"], False)
        self.assertEqual(stored["StorageLensArn"],
                         f"arn:aws:s3:{REGIONS[0]}:{ACCOUNT_ID}:storage-lens/c2")
        self.assertEqual(stored["DataExport"]["S3BucketDestination"]["Prefix"], PREFIX)
        listed = cli(self.server, "list-storage-lens-configurations")
        entry = [c for c in listed["StorageLensConfigurationList"] if c["Id"] == "c2"]
        self.assertEqual(entry, [{"Id": "c2", "StorageLensArn": stored["StorageLensArn"],
                                  "HomeRegion": REGIONS[0], "IsEnabled": False}])
        self.assertEqual(
            control.get_storage_lens_configuration_tagging(AccountId=ACCOUNT_ID,
                                                           ConfigId="c2")["Tags"],
            [{"Key": "team", "Value": "storage"}])
        control.put_storage_lens_configuration_tagging(
            AccountId=ACCOUNT_ID, ConfigId="c2", Tags=[{"Key": "a", "Value": "1"},
                                                        {"Key": "b", "Value": ""}])
        self.assertEqual(
            cli(self.server, "get-storage-lens-configuration-tagging", "--config-id", "c2")["Tags"],
            [{"Key": "a", "Value": "1"}, {"Key": "b", "Value": ""}])

        control.create_storage_lens_group(
            AccountId=ACCOUNT_ID,
            StorageLensGroup={"Name": "big", "Filter": {"And": {
                "MatchAnyPrefix": ["x/"], "MatchObjectSize": {"BytesGreaterThan": 1024}}}},
            Tags=[{"Key": "k", "Value": "v"}])
        control.update_storage_lens_group(
            AccountId=ACCOUNT_ID, Name="big",
            StorageLensGroup={"Name": "big", "Filter": {"MatchAnySuffix": [".gz"]}})
        group = control.get_storage_lens_group(AccountId=ACCOUNT_ID, Name="big")["StorageLensGroup"]
        self.assertEqual(group["Filter"], {"MatchAnySuffix": [".gz"]})
        group_arn = f"arn:aws:s3:{REGIONS[0]}:{ACCOUNT_ID}:storage-lens-group/big"
        self.assertEqual(group["StorageLensGroupArn"], group_arn)
        self.assertEqual(control.list_tags_for_resource(AccountId=ACCOUNT_ID,
                                                        ResourceArn=group_arn)["Tags"],
                         [{"Key": "k", "Value": "v"}])
        control.create_storage_lens_group(
            AccountId=ACCOUNT_ID,
            StorageLensGroup={"Name": "gone", "Filter": {"MatchAnyPrefix": ["g"]}})
        control.delete_storage_lens_group(AccountId=ACCOUNT_ID, Name="gone")
        names = [g["Name"] for g in cli(self.server, "list-storage-lens-groups")
                 .get("StorageLensGroupList", [])]
        self.assertIn("big", names)
        self.assertNotIn("gone", names)

        self.server.stop()
        self.server.start()
        control = control_client(self.server)
        self.assertEqual(control.get_storage_lens_configuration(
            AccountId=ACCOUNT_ID, ConfigId="c2")["StorageLensConfiguration"]["Id"], "c2")
        self.assertEqual(
            control.get_storage_lens_configuration_tagging(AccountId=ACCOUNT_ID,
                                                           ConfigId="c2")["Tags"],
            [{"Key": "a", "Value": "1"}, {"Key": "b", "Value": ""}])
        self.assertEqual(control.get_storage_lens_group(
            AccountId=ACCOUNT_ID, Name="big")["StorageLensGroup"]["Filter"],
            {"MatchAnySuffix": [".gz"]})
        cli(self.server, "delete-storage-lens-configuration-tagging", "--config-id", "c2")
        self.assertEqual(control.get_storage_lens_configuration_tagging(
            AccountId=ACCOUNT_ID, ConfigId="c2").get("Tags", []), [])
        cli(self.server, "delete-storage-lens-configuration", "--config-id", "c2")
        self.assertEqual(refusal(lambda: control.get_storage_lens_configuration(
            AccountId=ACCOUNT_ID, ConfigId="c2")),
            (404, "NoSuchConfiguration", "Storage Lens record does not exist"))
        control.delete_storage_lens_group(AccountId=ACCOUNT_ID, Name="big")


class StorageLensBadInputTest(ServerTestCase):
    """Refusals leave nothing stored; the 1,001st record is refused."""

    def control(self):
        return self.server.client("s3control", parameter_validation=False,
                                  proxies={"http": self.server.endpoint})

    def test_refusals_store_nothing(self):
        control = self.control()
        base = {"Id": "c1", "IsEnabled": True, "AccountLevel": {"BucketLevel": {}}}
        export = configuration("c1")["DataExport"]
        cases = [
            ("include and exclude", "c1",
             dict(base, Include={"Regions": ["us-east-1"]}, Exclude={"Regions": ["eu-west-1"]}),
             (400, "InvalidRequest", "Include and Exclude are exclusive")),
            ("activity metrics", "c1",
             dict(base, AccountLevel={"BucketLevel": {}, "ActivityMetrics": {"IsEnabled": True}}),
             (501, "NotImplemented", UNAVAILABLE)),
            ("export ARN with a slash", "c1",
             dict(base, DataExport={"S3BucketDestination": dict(
                 export["S3BucketDestination"], Arn=f"arn:aws:s3:::{DEST}/x")}),
             (400, "InvalidRequest", "Invalid export bucket")),
            ("a dot", "c.1", dict(base, Id="c.1"),
             (400, "InvalidRequest", "Invalid configuration ID")),
            ("65 characters", "c" * 65, dict(base, Id="c" * 65),
             (400, "InvalidRequest", "Invalid configuration ID")),
        ]
        for name, config_id, document, expected in cases:
            with self.subTest(name):
                self.assertEqual(refusal(lambda: control.put_storage_lens_configuration(
                    AccountId=ACCOUNT_ID, ConfigId=config_id,
                    StorageLensConfiguration=document)), expected)
        self.assertEqual(refusal(lambda: control.create_storage_lens_group(
            AccountId=ACCOUNT_ID, StorageLensGroup={"Name": "two", "Filter": {
                "MatchAnyPrefix": ["a"], "MatchAnySuffix": ["b"]}})),
            (400, "InvalidRequest", "Use And or Or for multiple filters"))
        control.create_storage_lens_group(
            AccountId=ACCOUNT_ID,
            StorageLensGroup={"Name": "g", "Filter": {"MatchAnyPrefix": ["a"]}})
        self.assertEqual(refusal(lambda: control.update_storage_lens_group(
            AccountId=ACCOUNT_ID, Name="g",
            StorageLensGroup={"Name": "h", "Filter": {"MatchAnyPrefix": ["b"]}})),
            (400, "InvalidRequest", "Group name mismatch"))
        self.assertEqual(control.list_storage_lens_configurations(AccountId=ACCOUNT_ID)
                         .get("StorageLensConfigurationList", []), [])
        self.assertEqual(control.get_storage_lens_group(
            AccountId=ACCOUNT_ID, Name="g")["StorageLensGroup"]["Filter"],
            {"MatchAnyPrefix": ["a"]})
        self.assertEqual(refusal(lambda: control.list_storage_lens_configurations(
            AccountId=ACCOUNT_ID, NextToken="abc")), (400, "InvalidRequest", "Invalid token"))
        control.delete_storage_lens_group(AccountId=ACCOUNT_ID, Name="g")

    def test_the_thousand_and_first_record(self):
        control = self.control()
        for n in range(1000):
            control.create_storage_lens_group(
                AccountId=ACCOUNT_ID,
                StorageLensGroup={"Name": f"g{n:04}", "Filter": {"MatchAnyPrefix": ["a"]}})
        self.assertEqual(refusal(lambda: control.put_storage_lens_configuration(
            AccountId=ACCOUNT_ID, ConfigId="over",
            StorageLensConfiguration={"Id": "over", "IsEnabled": False,
                                      "AccountLevel": {"BucketLevel": {}}})),
            (429, "TooManyConfigurations", "Storage Lens quota exceeded"))
        self.assertEqual(refusal(lambda: control.get_storage_lens_configuration(
            AccountId=ACCOUNT_ID, ConfigId="over"))[0], 404)
        pages, token = [], None
        while True:
            page = control.list_storage_lens_groups(
                AccountId=ACCOUNT_ID, **({"NextToken": token} if token else {}))
            pages.append(len(page.get("StorageLensGroupList", [])))
            token = page.get("NextToken")
            if not token:
                break
        self.assertEqual(pages, [100] * 10)


class StorageLensKillTest(ServerTestCase):
    """A SIGKILL as soon as a day's metrics.csv is written: after the restart the export is
    marked without a second write."""

    def test_killed_after_the_write(self):
        s3 = prepare_destination(self.server)
        for round_ in range(3):
            config_id = f"k{round_}"
            put(self.server, config_id)
            key = metrics_key(config_id)
            poll(lambda: versions(s3, key), deadline=5.0, interval=0.02)
            self.server.process.kill()
            self.server.process.wait()
            self.server.start()
            s3 = self.server.client("s3")
            # A witness exported after the restart: the pass that wrote it (or one before) has
            # handled the killed configuration, which comes first in key order.
            witness = f"w{round_}"
            put(self.server, witness)
            poll(lambda: versions(s3, metrics_key(witness)), deadline=5.0, interval=0.05)
            self.assertEqual(len(versions(s3, key)), 1, key)
        control = control_client(self.server)
        self.assertEqual(sorted(c["Id"] for c in control.list_storage_lens_configurations(
            AccountId=ACCOUNT_ID)["StorageLensConfigurationList"]),
            ["k0", "k1", "k2", "w0", "w1", "w2"])


if __name__ == "__main__":
    unittest.main()
