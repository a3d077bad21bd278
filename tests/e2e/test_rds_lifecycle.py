"""RDS instances through their lifecycle end to end, with the AWS CLI and boto3. The same steps
run on the real engine (skipped without it, failed under CI), where psql and mariadb read the
data, and on the stand-in docker, whose fake databases keep their accounts in their volumes: a
stopped instance's server is gone and its data stays; a start and a reboot bring it back on the
same port; a new master password logs in and the old one no longer does; a deletion with a final
snapshot keeps the data volume until the snapshot is deleted, one without removes it; a subnet
group goes only once no instance uses it; tags merge by key; the paginators yield every record
once. On the stand-in, with its container work held where it began: refusals change nothing and
start no work, and of two stops at once exactly one is accepted. A killed server with a stopped
instance and a final snapshot leaves nothing behind once it has started again.
"""

import json
import os
import shutil
import socket
import subprocess
import threading
import unittest

from harness import REGIONS, error_of, in_ci, poll
from rds_calls import (ARN_PREFIX, IMAGES, EngineServer, RdsCalls, StandinServer, instance_arn,
                       refusal, remove_labelled)

PASSWORD = "S3cret-pw"
# As the shell's "N3w'pass\\x" gives it: a quote and a backslash.
NEW_PASSWORD = "N3w'pass\\x"
SNAPSHOT_ID_MESSAGE = ("The parameter FinalDBSnapshotIdentifier is not a valid identifier. "
                       "Identifiers must begin with a letter; must contain only ASCII letters, "
                       "digits, and hyphens; and must not end with a hyphen or contain two "
                       "consecutive hyphens.")
PASSWORD_CHARACTERS = ("The parameter MasterUserPassword is not a valid password. Only printable "
                       "ASCII characters besides '/', '@', '\"', ' ' may be used.")
SUBNET_COVERAGE = ("The DB subnet group doesn't meet Availability Zone (AZ) coverage "
                   "requirement. Current AZ coverage: none.")

RDS_BAD_KEY = ("InvalidParameterValue",
               "Invalid tag key: tag keys must be 1 to 128 Unicode letters, digits, white space "
               "or '_.:/=+-@', and must not begin with 'aws:' or 'rds:'.", 400)
RDS_BAD_VALUE = ("InvalidParameterValue",
                 "Invalid tag value: tag values must be at most 256 Unicode letters, digits, "
                 "white space or '_.:/=+-@'.", 400)
RDS_TOO_MANY_TAGS = ("TagQuotaPerResourceExceeded", "A resource can have at most 50 tags.", 400)


def tag_pairs(tags):
    return [(tag["Key"], tag["Value"]) for tag in tags]


