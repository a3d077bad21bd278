"""The registry image (scripts/registry-image) and the stand-in docker that runs it: Debian's
docker-registry unpacked under the build directory, answering the registry API where
REGISTRY_HTTP_ADDR says and keeping its data in the container's volume."""

import hashlib
import http.client
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

from harness import (BUILD_DIR, REGIONS, SOURCE_DIR, Server, appended_lines, free_port, poll,
                     registry_container, require_engine)

SCRIPT = os.path.join(SOURCE_DIR, "scripts", "registry-image")
STANDIN = os.path.abspath(os.path.join(SOURCE_DIR, "tests", "standins", "docker.py"))
IMAGE = "quoravin/registry:2.8"
FOLDER = os.path.join(os.path.abspath(BUILD_DIR), "registry-image")
PROGRAM = os.path.join(FOLDER, "root", "usr", "bin", "docker-registry")


def script(*arguments):
    return subprocess.run([sys.executable, SCRIPT, *arguments], capture_output=True, text=True,
                          timeout=600, env=dict(os.environ, QUORAVIN_BUILD_DIR=os.path.abspath(BUILD_DIR)))


def request(port, method, target, body=None, headers=None):
    """(status, headers, body) of one request to the registry on 127.0.0.1:port, or None when
    nothing answers there."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request(method, target, body=body, headers=headers or {})
        reply = connection.getresponse()
        return reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read()
    except OSError:
        return None
    finally:
        connection.close()


def push_blob(port, repository, data, headers=None):
    """Uploads `data` as a blob (an upload opened by POST, closed by PUT with its digest), with
    `headers` (the credentials of the server's registry port) on each request; returns (the
    PUT's status, the digest)."""
    digest = "sha256:" + hashlib.sha256(data).hexdigest()
    opened = request(port, "POST", f"/v2/{repository}/blobs/uploads/", headers=headers)
    if opened is None or opened[0] != 202:
        raise AssertionError(f"no upload was opened: {opened}")
    location = urllib.parse.urlsplit(opened[1]["location"])
    target = f"{location.path}?{location.query}&digest={urllib.parse.quote(digest)}"
    return request(port, "PUT", target, data, headers=headers)[0], digest


def version_check(port):
    """The answer to GET /v2/ once the registry gives one."""
    return poll(lambda: request(port, "GET", "/v2/"), deadline=30)


def env_file(folder, port):
    path = os.path.join(folder, "registry.env")
    with open(path, "w") as out:
        out.write(f"REGISTRY_HTTP_ADDR=127.0.0.1:{port}\n")
    return path


class StandinRegistryTest(unittest.TestCase):
    """Without an engine the script only unpacks; the stand-in runs what it unpacked."""

    @classmethod
    def setUpClass(cls):
        cls.first = script("--docker", "/nonexistent/docker")

    def setUp(self):
        self.assertEqual(0, self.first.returncode, self.first.stderr)
        self.state = tempfile.mkdtemp(prefix="docker-standin-")
        self.addCleanup(shutil.rmtree, self.state, True)
        # Named as the harness names it to its servers' stand-in docker.
        self.env = dict(os.environ, DOCKER_STANDIN_STATE=self.state, DOCKER_STANDIN_REGISTRY=FOLDER)

    def docker(self, *arguments, env=None, stdin=None):
        return subprocess.run([sys.executable, STANDIN, *arguments], capture_output=True, text=True,
                              timeout=60, env=env or self.env, input=stdin)

    def test_without_an_engine_it_unpacks_once_and_says_so(self):
        self.assertIn("no container engine answers", self.first.stdout)
        self.assertEqual("", self.first.stderr)
        before = os.stat(PROGRAM)
        second = script("--docker", "/nonexistent/docker")
        self.assertEqual(0, second.returncode, second.stderr)
        after = os.stat(PROGRAM)
        # Not unpacked again: a registry running from there keeps its program.
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))
        with open(os.path.join(FOLDER, "config.yml")) as config:
            text = config.read()
        self.assertIn("rootdirectory: /var/lib/registry", text)
        self.assertNotIn("auth", text)

    def test_registry_answers_and_keeps_blobs_in_its_volume(self):
        port = free_port()
        self.addCleanup(self.docker, "prune")
        self.assertEqual(0, self.docker("volume", "create", "quoravin-ecr-registry-data").returncode)
        # As the server's docker adapter runs it: the environment as an env file on stdin.
        started = self.docker("run", "-d", "--pull", "never", "--name", "quoravin-ecr-registry",
                              "--env-file", "/dev/stdin", "--network", "host",
                              "-v", "quoravin-ecr-registry-data:/var/lib/registry",
                              "--label", "quoravin.service=ecr", IMAGE,
                              stdin=f"REGISTRY_HTTP_ADDR=127.0.0.1:{port}\n")
        self.assertEqual(0, started.returncode, started.stderr)
        status, headers, body = version_check(port)
        self.assertEqual((200, b"{}"), (status, body))
        self.assertEqual("registry/2.0", headers.get("docker-distribution-api-version"))
        self.assertIn('"Running": true', self.docker("inspect", "quoravin-ecr-registry").stdout)

        layer = secrets.token_bytes(64)
        status, digest = push_blob(port, "us-east-1/team/app", layer)
        self.assertEqual(201, status)
        blob = f"/v2/us-east-1/team/app/blobs/{digest}"
        stored = os.path.join(self.state, "volumes", "quoravin-ecr-registry-data", "docker", "registry",
                              "v2", "blobs", "sha256", digest[7:9], digest[7:], "data")
        with open(stored, "rb") as data:
            self.assertEqual(layer, data.read())

        self.assertEqual(0, self.docker("stop", "quoravin-ecr-registry").returncode)
        poll(lambda: request(port, "GET", "/v2/") is None, deadline=10)
        self.assertIn('"Running": false', self.docker("inspect", "quoravin-ecr-registry").stdout)
        self.assertEqual(0, self.docker("start", "quoravin-ecr-registry").returncode)
        self.assertEqual(200, version_check(port)[0])
        self.assertEqual((200, layer), request(port, "GET", blob)[::2])
        # Deletion is enabled by the image's own configuration, not only by the environment.
        self.assertEqual(202, request(port, "DELETE", blob)[0])
        self.assertEqual(404, request(port, "GET", blob)[0])

    def test_run_without_the_unpacked_registry_cannot_find_the_image(self):
        empty = tempfile.mkdtemp(prefix="no-build-")
        self.addCleanup(shutil.rmtree, empty, True)
        for env in ({"DOCKER_STANDIN_REGISTRY": empty}, {"QUORAVIN_BUILD_DIR": empty}):
            named = {k: v for k, v in self.env.items() if k != "DOCKER_STANDIN_REGISTRY"}
            refused = self.docker("run", "-d", "--name", "quoravin-ecr-registry", IMAGE, env=dict(named, **env))
            self.assertEqual(125, refused.returncode, env)
            self.assertIn(f"Unable to find image '{IMAGE}' locally", refused.stderr)
            self.assertIn("scripts/registry-image", refused.stderr)


