"""Secret replication to other regions as the AWS CLI and boto3 use it: a secret created with a
replica region, read there, kept in step with its primary, replicated further, removed, promoted;
region partitions that hold or drop the copies and the heal (also across a restart) that brings
them back in step; the refusals of bad replication requests with nothing changed
(test_secretsmanager_replication_kills.py holds the SIGKILL test)."""

import shutil
import time
import unittest

from harness import Server, ServerTestCase
from iam_cli import CliError, aws_cli
from test_logs_groups import error_of
from test_partitions import RootCalls

PRIMARY, REPLICA, OTHER = "us-east-1", "eu-west-1", "us-west-2"
COMMITTED = {"Region": REPLICA, "Status": "InSync",
             "StatusMessage": "Local regional replica committed"}


def statuses(reply):
    """(Region, Status, StatusMessage) of each ReplicationStatus entry."""
    return [(s["Region"], s["Status"], s["StatusMessage"]) for s in reply.get("ReplicationStatus", [])]


def wait_for(check, what, deadline=30):
    """Polls `check` until it answers true; fails naming `what` after `deadline` seconds."""
    end = time.monotonic() + deadline
    while True:
        answer = check()
        if answer:
            return answer
        if time.monotonic() > end:
            raise AssertionError(f"{what} did not happen within {deadline} s")
        time.sleep(0.1)


class ReplicationCli(unittest.TestCase):
    """A replicated secret's life through the AWS CLI."""

    def setUp(self):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        self.server = Server().start()
        self.addCleanup(self.server.close)

    def aws(self, *arguments, region=PRIMARY):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "--region", region, "secretsmanager", *arguments, cwd=self.server.root)

    def refused(self, *arguments, region=PRIMARY):
        with self.assertRaises(CliError) as caught:
            self.aws(*arguments, region=region)
        return caught.exception.stderr

    def test_replica_life(self):
        created = self.aws("create-secret", "--name", "r", "--secret-string", "x",
                           "--add-replica-regions", f"Region={REPLICA}")
        self.assertEqual(statuses(created), [tuple(COMMITTED.values())])
        read = self.aws("get-secret-value", "--secret-id", "r", region=REPLICA)
        self.assertEqual(read["SecretString"], "x")
        self.assertEqual(read["ARN"], created["ARN"].replace(f":{PRIMARY}:", f":{REPLICA}:"))
        self.assertNotEqual(read["ARN"], created["ARN"])

        self.aws("put-secret-value", "--secret-id", "r", "--secret-string", "y")
        self.assertEqual(self.aws("get-secret-value", "--secret-id", "r",
                                  region=REPLICA)["SecretString"], "y")
        self.assertIn("Replica secrets are read-only; stop replication first",
                      self.refused("put-secret-value", "--secret-id", "r", "--secret-string", "z",
                                   region=REPLICA))

        added = self.aws("replicate-secret-to-regions", "--secret-id", "r",
                         "--add-replica-regions", f"Region={OTHER}")
        self.assertEqual([s[:2] for s in statuses(added)],
                         [(REPLICA, "InSync"), (OTHER, "InSync")])
        self.assertEqual(self.aws("get-secret-value", "--secret-id", "r",
                                  region=OTHER)["SecretString"], "y")
        removed = self.aws("remove-regions-from-replication", "--secret-id", "r",
                           "--remove-replica-regions", OTHER)
        self.assertEqual([s[0] for s in statuses(removed)], [REPLICA])
        self.assertIn("ResourceNotFoundException",
                      self.refused("describe-secret", "--secret-id", "r", region=OTHER))

        self.assertIn("Remove replicas before deleting a primary secret",
                      self.refused("delete-secret", "--secret-id", "r"))

        self.aws("stop-replication-to-replica", "--secret-id", "r", region=REPLICA)
        self.aws("put-secret-value", "--secret-id", "r", "--secret-string", "own",
                 region=REPLICA)
        self.assertNotIn("ReplicationStatus", self.aws("describe-secret", "--secret-id", "r"))
        self.assertNotIn("PrimaryRegion",
                         self.aws("describe-secret", "--secret-id", "r", region=REPLICA))
        self.assertEqual(self.aws("get-secret-value", "--secret-id", "r")["SecretString"], "y")
        self.aws("delete-secret", "--secret-id", "r", "--force-delete-without-recovery")