class LifecycleSteps(RdsCalls):
    """The lifecycle of an instance of each engine. The class says how the instance's database is
    reached: `fill` writes the data, `holds_data` finds it again, `unreachable` finds no server,
    `logs_in` tries a password."""

    def carry_through(self, identifier, engine, snapshot_id, *extra, while_available=None):
        """Creates the instance and takes it through stop, start, reboot, a new password and a
        deletion with the final snapshot `snapshot_id`; returns the snapshot as described and
        the name of its volume. `while_available(instance)` runs before the deletion."""
        arn = instance_arn(identifier)
        created = self.create(identifier, engine, "--db-name", "shop", *extra)
        self.assertEqual(created["DBInstanceStatus"], "creating")
        found = self.wait_available([identifier])[identifier]
        [volume] = self.of_instance(arn)[1]
        self.fill(found, volume)

        stopping = self.cli("stop-db-instance", "--db-instance-identifier", identifier)
        self.assertEqual(stopping["DBInstance"]["DBInstanceStatus"], "stopping")
        # A stopped instance still shows its endpoint.
        self.assertEqual(self.wait_status(identifier, "stopped")["Endpoint"], found["Endpoint"])
        self.unreachable(found)
        for action, status in (("start-db-instance", "starting"),
                               ("reboot-db-instance", "rebooting")):
            with self.subTest(action):
                reply = self.cli(action, "--db-instance-identifier", identifier)["DBInstance"]
                self.assertEqual(reply["DBInstanceStatus"], status)
                again = self.wait_available([identifier])[identifier]
                self.assertEqual(again["Endpoint"], found["Endpoint"])
                self.holds_data(found, volume, PASSWORD)

        modified = self.cli("modify-db-instance", "--db-instance-identifier", identifier,
                            "--master-user-password", NEW_PASSWORD)["DBInstance"]
        self.assertEqual(modified["DBInstanceStatus"], "resetting-master-credentials")
        self.wait_available([identifier])
        self.logs_in(found, volume, NEW_PASSWORD, PASSWORD)
        if while_available:
            while_available(found)

        deleting = self.cli("delete-db-instance", "--db-instance-identifier", identifier,
                            "--final-db-snapshot-identifier", snapshot_id)["DBInstance"]
        self.assertEqual(deleting["DBInstanceStatus"], "deleting")
        self.wait_gone(identifier)
        self.assertEqual(error_of(lambda: self.described(DBInstanceIdentifier=identifier))[0],
                         "DBInstanceNotFound")
        listed = {s["DBSnapshotIdentifier"]: s
                  for s in self.cli("describe-db-snapshots")["DBSnapshots"]}
        snapshot = listed[snapshot_id.lower()]
        port = 3306 if engine == "mysql" else 5432
        self.assertEqual(
            {key: snapshot[key] for key in ("DBSnapshotIdentifier", "DBInstanceIdentifier",
                                            "Status", "Port", "SnapshotType", "TagList",
                                            "Engine", "AllocatedStorage", "MasterUsername",
                                            "DBSnapshotArn")},
            {"DBSnapshotIdentifier": snapshot_id.lower(), "DBInstanceIdentifier": identifier,
             "Status": "available", "Port": port, "SnapshotType": "manual", "TagList": [],
             "Engine": engine, "AllocatedStorage": 20, "MasterUsername": "admin1",
             "DBSnapshotArn": ARN_PREFIX + "snapshot:" + snapshot_id.lower()})
        # The container went; the data volume stays for the snapshot.
        self.assertEqual(self.of_instance(arn), ([], [volume]))
        return snapshot, volume

    def drop_snapshot(self, snapshot_id, arn):
        """Deletes the snapshot and waits for its volume to go."""
        dropped = self.cli("delete-db-snapshot", "--db-snapshot-identifier", snapshot_id)
        self.assertEqual(dropped["DBSnapshot"]["DBSnapshotIdentifier"], snapshot_id.lower())
        self.assertNotIn(snapshot_id.lower(), [s["DBSnapshotIdentifier"] for s in
                                               self.cli("describe-db-snapshots")["DBSnapshots"]])
        poll(lambda: self.of_instance(arn) == ([], []), deadline=60)

    def test_postgres_instance_with_a_subnet_group_tags_and_a_final_snapshot(self):
        group = self.cli("create-db-subnet-group", "--db-subnet-group-name", "MyGroup",
                         "--db-subnet-group-description", "d", "--subnet-ids", "subnet-1",
                         "subnet-2")["DBSubnetGroup"]
        self.assertEqual(
            (group["DBSubnetGroupName"], group["DBSubnetGroupArn"],
             [s["SubnetIdentifier"] for s in group["Subnets"]]),
            ("mygroup", ARN_PREFIX + "subgrp:mygroup", ["subnet-1", "subnet-2"]))
        self.rds().create_db_subnet_group(DBSubnetGroupName="other",
                                          DBSubnetGroupDescription="e", SubnetIds=["subnet-3"])
        # Deleted without a final snapshot, at the end; its creation overlaps the steps.
        self.create("scratch", "postgres")
        group_arn = ARN_PREFIX + "subgrp:mygroup"

        def in_use_and_tagged(orders):
            self.assertEqual(orders["DBSubnetGroup"]["DBSubnetGroupName"], "mygroup")
            self.assertEqual(
                self.cli_refusal("delete-db-subnet-group", "--db-subnet-group-name", "MyGroup"),
                ("InvalidDBSubnetGroupStateFault",
                 "Cannot delete the subnet group 'mygroup' because at least one database "
                 "instance: orders is still using it."))
            for arn in (orders["DBInstanceArn"], group_arn):
                with self.subTest(tags=arn):
                    self.tag_steps(arn)
            self.wait_available(["scratch"])
            self.assert_paged("describe_db_instances", "DBInstances", "DBInstanceIdentifier",
                              ["orders", "scratch"])
            self.assert_paged("describe_db_subnet_groups", "DBSubnetGroups",
                              "DBSubnetGroupName", ["mygroup", "other"])

        snapshot, _ = self.carry_through("orders", "postgres", "Final-1",
                                         "--db-subnet-group-name", "MyGroup",
                                         while_available=in_use_and_tagged)
        with self.subTest(tags="snapshot"):
            self.tag_steps(snapshot["DBSnapshotArn"])
        self.assert_paged("describe_db_snapshots", "DBSnapshots", "DBSnapshotIdentifier",
                          ["final-1"])
        # Its instance is gone: the group may go.
        self.assertIsNone(self.cli("delete-db-subnet-group", "--db-subnet-group-name", "MyGroup"))
        self.assertNotIn("mygroup", [g["DBSubnetGroupName"] for g in
                                     self.rds().describe_db_subnet_groups()["DBSubnetGroups"]])

        scratch = instance_arn("scratch")
        self.assertEqual(len(self.of_instance(scratch)[1]), 1)
        skipped = self.cli("delete-db-instance", "--db-instance-identifier", "scratch",
                           "--skip-final-snapshot")["DBInstance"]
        self.assertEqual(skipped["DBInstanceStatus"], "deleting")
        self.wait_gone("scratch")
        poll(lambda: self.of_instance(scratch) == ([], []), deadline=60)
        self.assertEqual([s["DBSnapshotIdentifier"] for s in self.cli(
            "describe-db-snapshots", "--db-instance-identifier", "scratch")["DBSnapshots"]], [])
        self.drop_snapshot("Final-1", instance_arn("orders"))

    def test_mysql_instance_and_its_final_snapshot(self):
        self.carry_through("shop", "mysql", "Final-2")
        self.drop_snapshot("final-2", instance_arn("shop"))

    def assert_paged(self, operation, key, name, present):
        """boto3's paginator yields every record of the description once, on one page without
        a Marker: `present` among them."""
        items, pages = self.paged(operation, key)
        names = [item[name] for item in items]
        self.assertEqual(names, sorted(set(names)))
        self.assertLessEqual(set(present), set(names))
        self.assertEqual(names, [item[name] for item in getattr(self.rds(), operation)()[key]])
        self.assertEqual([("Marker" in page) for page in pages], [False])

    def tag_steps(self, arn):
        """Adds, lists and removes tags on the resource of `arn`, which has none."""
        def listed():
            return tag_pairs(self.cli("list-tags-for-resource", "--resource-name", arn)["TagList"])
        self.assertEqual(listed(), [])
        self.assertIsNone(self.cli("add-tags-to-resource", "--resource-name", arn, "--tags",
                                   "Key=k1,Value=a", "Key=k2,Value=b"))
        self.rds().add_tags_to_resource(ResourceName=arn, Tags=[{"Key": "k1", "Value": "c"}])
        self.assertEqual(listed(), [("k2", "b"), ("k1", "c")])
        self.assertIsNone(self.cli("remove-tags-from-resource", "--resource-name", arn,
                                   "--tag-keys", "k1", "k9"))
        self.assertEqual(tag_pairs(self.rds().list_tags_for_resource(ResourceName=arn)["TagList"]),
                         [("k2", "b")])