class StandinServerTest(unittest.TestCase):
    """The server's ECR through boto3 on the stand-in docker: the first repository starts the
    registry, which then answers on the configured port."""

    def test_create_repository_runs_the_registry_on_its_port(self):
        result = script("--docker", "/nonexistent/docker")
        self.assertEqual(0, result.returncode, result.stderr)
        state = tempfile.mkdtemp(prefix="docker-standin-")
        self.addCleanup(shutil.rmtree, state, True)
        env = dict(os.environ, DOCKER_STANDIN_STATE=state)
        self.addCleanup(subprocess.run, [sys.executable, STANDIN, "prune"], env=env, timeout=60)
        port = free_port()
        server = Server(config={"docker_binary": STANDIN,
                                "ecr": {"registry_image": IMAGE, "registry_port": port}},
                        env={"DOCKER_STANDIN_STATE": state})
        self.addCleanup(server.close)
        server.start()
        ecr = server.client("ecr")

        created = ecr.create_repository(repositoryName="team/app")["repository"]
        self.assertEqual(f"localhost:{port}/{REGIONS[0]}/team/app", created["repositoryUri"])
        from ecr_standin import registry_credentials
        status, _, body = request(port, "GET", "/v2/", headers=registry_credentials(ecr))
        self.assertEqual((200, b"{}"), (status, body))
        volume = registry_container(server.data_dir) + "-data"
        self.assertTrue(os.path.isdir(os.path.join(state, "volumes", volume)))
        # A second repository finds the registry running: one container, run once.
        ecr.create_repository(repositoryName="team/web")
        calls = appended_lines.json_lines(os.path.join(state, "calls.jsonl"))
        runs = [call for call in calls if call["argv"][:1] == ["run"]]
        self.assertEqual(1, len(runs))
        names = sorted(r["repositoryName"] for r in ecr.describe_repositories()["repositories"])
        self.assertEqual(["team/app", "team/web"], names)
        ecr.delete_repository(repositoryName="team/app")
        self.assertEqual(["team/web"], [r["repositoryName"] for r in ecr.describe_repositories()["repositories"]])


class RealEngineRegistryTest(unittest.TestCase):
    """scripts/registry-image against a real container engine; skipped where none answers."""

    def test_image_builds_once_and_serves_the_registry_api(self):
        require_engine(self)
        first = script()
        self.assertEqual(0, first.returncode, first.stderr)
        self.assertRegex(first.stdout, rf"^{IMAGE}: (built|unchanged) \(")
        image_id = subprocess.run(["docker", "image", "inspect", "--format", "{{.Id}}", IMAGE],
                                  capture_output=True, text=True, timeout=60).stdout
        second = script()
        self.assertEqual(0, second.returncode, second.stderr)
        self.assertRegex(second.stdout, rf"^{IMAGE}: unchanged \([0-9a-f]{{12}}\)\n$")
        self.assertEqual(image_id, subprocess.run(["docker", "image", "inspect", "--format", "{{.Id}}", IMAGE],
                                                  capture_output=True, text=True, timeout=60).stdout)

        folder = tempfile.mkdtemp(prefix="registry-image-")
        self.addCleanup(shutil.rmtree, folder, True)
        port, name = free_port(), "quoravin-test-registry-" + secrets.token_hex(4)
        self.addCleanup(subprocess.run, ["docker", "volume", "rm", "-f", name], capture_output=True, timeout=60)
        self.addCleanup(subprocess.run, ["docker", "rm", "-f", name], capture_output=True, timeout=60)
        started = subprocess.run(["docker", "run", "-d", "--pull", "never", "--name", name,
                                  "--env-file", env_file(folder, port), "--network", "host",
                                  "-v", f"{name}:/var/lib/registry", IMAGE],
                                 capture_output=True, text=True, timeout=120)
        self.assertEqual(0, started.returncode, started.stderr)
        status, headers, body = version_check(port)
        self.assertEqual((200, b"{}"), (status, body))
        self.assertEqual("registry/2.0", headers.get("docker-distribution-api-version"))


if __name__ == "__main__":
    unittest.main()
