"""Secrets Manager under SIGKILL: eight writers of PutSecretValue, the server killed while they
write; after the restart every acknowledged version reads back its value, and the data
directory holds no value in the clear."""

import os
import secrets
import unittest

from harness import Server, kill_during_writes


class SecretsKillTest(unittest.TestCase):
    """SIGKILL under eight writers of PutSecretValue: every acknowledged version reads back its
    value after the restart, and the data directory holds no value in the clear."""

    def test_acknowledged_versions_survive_sigkill(self):
        with Server() as server:
            client = server.client("secretsmanager")
            for writer in range(8):
                client.create_secret(Name=f"k{writer}", SecretString="clear-" + secrets.token_hex(8))

            def write(secrets_client, name):
                secret = "k" + name[1:name.index("-")]
                value = "clear-" + secrets.token_hex(12)
                reply = secrets_client.put_secret_value(SecretId=secret, SecretString=value)
                return secret, reply["VersionId"], value

            # At most 99 puts a writer: a secret holds 100 versions younger than a day.
            acknowledged = kill_during_writes(server, "secretsmanager", write, writers=8,
                                              per_writer=90, kill_after=160)
            client = server.client("secretsmanager")
            for secret, version, value in acknowledged.values():
                self.assertEqual(client.get_secret_value(SecretId=secret, VersionId=version)
                                 ["SecretString"], value)
            server.stop()
            clear = [value.encode() for _, _, value in acknowledged.values()]
            clear += [b"clear-", b"SecretString", b"versions", b"AWSCURRENT"]
            for folder, _, files in os.walk(server.data_dir):
                for name in files:
                    with open(os.path.join(folder, name), "rb") as stored:
                        content = stored.read()
                    for text in clear:
                        self.assertNotIn(text, content, os.path.join(folder, name))


if __name__ == "__main__":
    unittest.main()
