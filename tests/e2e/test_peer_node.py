"""S3 and DynamoDB end to end through the JavaScript clients other teams use: the AWS SDK for
JavaScript v3 (client-s3 with lib-storage's multipart Upload, client-dynamodb with lib-dynamodb's
document client) and dynamoose. Each client runs as a node script of tests/e2e/node that checks
every step itself and prints what it saw; boto3 then looks at what the script left behind.

The node packages are those of tests/e2e/node/package-lock.json, installed by scripts/bootstrap
(`npm ci`) when node_modules is missing or older than the lock file.
"""

import json
import os
import shutil
import subprocess
import unittest

from harness import HERE, ServerTestCase

NODE_DIR = os.path.join(HERE, "node")
REGION = "eu-west-1"


def node_packages_missing():
    """Why the node packages cannot be used as installed, or None when they can."""
    if shutil.which("node") is None:
        return "no node on PATH"
    installed = os.path.join(NODE_DIR, "node_modules", ".package-lock.json")
    lock = os.path.join(NODE_DIR, "package-lock.json")
    if not os.path.exists(installed):
        return f"{NODE_DIR}/node_modules is not installed"
    if os.path.getmtime(installed) < os.path.getmtime(lock):
        return f"{NODE_DIR}/node_modules is older than its package-lock.json"
    return None


class NodeClientsTest(ServerTestCase):

    @classmethod
    def setUpClass(cls):
        missing = node_packages_missing()
        if missing:
            raise AssertionError(f"{missing}: scripts/bootstrap installs the node packages")
        super().setUpClass()

    def node(self, script, *arguments):
        """What `script` printed as its last line (JSON), once it exited 0."""
        env = {name: value for name, value in os.environ.items()
               if not name.startswith("AWS_")}
        env.update({
            "QUORAVIN_ENDPOINT": self.server.endpoint,
            "AWS_REGION": REGION,
            "AWS_ACCESS_KEY_ID": self.server.access_key,
            "AWS_SECRET_ACCESS_KEY": self.server.secret_key,
            "AWS_CONFIG_FILE": os.devnull,
            "AWS_SHARED_CREDENTIALS_FILE": os.devnull,
        })
        done = subprocess.run(["node", script, *arguments], cwd=NODE_DIR, env=env,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0,
                         f"{script} failed:\n{done.stderr}\nserver:\n{self.server.output()[-4000:]}")
        return json.loads(done.stdout.strip().splitlines()[-1])

    def test_s3_objects_listing_multipart_and_deletes(self):
        seen = self.node("s3_client.mjs", "peer-js-objects")
        self.assertEqual(seen["pages"], [["list/item-00", "list/item-01", "list/item-02"],
                                         ["list/item-03", "list/item-04", "list/item-05"],
                                         ["list/item-06", "list/item-07"]])
        self.assertEqual(seen["multipart"]["parts"], [1, 2, 3])
        self.assertEqual(seen["multipart"]["length"], 12 * 1024 * 1024 + 1234)
        self.assertEqual(seen["deleted"], 12)
        s3 = self.server.client("s3", region=REGION)
        names = [bucket["Name"] for bucket in s3.list_buckets()["Buckets"]]
        self.assertNotIn("peer-js-objects", names)

    def test_dynamodb_document_client(self):
        seen = self.node("dynamodb_client.mjs", "peer-js-items")
        self.assertEqual(seen["refused"], "ConditionalCheckFailedException")
        self.assertEqual(seen["query"], {"key": 3, "index": 2})
        self.assertEqual(seen["scan"], {"items": 29, "pages": 5})
        dynamodb = self.server.client("dynamodb", region=REGION)
        self.assertNotIn("peer-js-items", dynamodb.list_tables()["TableNames"])

    def test_dynamoose_model(self):
        seen = self.node("dynamoose_model.mjs", "peer-dynamoose-cats")
        self.assertEqual(seen["refused"], ["ConditionalCheckFailedException"] * 2)
        self.assertEqual(seen["query"], {"key": 1, "index": 2})
        dynamodb = self.server.client("dynamodb", region=REGION)
        self.assertNotIn("peer-dynamoose-cats", dynamodb.list_tables()["TableNames"])


if __name__ == "__main__":
    unittest.main()