class Partitions(RootCalls, ServerTestCase):
    """Partitions between the primary's region and the replica's, through the partition route."""

    def setUp(self):
        self.primary = self.server.client("secretsmanager", region=PRIMARY)
        self.replica = self.server.client("secretsmanager", region=REPLICA)
        self.addCleanup(self.heal)

    def partition(self, mode):
        status, _, reply = self.call("POST", {"a": PRIMARY, "b": REPLICA, "mode": mode})
        self.assertIn(status, (200, 201), reply)

    def heal(self):
        self.call("DELETE", query={"a": PRIMARY, "b": REPLICA})

    def replicated(self, name, value):
        reply = self.primary.create_secret(Name=name, SecretString=value,
                                           AddReplicaRegions=[{"Region": REPLICA}])
        self.assertEqual(statuses(reply), [tuple(COMMITTED.values())])

    def status(self, name):
        return statuses(self.primary.describe_secret(SecretId=name))[0][1:]

    def replica_value(self, name):
        return self.replica.get_secret_value(SecretId=name)["SecretString"]

    def test_held_copies_arrive_at_the_heal_newest_last(self):
        self.replicated("held", "v1")
        self.partition("hold")
        self.primary.put_secret_value(SecretId="held", SecretString="v2")
        self.primary.put_secret_value(SecretId="held", SecretString="v3")
        self.assertEqual(self.status("held"),
                         ("InProgress", "Region partition holds replication"))
        self.assertEqual(self.replica_value("held"), "v1")
        self.heal()
        wait_for(lambda: self.status("held")[0] == "InSync", "the heal's InSync")
        self.assertEqual(self.replica_value("held"), "v3")

    def test_a_secret_created_under_a_hold_has_no_replica_value_until_the_heal(self):
        self.partition("hold")
        reply = self.primary.create_secret(Name="late", SecretString="v",
                                           AddReplicaRegions=[{"Region": REPLICA}])
        self.assertEqual(statuses(reply),
                         [(REPLICA, "InProgress", "Region partition holds replication")])
        self.assertEqual(self.replica.describe_secret(SecretId="late")["PrimaryRegion"], PRIMARY)
        self.assertEqual(error_of(self.replica.get_secret_value, SecretId="late"),
                         ("ResourceNotFoundException", "Secret or version was not found"))
        self.heal()
        wait_for(lambda: self.status("late")[0] == "InSync", "the heal's InSync")
        self.assertEqual(self.replica_value("late"), "v")

    def test_a_dropped_copy_fails_until_the_next_change(self):
        self.replicated("dropped", "v1")
        self.partition("drop")
        self.primary.put_secret_value(SecretId="dropped", SecretString="v2")
        self.assertEqual(self.status("dropped"),
                         ("Failed", "Region partition dropped replication"))
        self.assertEqual(self.replica_value("dropped"), "v1")
        self.heal()
        self.primary.put_secret_value(SecretId="dropped", SecretString="v3")
        self.assertEqual(self.status("dropped"), ("InSync", "Local regional replica committed"))
        self.assertEqual(self.replica_value("dropped"), "v3")

    def test_a_promotion_under_a_hold_detaches_at_the_heal(self):
        self.replicated("promoted", "v1")
        self.partition("hold")
        self.replica.stop_replication_to_replica(SecretId="promoted")
        self.replica.put_secret_value(SecretId="promoted", SecretString="mine")
        self.assertEqual(self.status("promoted")[0], "InSync")
        self.primary.put_secret_value(SecretId="promoted", SecretString="theirs")
        self.assertEqual(self.replica_value("promoted"), "mine")
        self.heal()
        wait_for(lambda: "ReplicationStatus" not in self.primary.describe_secret(
            SecretId="promoted"), "the detachment")
        self.assertEqual(self.replica_value("promoted"), "mine")


class HeldAcrossRestart(RootCalls, unittest.TestCase):
    def test_held_copies_arrive_after_a_restart(self):
        self.server = Server().start()
        self.addCleanup(self.server.close)
        primary = self.server.client("secretsmanager", region=PRIMARY)
        primary.create_secret(Name="kept", SecretString="v1",
                              AddReplicaRegions=[{"Region": REPLICA}])
        status, _, reply = self.call("POST", {"a": PRIMARY, "b": REPLICA, "mode": "hold"})
        self.assertEqual(status, 201, reply)
        primary.put_secret_value(SecretId="kept", SecretString="v2")
        self.assertEqual(self.server.stop(), 0)
        self.server.start()
        primary = self.server.client("secretsmanager", region=PRIMARY)
        replica = self.server.client("secretsmanager", region=REPLICA)
        wait_for(lambda: statuses(primary.describe_secret(SecretId="kept"))[0][1] == "InSync",
                 "InSync after the restart")
        self.assertEqual(replica.get_secret_value(SecretId="kept")["SecretString"], "v2")