class RdsLifecycleStandinTest(StandinServer, LifecycleSteps, unittest.TestCase):
    """The steps on the stand-in: the data is a file of the volume, the server its port, the
    password the fake database's account."""

    images = IMAGES

    def data_file(self, volume):
        return os.path.join(self.volume_folder(volume), "data")

    def fill(self, instance, volume):
        with open(self.data_file(volume), "w") as data:
            data.write("42")

    def answers(self, instance):
        try:
            socket.create_connection((instance["Endpoint"]["Address"],
                                      instance["Endpoint"]["Port"]), timeout=5).close()
        except ConnectionRefusedError:
            return False
        return True

    def holds_data(self, instance, volume, password):
        self.assertTrue(self.answers(instance))
        with open(self.data_file(volume)) as data:
            self.assertEqual(data.read(), "42")
        self.assertEqual(self.accounts(volume)["admin1@%" if self.is_mysql(instance)
                                               else "admin1"], password)

    def unreachable(self, instance):
        self.assertFalse(self.answers(instance))

    def logs_in(self, instance, volume, password, old):
        accounts = self.accounts(volume)
        # Every account whose password the change names.
        changed = ["admin1@%"] if self.is_mysql(instance) else ["admin1"]
        self.assertEqual({name: accounts[name] for name in changed},
                         {name: password for name in changed})
        self.assertNotIn(old, accounts.values())

    def is_mysql(self, instance):
        return instance["Engine"] == "mysql"

    def accounts(self, volume):
        """The accounts the fake database keeps in its data volume."""
        with open(os.path.join(self.volume_folder(volume), "fake-database.json")) as state:
            return json.load(state)["accounts"]


