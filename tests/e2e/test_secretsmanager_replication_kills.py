"""Secret replication under SIGKILL: writers of PutSecretValue on primaries with two replicas,
one behind a held partition, and a promotion whose detachment is pending, the server killed
while they write; the catalog loads again with its replica links whole, every acknowledged
version is there, and the held copies arrive after the restart."""

import secrets
import unittest

from harness import Server, kill_during_writes
from test_partitions import RootCalls
from test_secretsmanager_replication import OTHER, PRIMARY, REPLICA, statuses, wait_for


class KilledDuringReplication(RootCalls, unittest.TestCase):
    """SIGKILL under writers of PutSecretValue on primaries with two replicas, one behind a held
    partition, and a promotion whose detachment is pending: the catalog loads again, every
    acknowledged version is there, and the held copies arrive."""

    def test_the_catalog_loads_after_sigkill(self):
        self.server = Server().start()
        self.addCleanup(self.server.close)
        primary = self.server.client("secretsmanager", region=PRIMARY)
        regions = [{"Region": REPLICA}, {"Region": OTHER}]
        for writer in range(8):
            primary.create_secret(Name=f"k{writer}", SecretString="v", AddReplicaRegions=regions)
        primary.create_secret(Name="promoted", SecretString="v", AddReplicaRegions=regions)
        status, _, reply = self.call("POST", {"a": PRIMARY, "b": OTHER, "mode": "hold"})
        self.assertEqual(status, 201, reply)
        self.server.client("secretsmanager", region=OTHER).stop_replication_to_replica(
            SecretId="promoted")

        def write(client, name):
            secret = "k" + name[1:name.index("-")]
            value = secrets.token_hex(12)
            return secret, client.put_secret_value(SecretId=secret, SecretString=value)[
                "VersionId"], value

        acknowledged = kill_during_writes(self.server, "secretsmanager", write, writers=8,
                                          per_writer=90, kill_after=120)
        primary = self.server.client("secretsmanager", region=PRIMARY)
        other = self.server.client("secretsmanager", region=OTHER)
        for secret, version, value in acknowledged.values():
            self.assertEqual(primary.get_secret_value(SecretId=secret, VersionId=version)
                             ["SecretString"], value)
        self.assertEqual([s[0] for s in statuses(primary.describe_secret(SecretId="promoted"))],
                         [REPLICA])
        self.assertNotIn("PrimaryRegion", other.describe_secret(SecretId="promoted"))
        # Partitions live in memory: the held copies arrive after the restart.
        for writer in range(8):
            current = primary.get_secret_value(SecretId=f"k{writer}")["SecretString"]
            wait_for(lambda: all(s[1] == "InSync" for s in statuses(
                primary.describe_secret(SecretId=f"k{writer}"))), f"k{writer} in sync")
            self.assertEqual(other.get_secret_value(SecretId=f"k{writer}")["SecretString"],
                             current)


if __name__ == "__main__":
    unittest.main()
