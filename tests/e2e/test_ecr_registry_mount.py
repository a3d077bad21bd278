"""Cross-repository mounts through the ECR registry's public port, on the real engine's registry
container: a mount's source is decided as the registry reads it. Bob may push to his repository
only, and read one shared repository besides: however he names another source (an encoded
parameter name, a form body), the registry never links its layer into his repository."""
import json
import subprocess
import unittest

from ecr_standin import registry_credentials
from harness import ACCOUNT_ID, Server, plant, registry_container, require_engine, session
from test_authorization import iam_settings
from test_registry_image import IMAGE, push_blob, request, script

ARN = f"arn:aws:ecr:us-east-1:{ACCOUNT_ID}:repository/"
PUSH = ["ecr:BatchCheckLayerAvailability", "ecr:InitiateLayerUpload", "ecr:UploadLayerPart",
        "ecr:CompleteLayerUpload", "ecr:PutImage", "ecr:BatchGetImage",
        "ecr:GetDownloadUrlForLayer"]
BOB = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": "ecr:GetAuthorizationToken", "Resource": "*"},
    {"Effect": "Allow", "Action": PUSH, "Resource": ARN + "mine"},
    {"Effect": "Allow", "Action": "ecr:GetDownloadUrlForLayer", "Resource": ARN + "shared"}]})


class RegistryMountTest(unittest.TestCase):
    def setUp(self):
        require_engine(self)
        built = script()
        self.assertEqual(built.returncode, 0, built.stderr)
        require_engine(self, IMAGE)
        self.server = Server(config={"iam": iam_settings("all"), "ecr": {"registry_image": IMAGE}})
        container = registry_container(self.server.data_dir)
        for argv in (["volume", "rm", "-f", container + "-data"], ["rm", "-f", container]):
            self.addCleanup(subprocess.run, ["docker", *argv], capture_output=True, timeout=60)
        self.addCleanup(self.server.close)
        self.server.start().stop()  # makes the data directory and its master key
        bob = plant("user", self.server.data_dir, "bob")
        self.server.start()
        self.port = self.server.registry_port
        ecr = self.server.client("ecr")
        for name in ("mine", "secret", "shared"):
            ecr.create_repository(repositoryName=name)
        self.root = registry_credentials(ecr)
        self.server.client("iam").put_user_policy(UserName="bob", PolicyName="push",
                                                  PolicyDocument=BOB)
        self.bob = registry_credentials(session().client(
            "ecr", region_name="us-east-1", endpoint_url=self.server.endpoint,
            aws_access_key_id=bob["key"], aws_secret_access_key=bob["secret"]))

    def root_layer(self, repository, data):
        """The digest of `data`, pushed by the root into `repository`."""
        pushed, digest = push_blob(self.port, f"us-east-1/{repository}", data, self.root)
        self.assertEqual(pushed, 201)
        return digest

    def mine_has(self, layer):
        reply = request(self.port, "GET", f"/v2/us-east-1/mine/blobs/{layer}", headers=self.bob)
        self.assertIn(reply[0], (200, 404), reply)
        return reply[0] == 200

    def test_a_mount_reads_only_a_source_the_caller_may_read(self):
        start = "/v2/us-east-1/mine/blobs/uploads/"
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        for name, query, body, headers, status in (
                ("plain", "mount={}&from=us-east-1/secret", None, {}, 403),
                ("encoded name", "mount={}&%66rom=us-east-1/secret", None, {}, 403),
                ("form body", "", "mount={}&from=us-east-1%2Fsecret", form, 405),
                ("form body beside a source he may read", "from=us-east-1/shared",
                 "mount={}&from=us-east-1/secret", form, 405)):
            with self.subTest(name):
                # A layer of its own for each form, that the registry could link.
                layer = self.root_layer("secret", f"the root's layer for: {name}".encode())
                target = start + ("?" + query.format(layer) if query else "")
                reply = request(self.port, "POST", target, body and body.format(layer),
                                headers=dict(self.bob, **headers))
                self.assertFalse(self.mine_has(layer), reply)
                self.assertEqual(reply[0], status, reply)
        # A source Bob may read is mounted, its parameter named in any form the registry reads.
        shared = self.root_layer("shared", b"a layer Bob may read")
        self.assertFalse(self.mine_has(shared))
        mounted = request(self.port, "POST", f"{start}?mount={shared}&%66rom=us-east-1%2Fshared",
                          headers=self.bob)
        self.assertEqual(mounted[0], 201, mounted)
        self.assertEqual(mounted[1]["docker-content-digest"], shared)
        self.assertTrue(self.mine_has(shared))

if __name__ == "__main__":
    unittest.main()
