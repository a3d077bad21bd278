"""ECR's control plane through boto3 and the AWS CLI: the refusals of the repository, policy and
tag operations, the start refused for a registry port of 0, and
repositories with their settings, policies and tags on the stand-in docker, whose first
CreateRepository starts the registry once."""
import json
import os
import subprocess
import unittest

from ecr_standin import StandinRegistryServer
from harness import ACCOUNT_ID, REGIONS, Server, ServerTestCase, error_of, free_port


def not_found(name):
    return ("RepositoryNotFoundException",
            f"The repository with name '{name}' does not exist in the registry with id "
            f"'{ACCOUNT_ID}'", 400)


def invalid(member, constraint):
    return ("InvalidParameterException",
            f"Invalid parameter at '{member}' failed to satisfy constraint: '{constraint}'", 400)


class EcrRefusals(ServerTestCase):
    def setUp(self):
        self.ecr = self.server.client("ecr")

    def test_an_empty_catalog_lists_nothing_and_pages_nothing(self):
        reply = self.ecr.describe_repositories(maxResults=1)
        self.assertEqual(reply["repositories"], [])
        self.assertNotIn("nextToken", reply)

    def test_refusals_name_the_member_or_the_repository(self):
        arn = f"arn:aws:ecr:{REGIONS[0]}:{ACCOUNT_ID}:repository/"
        # The SDK sends no lifecycle policy shorter than 100 characters.
        without_rules = '{"description": "' + "x" * 100 + '"}'
        cases = [
            (lambda: self.ecr.create_repository(repositoryName="Team/App"),
             invalid("repositoryName", "must satisfy regular expression "
                     "'(?:[a-z0-9]+(?:[._-][a-z0-9]+)*/)*[a-z0-9]+(?:[._-][a-z0-9]+)*'")),
            (lambda: self.ecr.create_repository(repositoryName="app", encryptionConfiguration={
                "encryptionType": "AES256", "kmsKey": "alias/k"}),
             ("InvalidParameterException", "A KMS key can only be specified for KMS encryption",
              400)),
            (lambda: self.ecr.describe_repositories(repositoryNames=["missing"]),
             not_found("missing")),
            (lambda: self.ecr.delete_repository(repositoryName="missing", force=True),
             not_found("missing")),
            (lambda: self.ecr.put_image_tag_mutability(repositoryName="missing",
                                                       imageTagMutability="IMMUTABLE"),
             not_found("missing")),
            (lambda: self.ecr.put_image_scanning_configuration(
                repositoryName="missing", imageScanningConfiguration={"scanOnPush": True}),
             not_found("missing")),
            (lambda: self.ecr.set_repository_policy(repositoryName="missing", policyText="[]"),
             invalid("PolicyText", "Invalid repository policy provided: the policy must be a "
                     "JSON object")),
            (lambda: self.ecr.put_lifecycle_policy(repositoryName="missing",
                                                   lifecyclePolicyText=without_rules),
             invalid("LifecyclePolicyText", "Lifecycle policy validation failure: the policy "
                     "must contain a 'rules' array")),
            (lambda: self.ecr.get_lifecycle_policy(repositoryName="missing"), not_found("missing")),
            (lambda: self.ecr.delete_repository_policy(repositoryName="missing"),
             not_found("missing")),
            (lambda: self.ecr.list_tags_for_resource(resourceArn="arn:aws:s3:::bucket"),
             invalid("resourceArn", "Invalid ARN arn:aws:s3:::bucket")),
            (lambda: self.ecr.tag_resource(
                resourceArn=f"arn:aws:ecr:{REGIONS[0]}:210987654321:repository/app",
                tags=[{"Key": "k", "Value": "v"}]),
             not_found("app")),
            (lambda: self.ecr.untag_resource(resourceArn=arn + "app", tagKeys=["k"]),
             not_found("app")),
            (lambda: self.ecr.list_images(repositoryName="app"), not_found("app")),
            (lambda: self.ecr.put_image(repositoryName="app", imageManifest="{not json"),
             not_found("app")),
        ]
        for call, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(error_of(call), expected)
        # Nothing was stored by any of them.
        self.assertEqual(self.ecr.describe_repositories()["repositories"], [])


