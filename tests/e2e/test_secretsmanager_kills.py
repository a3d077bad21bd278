"""Secrets Manager under SIGKILL: eight writers of PutSecretValue, the server killed while they
write; after the restart every acknowledged version reads back its value, and the data
directory holds no value in the clear. The same with writers of TagResource and
PutResourcePolicy: every acknowledged tag is there after the restart and each secret holds its
last acknowledged policy or one written after it."""

import json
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


    def test_acknowledged_tags_and_policies_survive_sigkill(self):
        with Server() as server:
            client = server.client("secretsmanager")
            for writer in range(8):
                client.create_secret(Name=f"t{writer}", SecretString="x")
                client.create_secret(Name=f"p{writer}", SecretString="x")

            def write(secrets_client, name):
                writer, index = name[1:].split("-")
                if int(index) % 2 == 0:
                    secrets_client.tag_resource(SecretId="t" + writer,
                                                Tags=[{"Key": name, "Value": "v" + index}])
                    return "tag", "t" + writer, name
                # The statement's Sid is not examined: it names the write.
                secrets_client.put_resource_policy(
                    SecretId="p" + writer, ResourcePolicy=json.dumps({"Statement": {
                        "Sid": f"s{index}", "Effect": "Deny", "Principal": "*",
                        "Action": "secretsmanager:BatchGetSecretValue", "Resource": "*"}}))
                return "policy", "p" + writer, int(index)

            # At most 40 tags a secret: the limit is 50.
            acknowledged = kill_during_writes(server, "secretsmanager", write, writers=8,
                                              per_writer=80, kill_after=160)
            client = server.client("secretsmanager")
            tags, last_policy = {}, {}
            for kind, secret, what in acknowledged.values():
                if kind == "tag":
                    tags.setdefault(secret, set()).add(what)
                else:
                    last_policy[secret] = max(last_policy.get(secret, -1), what)
            self.assertTrue(tags and last_policy)
            for secret, keys in tags.items():
                stored = {tag["Key"] for tag in client.describe_secret(SecretId=secret)["Tags"]}
                self.assertLessEqual(keys, stored, secret)
            for secret, index in last_policy.items():
                text = client.get_resource_policy(SecretId=secret)["ResourcePolicy"]
                self.assertGreaterEqual(int(json.loads(text)["Statement"]["Sid"][1:]), index)
            # The catalog loads again from what the restart wrote.
            server.stop()
            server.start()
            self.assertEqual(len(client.list_secrets()["SecretList"]), 16)


if __name__ == "__main__":
    unittest.main()