class RdsLifecycleEngineTest(EngineServer, LifecycleSteps, unittest.TestCase):
    """The steps on the real engine, the database read by the host's psql and mariadb."""

    def setUp(self):
        super().setUp()
        for client in ("psql", "mariadb"):
            if shutil.which(client) is None:
                (self.fail if in_ci() else self.skipTest)(f"no {client} on the host")

    def sql(self, instance, password, statement):
        """The completed client run of `statement` on the instance's database "shop"."""
        port = str(instance["Endpoint"]["Port"])
        if instance["Engine"] == "mysql":
            argv = ["mariadb", "-h", "127.0.0.1", "-P", port, "-u", "admin1", "-N", "-e",
                    statement, "shop"]
            env = dict(os.environ, MYSQL_PWD=password)
        else:
            argv = ["psql", "-h", "127.0.0.1", "-p", port, "-U", "admin1", "-d", "shop", "-tAc",
                    statement]
            env = dict(os.environ, PGPASSWORD=password, PGCONNECT_TIMEOUT="10")
        return subprocess.run(argv, capture_output=True, text=True, timeout=60, env=env)

    def sql_once_up(self, instance, password, statement):
        """Its output once the server takes logins (a restarted server answers the probe a
        moment before it does)."""
        def done():
            run = self.sql(instance, password, statement)
            return run if run.returncode == 0 else None
        return poll(done, deadline=60, interval=0.5).stdout.strip()

    def fill(self, instance, volume):
        self.sql_once_up(instance, PASSWORD, "create table t(x int); insert into t values (42)")

    def holds_data(self, instance, volume, password):
        self.assertEqual(self.sql_once_up(instance, password, "select x from t"), "42")

    def unreachable(self, instance):
        refused = self.sql(instance, PASSWORD, "select 1")
        self.assertNotEqual(refused.returncode, 0, refused.stdout)

    def logs_in(self, instance, volume, password, old):
        self.assertEqual(self.sql_once_up(instance, password, "select x from t"), "42")
        refused = self.sql(instance, old, "select 1")
        self.assertNotEqual(refused.returncode, 0)
        self.assertRegex(refused.stderr, "password authentication failed|Access denied")