class EcrSettings(unittest.TestCase):
    def test_registry_port_zero_stops_the_start(self):
        server = Server(config={"ecr": {"registry_image": "quoravin/registry",
                                        "registry_port": 0}})
        try:
            with self.assertRaises(AssertionError):
                server.start()
            self.assertIn("ecr.registry_port must be 1-65535", server.output())
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()


class EcrRepositoriesTest(StandinRegistryServer, unittest.TestCase):
    """Repositories through boto3 and the AWS CLI on the stand-in docker, which runs the registry
    the way the engine would: the first CreateRepository starts it once on its port, and every
    setting, policy and tag operation answers as ECR does."""

    def test_repositories_settings_policies_and_tags(self):
        ecr = self.server.client("ecr")
        created = self.cli("create-repository", "--repository-name", "team/app")["repository"]
        self.assertEqual(created["repositoryUri"], f"localhost:{self.port}/us-east-1/team/app")
        self.assertEqual(created["repositoryArn"],
                         f"arn:aws:ecr:us-east-1:{ACCOUNT_ID}:repository/team/app")
        self.assertEqual(created["imageTagMutability"], "MUTABLE")
        self.assertEqual(created["encryptionConfiguration"], {"encryptionType": "AES256"})
        from ecr_standin import registry_credentials
        from harness import registry_container
        from test_registry_image import request
        self.assertEqual(request(self.port, "GET", "/v2/", headers=registry_credentials(ecr))[::2],
                         (200, b"{}"))
        calls = self.docker_calls()
        # One look for the registry by its installation's name (the run then reports its new
        # container by id).
        container = registry_container(self.server.data_dir)
        self.assertEqual(calls.count(["inspect", container]), 1, calls)
        runs = [c for c in calls if c[:1] == ["run"]]
        self.assertEqual(len(runs), 1, calls)
        run = runs[0]
        # The run makes the data volume, with the container's labels.
        self.assertEqual([c for c in calls if c[:2] == ["volume", "create"]], [])
        mounts = [run[at + 1] for at, word in enumerate(run) if word == "--mount"]
        self.assertEqual(len(mounts), 1, run)
        self.assertRegex(mounts[0], rf"^type=volume,source={container}-data,target=[^,]+,"
                                    r"volume-label=managed-by=quoravin(,|$)")
        self.assertIn("--network", run)
        self.assertEqual(run[run.index("--network") + 1], "host")
        self.assertEqual(run[run.index("--env-file") + 1], "/dev/stdin")
        self.assertNotIn("-p", run)
        with open(os.path.join(self.state, "containers.json")) as f:
            record = next(iter(json.load(f).values()))
        self.assertIn("REGISTRY_HTTP_ADDR", json.dumps(record["env"]))
        self.assertIn("REGISTRY_STORAGE_DELETE_ENABLED", json.dumps(record["env"]))
        # Later creates need no docker command.
        before = len(self.docker_calls())
        self.assertEqual(error_of(lambda: ecr.create_repository(repositoryName="team/app"))[0],
                         "RepositoryAlreadyExistsException")
        west = self.server.client("ecr", region="eu-west-1")
        west.create_repository(repositoryName="team/app")
        self.assertEqual(len(self.docker_calls()), before)
        for client, region in ((ecr, "us-east-1"), (west, "eu-west-1")):
            pages = list(client.get_paginator("describe_repositories").paginate())
            self.assertEqual(len(pages), 1)
            self.assertEqual([r["repositoryArn"] for r in pages[0]["repositories"]],
                             [f"arn:aws:ecr:{region}:{ACCOUNT_ID}:repository/team/app"])

        self.assertEqual(ecr.put_image_tag_mutability(
            repositoryName="team/app", imageTagMutability="IMMUTABLE")["imageTagMutability"],
            "IMMUTABLE")
        self.assertEqual(ecr.put_image_scanning_configuration(
            repositoryName="team/app", imageScanningConfiguration={"scanOnPush": True})
            ["imageScanningConfiguration"], {"scanOnPush": True})
        described = ecr.describe_repositories(repositoryNames=["team/app"])["repositories"][0]
        self.assertEqual(described["imageTagMutability"], "IMMUTABLE")
        self.assertEqual(described["imageScanningConfiguration"], {"scanOnPush": True})

        policy = '{ "Version" : "2012-10-17",\n  "Statement": [ ] }'
        self.assertEqual(ecr.set_repository_policy(repositoryName="team/app",
                                                   policyText=policy)["policyText"], policy)
        self.assertEqual(ecr.get_repository_policy(repositoryName="team/app")["policyText"], policy)
        self.assertEqual(ecr.delete_repository_policy(repositoryName="team/app")["policyText"],
                         policy)
        self.assertEqual(error_of(lambda: ecr.get_repository_policy(repositoryName="team/app"))[0],
                         "RepositoryPolicyNotFoundException")
        lifecycle = json.dumps({"rules": [{"rulePriority": 1, "selection": {
            "tagStatus": "untagged", "countType": "imageCountMoreThan", "countNumber": 5},
            "action": {"type": "expire"}}]})
        ecr.put_lifecycle_policy(repositoryName="team/app", lifecyclePolicyText=lifecycle)
        self.assertEqual(ecr.get_lifecycle_policy(repositoryName="team/app")
                         ["lifecyclePolicyText"], lifecycle)
        ecr.delete_lifecycle_policy(repositoryName="team/app")
        self.assertEqual(error_of(lambda: ecr.get_lifecycle_policy(repositoryName="team/app"))[0],
                         "LifecyclePolicyNotFoundException")

        arn = created["repositoryArn"]
        ecr.tag_resource(resourceArn=arn, tags=[{"Key": "a", "Value": "1"}])
        ecr.tag_resource(resourceArn=arn, tags=[{"Key": "b", "Value": "2"}])
        ecr.tag_resource(resourceArn=arn, tags=[{"Key": "a", "Value": "3"}])
        self.assertEqual(ecr.list_tags_for_resource(resourceArn=arn)["tags"],
                         [{"Key": "b", "Value": "2"}, {"Key": "a", "Value": "3"}])
        ecr.untag_resource(resourceArn=arn, tagKeys=["absent"])

        deleted = ecr.delete_repository(repositoryName="team/app")["repository"]
        self.assertEqual(deleted["repositoryArn"], arn)
        self.assertEqual(ecr.describe_repositories()["repositories"], [])

        # The catalog is kept in memory only.
        self.server.stop()
        self.server.start()
        self.assertEqual(self.server.client("ecr", region="eu-west-1")
                         .describe_repositories()["repositories"], [])


