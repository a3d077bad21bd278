"""A server whose ECR registry is run by the stand-in docker, one per test class: the registry's
program unpacked by scripts/registry-image, a state directory of its own for the stand-in, and
everything the stand-in started stopped when the class ends."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

from harness import REGIONS, Server, appended_lines, free_port

DOCKER_MANIFEST = "application/vnd.docker.distribution.manifest.v2+json"


def registry_credentials(ecr):
    """The header that logs in to the server's registry port: Basic credentials of a token
    from GetAuthorizationToken."""
    token = ecr.get_authorization_token()["authorizationData"][0]["authorizationToken"]
    return {"Authorization": "Basic " + token}


def put_manifest(ecr, port, repository, tag, layer=b"one layer"):
    """Pushes a config blob and one layer to the registry on `port` (each upload must be answered
    201) and puts the manifest that names them under `tag` through ECR's PutImage; gives the
    manifest's digest."""
    from test_registry_image import push_blob
    config = json.dumps({"architecture": "amd64", "os": "linux"}).encode()
    credentials = registry_credentials(ecr)
    pushed = [push_blob(port, f"us-east-1/{repository}", data, credentials)
              for data in (config, layer)]
    # A blob the registry did not take would show only as PutImage's missing layers.
    statuses = [status for status, _ in pushed]
    if statuses != [201, 201]:
        raise AssertionError(f"the blob uploads were answered {statuses}, not 201")
    manifest = json.dumps({
        "schemaVersion": 2, "mediaType": DOCKER_MANIFEST,
        "config": {"mediaType": "application/vnd.docker.container.image.v1+json",
                   "digest": pushed[0][1], "size": len(config)},
        "layers": [{"mediaType": "application/vnd.docker.image.rootfs.diff.tar.gzip",
                    "digest": pushed[1][1], "size": len(layer)}]})
    return ecr.put_image(repositoryName=repository, imageManifest=manifest,
                         imageTag=tag)["image"]["imageId"]["imageDigest"]


class StandinRegistryServer:
    """Mix into a unittest.TestCase: `server`, the registry's `port`, the stand-in's `state`."""

    @classmethod
    def setUpClass(cls):
        from test_registry_image import STANDIN, IMAGE, script
        unpacked = script("--docker", "/nonexistent/docker")
        assert unpacked.returncode == 0, unpacked.stderr
        cls.state = tempfile.mkdtemp(prefix="docker-standin-")
        cls.env = dict(os.environ, DOCKER_STANDIN_STATE=cls.state)
        cls.port = free_port()
        cls.server = Server(config={"docker_binary": STANDIN,
                                    "ecr": {"registry_image": IMAGE, "registry_port": cls.port}},
                            env={"DOCKER_STANDIN_STATE": cls.state})
        cls.server.start()
        cls.cleanups = [lambda: shutil.rmtree(cls.state, True),
                        lambda: subprocess.run([sys.executable, STANDIN, "prune"], env=cls.env,
                                               timeout=60),
                        cls.server.close]

    @classmethod
    def tearDownClass(cls):
        for cleanup in reversed(cls.cleanups):
            cleanup()

    def docker_calls(self):
        calls = appended_lines.json_lines(os.path.join(self.state, "calls.jsonl"))
        return [call["argv"] for call in calls]

    def cli(self, *arguments, region=REGIONS[0]):
        from iam_cli import aws_cli
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "--region", region, "ecr", *arguments)