class RdsRefusalsStandinTest(StandinServer, unittest.TestCase):
    """Bad input and a lost race on the stand-in, its container work held where it began."""

    def delete_call(self, identifier, **params):
        return dict({"Action": "DeleteDBInstance", "DBInstanceIdentifier": identifier}, **params)

    def test_bad_input_changes_nothing_and_starts_no_work(self):
        self.create("orders")
        self.create("spare")
        self.wait_available(["orders", "spare"], deadline=60)
        self.cli("stop-db-instance", "--db-instance-identifier", "orders")
        self.wait_status("orders", "stopped", deadline=60)
        self.rds().create_db_subnet_group(DBSubnetGroupName="kept", DBSubnetGroupDescription="d",
                                          SubnetIds=["subnet-1"])
        self.rds().add_tags_to_resource(ResourceName=instance_arn("spare"),
                                        Tags=[{"Key": "k", "Value": "v"}])
        calls, instances = self.database_calls(), self.described()
        groups = self.rds().describe_db_subnet_groups()["DBSubnetGroups"]

        other_region = [r for r in REGIONS if r != REGIONS[0]][0]
        cli_cases = [
            (("stop-db-instance", "--db-instance-identifier", "orders"),
             ("InvalidDBInstanceState", "Instance orders is not in available state; it is "
                                        "stopped.")),
            (("reboot-db-instance", "--db-instance-identifier", "orders"),
             ("InvalidDBInstanceState", "Instance orders is not in available state; it is "
                                        "stopped.")),
            (("start-db-instance", "--db-instance-identifier", "spare"),
             ("InvalidDBInstanceState", "Instance spare is not in stopped state; it is "
                                        "available.")),
            (("modify-db-instance", "--db-instance-identifier", "orders",
              "--master-user-password", "An0ther-pw"),
             ("InvalidDBInstanceState", "Instance orders is not in available state; it is "
                                        "stopped.")),
            # The password before the storage, both before the status.
            (("modify-db-instance", "--db-instance-identifier", "orders",
              "--allocated-storage", "19", "--master-user-password", "has@sign1"),
             ("InvalidParameterValue", PASSWORD_CHARACTERS)),
            (("modify-db-instance", "--db-instance-identifier", "spare",
              "--allocated-storage", "19"),
             ("InvalidParameterValue",
              "Invalid storage size for engine name postgres and storage type gp2: 19")),
            (("modify-db-instance", "--db-instance-identifier", "ghost",
              "--allocated-storage", "19", "--master-user-password", "has@sign1"),
             ("DBInstanceNotFound", "DBInstance ghost not found.")),
            (("delete-db-instance", "--db-instance-identifier", "ghost",
              "--final-db-snapshot-identifier", "final-"),
             ("InvalidParameterValue", SNAPSHOT_ID_MESSAGE)),
            (("delete-db-instance", "--db-instance-identifier", "orders",
              "--skip-final-snapshot", "--final-db-snapshot-identifier", "final-1"),
             ("InvalidParameterCombination",
              "FinalDBSnapshotIdentifier cannot be specified when SkipFinalSnapshot is "
              "enabled.")),
            (("delete-db-instance", "--db-instance-identifier", "orders"),
             ("InvalidParameterCombination",
              "FinalDBSnapshotIdentifier is required unless SkipFinalSnapshot is specified.")),
            (("create-db-subnet-group", "--db-subnet-group-name", "Default",
              "--db-subnet-group-description", "d", "--subnet-ids", "subnet-1"),
             ("InvalidParameterValue", "Invalid DB subnet group name: default")),
            (("create-db-subnet-group", "--db-subnet-group-name", "g" * 256,
              "--db-subnet-group-description", "d", "--subnet-ids", "subnet-1"),
             ("InvalidParameterValue", "Invalid DB subnet group name: " + "g" * 256)),
            (("create-db-subnet-group", "--db-subnet-group-name", "KEPT",
              "--db-subnet-group-description", "d", "--subnet-ids", "subnet-1"),
             ("DBSubnetGroupAlreadyExists", "The DB subnet group 'kept' already exists.")),
            (("describe-db-snapshots", "--db-snapshot-identifier", "Ghost"),
             ("DBSnapshotNotFound", "DBSnapshot ghost not found.")),
            (("delete-db-snapshot", "--db-snapshot-identifier", "ghost"),
             ("DBSnapshotNotFound", "DBSnapshot ghost not found.")),
        ]
        for arn in (f"arn:aws:rds:{other_region}:000000000000:db:spare",
                    ARN_PREFIX + "cluster:spare",
                    "ARN:aws:rds:" + ARN_PREFIX[len("arn:aws:rds:"):] + "db:spare",
                    ARN_PREFIX + "db:spare:x"):
            invalid = ("InvalidParameterValue", "Invalid resource name: " + arn)
            cli_cases += [
                (("list-tags-for-resource", "--resource-name", arn), invalid),
                (("add-tags-to-resource", "--resource-name", arn, "--tags", "Key=a,Value=b"),
                 invalid),
                (("remove-tags-from-resource", "--resource-name", arn, "--tag-keys", "k"),
                 invalid),
            ]
        for arguments, expected in cli_cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.cli_refusal(*arguments), expected)

        raw_cases = [
            (self.delete_call("orders", SkipFinalSnapshot="True"),
             (400, "InvalidParameterValue", "Invalid value for parameter SkipFinalSnapshot: True")),
            (self.delete_call("orders", SkipFinalSnapshot="true", FinalDBSnapshotIdentifier=""),
             (400, "InvalidParameterCombination",
              "FinalDBSnapshotIdentifier cannot be specified when SkipFinalSnapshot is "
              "enabled.")),
            ({"Action": "CreateDBSubnetGroup", "DBSubnetGroupName": "fresh",
              "DBSubnetGroupDescription": "d"},
             (400, "DBSubnetGroupDoesNotCoverEnoughAZs", SUBNET_COVERAGE)),
        ]
        for params, expected in raw_cases:
            with self.subTest(params=params):
                self.assertEqual(refusal(self.query(params)), expected)
        self.assertEqual(error_of(lambda: self.rds().create_db_subnet_group(
            DBSubnetGroupName="fresh", DBSubnetGroupDescription="d", SubnetIds=[])),
            ("DBSubnetGroupDoesNotCoverEnoughAZs", SUBNET_COVERAGE, 400))

        self.assertEqual(self.database_calls(), calls)
        self.assertEqual(self.described(), instances)
        self.assertEqual(self.rds().describe_db_subnet_groups()["DBSubnetGroups"], groups)
        self.assertEqual(self.rds().describe_db_snapshots()["DBSnapshots"], [])

        # A deletion accepted, its work held: a second one is refused, with or without a new
        # snapshot, and records no snapshot; an identifier taken refuses another instance's.
        with self.engine_held():
            deleting = self.cli("delete-db-instance", "--db-instance-identifier", "orders",
                                "--final-db-snapshot-identifier", "Final-1")["DBInstance"]
            self.assertEqual(deleting["DBInstanceStatus"], "deleting")
            already = ("InvalidDBInstanceState", "Instance orders is already being deleted.")
            self.assertEqual(self.cli_refusal("delete-db-instance", "--db-instance-identifier",
                                              "orders", "--skip-final-snapshot"), already)
            self.assertEqual(self.cli_refusal("delete-db-instance", "--db-instance-identifier",
                                              instance_arn("Orders"),
                                              "--final-db-snapshot-identifier", "final-2"),
                             already)
            self.assertEqual(self.cli_refusal("delete-db-instance", "--db-instance-identifier",
                                              "spare", "--final-db-snapshot-identifier",
                                              "FINAL-1"),
                             ("DBSnapshotAlreadyExists",
                              "Cannot create the snapshot because a snapshot with the "
                              "identifier final-1 already exists."))
            self.assertEqual(self.status_of("spare"), "available")
            self.assertEqual([s["DBSnapshotIdentifier"] for s in
                              self.rds().describe_db_snapshots()["DBSnapshots"]], ["final-1"])
        self.wait_gone("orders")
        # The one deletion's work alone: its container went, its volume stays.
        [orders] = [i for i in instances if i["DBInstanceIdentifier"] == "orders"]
        container = "quoravin-rds-" + REGIONS[0] + "-orders"
        self.assertEqual(self.database_calls()[len(calls):], [["rm", "-f", container]])
        self.assertEqual(self.of_instance(orders["DBInstanceArn"])[0], [])
        self.assertEqual(len(self.of_instance(orders["DBInstanceArn"])[1]), 1)

    def test_tags_are_held_to_the_cloud_limits(self):
        # Keys of 1 to 128 characters outside "aws:" and "rds:", values of at most 256, both of
        # letters, digits, white space and "_.:/=+-@"; at most 50 on a resource, once merged.
        def numbered(count):
            return [{"Key": f"k{n:02}", "Value": "v"} for n in range(count)]

        def group_arn(name):
            return ARN_PREFIX + "subgrp:" + name

        cases = [
            ("50 tags", numbered(50), numbered(51), RDS_TOO_MANY_TAGS),
            ("128-character keys", [{"Key": "\u00e9" * 128, "Value": ""}],
             [{"Key": "\u00e9" * 129, "Value": ""}], RDS_BAD_KEY),
            ("non-empty keys", [{"Key": "k", "Value": ""}], [{"Key": "", "Value": "v"}],
             RDS_BAD_KEY),
            ("256-character values", [{"Key": "k", "Value": "\u00e9" * 256}],
             [{"Key": "k", "Value": "\u00e9" * 257}], RDS_BAD_VALUE),
            ("key characters", [{"Key": "\u00c5 1_.:/=+-@\u3000", "Value": "v"}],
             [{"Key": "a*b", "Value": "v"}], RDS_BAD_KEY),
            ("value characters", [{"Key": "k", "Value": "\u00c5 1_.:/=+-@"}],
             [{"Key": "k", "Value": "a#b"}], RDS_BAD_VALUE),
            ("reserved prefixes", [{"Key": "awsx:k", "Value": "v"}, {"Key": "rdsx", "Value": "v"}],
             [{"Key": "k", "Value": "v"}, {"Key": "rds:k", "Value": "v"}], RDS_BAD_KEY),
            ("the aws: prefix", [{"Key": "k", "Value": "v"}],
             [{"Key": "aws:k", "Value": "v"}], RDS_BAD_KEY),
        ]
        for n, (label, kept, past, refused) in enumerate(cases):
            with self.subTest(label):
                self.rds().create_db_subnet_group(
                    DBSubnetGroupName=f"kept{n}", DBSubnetGroupDescription="d",
                    SubnetIds=["subnet-1"], Tags=kept)
                listed = self.rds().list_tags_for_resource(ResourceName=group_arn(f"kept{n}"))
                self.assertEqual(listed["TagList"], kept)
                self.assertEqual(error_of(lambda: self.rds().create_db_subnet_group(
                    DBSubnetGroupName=f"refused{n}", DBSubnetGroupDescription="d",
                    SubnetIds=["subnet-1"], Tags=past)), refused)
                self.assertEqual(error_of(lambda: self.rds().add_tags_to_resource(
                    ResourceName=group_arn(f"kept{n}"), Tags=past)), refused)
                listed = self.rds().list_tags_for_resource(ResourceName=group_arn(f"kept{n}"))
                self.assertEqual(listed["TagList"], kept)
        names = [g["DBSubnetGroupName"]
                 for g in self.rds().describe_db_subnet_groups()["DBSubnetGroups"]]
        self.assertEqual([name for name in names if name.startswith("refused")], [])
        # Replacing a held key adds no tag, so a resource with 50 may still change them.
        self.rds().add_tags_to_resource(ResourceName=group_arn("kept0"),
                                        Tags=[{"Key": "k00", "Value": "new"}])
        listed = self.rds().list_tags_for_resource(ResourceName=group_arn("kept0"))["TagList"]
        self.assertEqual((len(listed), listed[-1]), (50, {"Key": "k00", "Value": "new"}))
        # An instance's tags are checked before anything is created or started.
        self.assertEqual(error_of(lambda: self.rds().create_db_instance(
            DBInstanceIdentifier="tagged", DBInstanceClass="db.t3.micro", Engine="postgres",
            MasterUsername="admin1", MasterUserPassword=PASSWORD, AllocatedStorage=20,
            Tags=[{"Key": "rds:k", "Value": "v"}])), RDS_BAD_KEY)
        self.assertEqual([argv for argv in self.database_calls()
                          if any(word.endswith("-tagged") for word in argv)], [])
        self.assertEqual(error_of(lambda: self.described(DBInstanceIdentifier="tagged"))[0],
                         "DBInstanceNotFound")

    def test_of_two_stops_at_once_one_is_accepted(self):
        self.create("racer")
        self.wait_available(["racer"], deadline=60)
        stop = {"Action": "StopDBInstance", "DBInstanceIdentifier": "racer"}
        start = threading.Barrier(2)
        replies = [None, None]

        def send(place):
            start.wait(timeout=30)
            replies[place] = self.query(stop)
        # Held, the first stop's work cannot end before the second is decided.
        with self.engine_held():
            senders = [threading.Thread(target=send, args=(place,)) for place in (0, 1)]
            for sender in senders:
                sender.start()
            for sender in senders:
                sender.join(timeout=60)
            self.assertEqual(self.status_of("racer"), "stopping")
        statuses = sorted(status for status, _ in replies)
        self.assertEqual(statuses, [200, 400], replies)
        [accepted] = [body for status, body in replies if status == 200]
        self.assertIn("<DBInstanceStatus>stopping</DBInstanceStatus>", accepted)
        [lost] = [reply for reply in replies if reply[0] == 400]
        self.assertEqual(refusal(lost),
                         (400, "InvalidDBInstanceState",
                          "Instance racer is not in available state; it is stopping."))
        self.wait_status("racer", "stopped", deadline=60)
        container = "quoravin-rds-" + REGIONS[0] + "-racer"
        stops = [argv for argv in self.database_calls() if argv == ["stop", container]]
        self.assertEqual(len(stops), 1)