class RealEngineRepositoryTest(unittest.TestCase):
    """The first repository starts the registry on the real engine, on the host's network; each
    installation (data directory) has a registry container and volume of its own."""

    def setUp(self):
        from harness import require_engine
        from test_registry_image import IMAGE, script
        require_engine(self)
        built = script()
        self.assertEqual(built.returncode, 0, built.stderr)
        require_engine(self, IMAGE)

    def registry_server(self):
        """(server, its registry port, its registry container), started with a repository
        team/app; the container and its volume go at the end of the test."""
        from harness import registry_container
        from test_registry_image import IMAGE
        port = free_port()
        server = Server(config={"ecr": {"registry_image": IMAGE, "registry_port": port}})
        container = registry_container(server.data_dir)
        for argv in (["volume", "rm", "-f", container + "-data"], ["rm", "-f", container]):
            self.addCleanup(subprocess.run, ["docker", *argv], capture_output=True, timeout=60)
        self.addCleanup(server.close)
        server.start()
        server.client("ecr").create_repository(repositoryName="team/app")
        return server, port, container

    def test_each_installation_starts_a_registry_of_its_own_on_the_host_network(self):
        from test_registry_image import request
        servers = [self.registry_server() for _ in range(2)]
        self.assertNotEqual(servers[0][2], servers[1][2])
        for server, port, container in servers:
            with self.subTest(container=container):
                found = subprocess.run(["docker", "inspect", "--format",
                                        "{{.HostConfig.NetworkMode}} {{.State.Running}} "
                                        "{{range .Mounts}}{{.Name}}{{end}}", container],
                                       capture_output=True, text=True, timeout=60)
                self.assertEqual(found.stdout.split(), ["host", "true", container + "-data"],
                                 found.stderr)
                # Each server's port answers, through its own registry, its own tokens only.
                token = server.client("ecr").get_authorization_token()
                credentials = {"Authorization": "Basic " +
                               token["authorizationData"][0]["authorizationToken"]}
                self.assertEqual(request(port, "GET", "/v2/", headers=credentials)[::2],
                                 (200, b"{}"))
                self.assertEqual(request(port, "GET", "/v2/")[0], 401)
                other = servers[1][1] if port == servers[0][1] else servers[0][1]
                self.assertEqual(request(other, "GET", "/v2/", headers=credentials)[0], 401)

    def test_a_registry_removed_by_hand_is_run_again(self):
        from harness import poll
        from test_registry_image import request
        server, port, container = self.registry_server()
        ecr = server.client("ecr")
        token = ecr.get_authorization_token()["authorizationData"][0]["authorizationToken"]
        removed = subprocess.run(["docker", "rm", "-f", container], capture_output=True,
                                 text=True, timeout=60)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        # The registry's port finds the registry gone, runs it anew and answers the same call.
        self.assertEqual(request(port, "GET", "/v2/", headers={
            "Authorization": "Basic " + token})[::2], (200, b"{}"))
        # A service call that met the registry gone may fail; the next runs it again.
        subprocess.run(["docker", "rm", "-f", container], capture_output=True, timeout=60)
        def described():
            try:
                return ecr.describe_images(repositoryName="team/app")
            except ecr.exceptions.ClientError:
                return None
        self.assertEqual(poll(described, deadline=60)["imageDetails"], [])
        running = subprocess.run(["docker", "inspect", "--format", "{{.State.Running}}",
                                  container], capture_output=True, text=True, timeout=60)
        self.assertEqual(running.stdout.strip(), "true", running.stderr)

    def test_a_stop_removes_the_registry_container_and_keeps_its_volume(self):
        """A graceful stop, by SIGTERM or `quoravin --stop`, removes the registry container the
        server ran and keeps its volume: the next start serves the image pushed before."""
        from ecr_standin import put_manifest, registry_credentials
        from harness import EXECUTABLE
        from test_registry_image import request
        server, port, container = self.registry_server()
        digest = put_manifest(server.client("ecr"), port, "team/app", "v1")

        def by_command():
            server.expect_end()
            stopped = subprocess.run([EXECUTABLE, "--stop"], env=server.env, capture_output=True,
                                     text=True, timeout=60)
            self.assertEqual(stopped.returncode, 0, stopped.stderr)
            return server.process.end_status(timeout=30)

        for name, stop in (("SIGTERM", server.stop), ("--stop", by_command)):
            with self.subTest(stop=name):
                self.assertEqual(stop(), 0, server.output())
                found = subprocess.run(["docker", "inspect", container], capture_output=True,
                                       text=True, timeout=60)
                self.assertNotEqual(found.returncode, 0, "the registry container is left")
                volume = subprocess.run(["docker", "volume", "inspect", container + "-data"],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(volume.returncode, 0, volume.stderr)
                server.start()
                ecr = server.client("ecr")
                ecr.create_repository(repositoryName="team/app")
                served = request(port, "GET", "/v2/us-east-1/team/app/manifests/v1", headers=dict(
                    registry_credentials(ecr),
                    Accept="application/vnd.docker.distribution.manifest.v2+json"))
                self.assertEqual(served[0], 200, served)
                self.assertEqual(served[1]["docker-content-digest"], digest)