class BadInput(ServerTestCase):
    """Refused replication requests change nothing."""

    def test_refusals(self):
        primary = self.server.client("secretsmanager", region=PRIMARY)
        replica = self.server.client("secretsmanager", region=REPLICA)
        other = self.server.client("secretsmanager", region=OTHER)
        primary.create_secret(Name="p", SecretString="v", AddReplicaRegions=[{"Region": REPLICA}])
        other.create_secret(Name="p", SecretString="there")
        before = primary.describe_secret(SecretId="p")
        eleven = [{"Region": f"ap-south-{n}"} for n in range(1, 12)]
        replicate = primary.replicate_secret_to_regions
        invalid = ("InvalidParameterException", "Invalid or duplicate replica region")
        cases = [
            ("eleven regions", replicate, dict(SecretId="p", AddReplicaRegions=eleven),
             ("InvalidParameterException", "Specify 1 to 10 replica regions")),
            ("own region", replicate, dict(SecretId="p", AddReplicaRegions=[{"Region": PRIMARY}]),
             invalid),
            ("no hyphens", replicate,
             dict(SecretId="p", AddReplicaRegions=[{"Region": "useast1"}]), invalid),
            ("twice", replicate,
             dict(SecretId="p", AddReplicaRegions=[{"Region": "ap-south-1"}] * 2), invalid),
            ("a KMS key", replicate,
             dict(SecretId="p", AddReplicaRegions=[{"Region": OTHER, "KmsKeyId": "k"}]),
             ("UnsupportedOperation", "Custom KMS keys are not supported")),
            ("a same-named primary", replicate,
             dict(SecretId="p", AddReplicaRegions=[{"Region": OTHER}]),
             ("ResourceExistsException", "A secret already exists in the replica region")),
            ("replicating a replica", replica.replicate_secret_to_regions,
             dict(SecretId="p", AddReplicaRegions=[{"Region": OTHER}]),
             ("InvalidRequestException", "A replica cannot replicate to other regions")),
            ("removing an unlisted region", primary.remove_regions_from_replication,
             dict(SecretId="p", RemoveReplicaRegions=[OTHER, REPLICA]),
             ("InvalidParameterException", "Region is not a replica")),
            ("force without regions", primary.create_secret,
             dict(Name="q", SecretString="v", ForceOverwriteReplicaSecret=True),
             ("InvalidParameterException",
              "ForceOverwriteReplicaSecret requires AddReplicaRegions")),
            ("a creation whose replication fails", primary.create_secret,
             dict(Name="q", SecretString="v", AddReplicaRegions=eleven),
             ("InvalidParameterException", "Specify 1 to 10 replica regions")),
        ]
        for name, call, arguments, expected in cases:
            with self.subTest(name):
                self.assertEqual(error_of(call, **arguments), expected)
        after = primary.describe_secret(SecretId="p")
        self.assertEqual(statuses(after), statuses(before))
        self.assertEqual(other.get_secret_value(SecretId="p")["SecretString"], "there")
        self.assertEqual(error_of(primary.describe_secret, SecretId="q")[0],
                         "ResourceNotFoundException")
        # Replicating again to a listed region keeps one entry.
        again = replicate(SecretId="p", AddReplicaRegions=[{"Region": REPLICA}])
        self.assertEqual(statuses(again), statuses(before))

        # With ForceOverwriteReplicaSecret the primary there, which has no replicas, is replaced.
        forced = replicate(SecretId="p", AddReplicaRegions=[{"Region": OTHER}],
                           ForceOverwriteReplicaSecret=True)
        self.assertEqual([s[:2] for s in statuses(forced)],
                         [(REPLICA, "InSync"), (OTHER, "InSync")])
        self.assertEqual(other.get_secret_value(SecretId="p")["SecretString"], "v")


if __name__ == "__main__":
    unittest.main()