class KilledWithAStoppedInstanceAndASnapshot(RdsCalls):
    """The test kills its server with a stopped instance and a final snapshot's volume: the next
    start removes them, and nothing of them is listed."""

    def tearDown(self):
        remove_labelled(self.docker, self.docker_env, self.server.data_dir)

    def test_a_killed_server_leaves_no_record_container_or_volume(self):
        self.server.start()
        self.create("resting")
        self.create("gone")
        self.wait_available(["resting", "gone"])
        self.cli("stop-db-instance", "--db-instance-identifier", "resting")
        self.wait_status("resting", "stopped")
        self.cli("delete-db-instance", "--db-instance-identifier", "gone",
                 "--final-db-snapshot-identifier", "final-1")
        self.wait_gone("gone")
        containers, volumes = self.labelled()
        self.assertEqual((len(containers), len(volumes)), (1, 2))

        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        poll(lambda: self.labelled() == ([], []), deadline=60)
        self.assertEqual(self.described(), [])
        self.assertEqual(self.rds().describe_db_snapshots()["DBSnapshots"], [])
        self.assertEqual(self.server.stop(), 0)


class RdsKilledStandinTest(StandinServer, KilledWithAStoppedInstanceAndASnapshot,
                           unittest.TestCase):
    started = False  # the test starts it


class RdsKilledEngineTest(EngineServer, KilledWithAStoppedInstanceAndASnapshot,
                          unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.stop()  # the test starts it


if __name__ == "__main__":
    unittest.main()
