"""Lambda functions packaged as ECR images. On the stand-in docker: the image URI is resolved
through ECR to the local registry, a missing repository is refused, and only that registry's
references are ever pulled. On a real engine: the AWS CLI's login, docker push and pull against
the registry, nothing but the server's front reaching the registry container, an ECS task of a
pushed image, and an image function built, pushed and invoked."""
import base64
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

from ecr_standin import DOCKER_MANIFEST, put_manifest
from harness import (ACCOUNT_ID, BUILD_DIR, SOURCE_DIR, Server, appended_lines, error_of, free_port,
                     listening, poll, registry_container, require_engine,
                     require_loopback_registries, write_state)

ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/lambda-exec"
HANDLER = "def handler(event, context):\n    return {'from': 'image', 'got': event}\n"


def ecr_uri(reference):
    return f"{ACCOUNT_ID}.dkr.ecr.us-east-1.amazonaws.com/{reference}"


class StandinImageFunctionsTest(unittest.TestCase):
    def setUp(self):
        from test_registry_image import STANDIN, IMAGE, script
        unpacked = script("--docker", "/nonexistent/docker")
        self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
        self.state = tempfile.mkdtemp(prefix="docker-standin-")
        self.addCleanup(shutil.rmtree, self.state, True)
        self.addCleanup(subprocess.run, [sys.executable, STANDIN, "prune"],
                        env=dict(os.environ, DOCKER_STANDIN_STATE=self.state), timeout=60)
        self.task = os.path.join(self.state, "task")
        os.makedirs(self.task)
        with open(os.path.join(self.task, "app.py"), "w") as out:
            out.write(HANDLER)
        self.port = free_port()
        runtime = os.path.join(BUILD_DIR, "quoravin-lambda-runtime")
        bootstrap = os.path.join(SOURCE_DIR, "src", "lambda_runtime", "python", "bootstrap.py")
        # The image's entry point and CMD with host programs in their place.
        write_state(os.path.join(self.state, "images.json"), {
            f"localhost:{self.port}/us-east-1/fn:1":
                ["/usr/bin/env", f"LAMBDA_TASK_ROOT={self.task}", runtime, "--bootstrap",
                 shutil.which("python3") or sys.executable, "-u", bootstrap, "--", "app.handler"]})
        self.server = Server(config={"docker_binary": STANDIN,
                                     "ecr": {"registry_image": IMAGE, "registry_port": self.port},
                                     "lambda": {"runtimes": {
                                         "python3.11": "quoravin/lambda-python3.11:1"}}},
                             env={"DOCKER_STANDIN_STATE": self.state})
        self.server.start()
        self.addCleanup(self.server.close)

    def calls(self, command):
        calls = appended_lines.json_lines(os.path.join(self.state, "calls.jsonl"))
        return [call["argv"] for call in calls if call["argv"][:1] == [command]]

    def runs(self):
        return self.calls("run")

    def put_manifest(self, ecr, repository, tag, layer=b"one layer"):
        return put_manifest(ecr, self.port, repository, tag, layer)

    def runs_as(self, pinned, image):
        """Lets the stand-in run the reference `pinned` as the program of `image`."""
        path = os.path.join(self.state, "images.json")
        with open(path) as f:
            images = json.load(f)
        images[pinned] = image
        write_state(path, images)

    def test_image_functions_resolve_through_ecr_and_pull_only_from_the_registry(self):
        import hashlib
        ecr, lam = self.server.client("ecr"), self.server.client("lambda")
        missing = ecr_uri("nothere:1")
        self.assertEqual(error_of(lambda: lam.create_function(
            FunctionName="gone", Role=ROLE, PackageType="Image", Code={"ImageUri": missing})),
            ("InvalidParameterValueException",
             f"Source image {missing} does not exist. Provide a valid source image.", 400))

        ecr.create_repository(repositoryName="fn")
        digest = self.put_manifest(ecr, "fn", "1")
        resolved = f"localhost:{self.port}/us-east-1/fn@{digest}"
        self.runs_as(resolved, f"localhost:{self.port}/us-east-1/fn:1")
        created = lam.create_function(FunctionName="img", Role=ROLE, PackageType="Image",
                                      Code={"ImageUri": ecr_uri("fn:1")})
        self.assertEqual(created["PackageType"], "Image")
        self.assertEqual(created["CodeSha256"], hashlib.sha256(resolved.encode()).hexdigest())
        lam.get_waiter("function_active_v2").wait(FunctionName="img")
        code = lam.get_function(FunctionName="img")["Code"]
        self.assertEqual((code["ImageUri"], code["ResolvedImageUri"]), (ecr_uri("fn:1"), resolved))
        answer = lam.invoke(FunctionName="img", Payload=b'{"n": 1}')
        self.assertNotIn("FunctionError", answer)
        self.assertEqual(json.loads(answer["Payload"].read()), {"from": "image", "got": {"n": 1}})

        runs = self.runs()
        started = [argv for argv in runs if resolved in argv]
        self.assertEqual(len(started), 1, runs)
        self.assertTrue(all(argv[2:4] == ["--pull", "never"] for argv in runs), runs)
        # Pulled once under the reference the function names, through the registry's port: the
        # server's login reaches that one docker client in its environment (the stand-in asks
        # the credential helper its DOCKER_CONFIG names), never on its command line.
        calls = appended_lines.json_lines(os.path.join(self.state, "calls.jsonl"))
        pulls = [call for call in calls if call["argv"][:1] == ["pull"]]
        self.assertEqual([call["argv"] for call in pulls], [["pull", "--quiet", resolved]])
        self.assertLessEqual({"DOCKER_CONFIG", "QUORAVIN_REGISTRY_PASSWORD"}, set(pulls[0]["env"]))
        self.assertEqual(self.calls("tag"), [])

        # A tag the registry does not hold has no digest to pin: the function is refused.
        untagged = ecr_uri("fn:2")
        self.assertEqual(error_of(lambda: lam.create_function(
            FunctionName="untagged", Role=ROLE, PackageType="Image", Code={"ImageUri": untagged})),
            ("InvalidParameterValueException",
             f"Source image {untagged} does not exist. Provide a valid source image.", 400))
        # An image deleted after the function pinned it fails at the engine's pull; the log
        # keeps its text.
        other = self.put_manifest(ecr, "fn", "3", b"third layer")
        lam.create_function(FunctionName="deleted", Role=ROLE, PackageType="Image",
                            Code={"ImageUri": ecr_uri("fn:3")})
        ecr.batch_delete_image(repositoryName="fn", imageIds=[{"imageDigest": other}])
        failed = error_of(lambda: lam.invoke(FunctionName="deleted", Payload=b"{}"))
        self.assertEqual(failed[1], "The function runtime failed: its container did not start")
        self.assertRegex(self.server.output(), rf"manifest for localhost:\d+/us-east-1/fn@{other} not "
                                               r"found: manifest unknown")
        self.assertTrue([argv for argv in self.calls("pull") if argv[-1].endswith(f"/us-east-1/fn@{other}")])
        self.assertFalse([argv for argv in self.runs() if any(word.endswith(f"fn@{other}") for word in argv)])

    def test_image_functions_run_the_digest_their_tag_named_when_they_were_set(self):
        ecr, lam = self.server.client("ecr"), self.server.client("lambda")
        ecr.create_repository(repositoryName="fn")
        repository = f"localhost:{self.port}/us-east-1/fn"
        first = self.put_manifest(ecr, "fn", "1")
        self.runs_as(f"{repository}@{first}", f"{repository}:1")
        lam.create_function(FunctionName="pinned", Role=ROLE, PackageType="Image",
                            Code={"ImageUri": ecr_uri("fn:1")})
        lam.get_waiter("function_active_v2").wait(FunctionName="pinned")
        self.assertEqual(lam.publish_version(FunctionName="pinned")["Version"], "1")

        # The tag moves to another image: what the function and its version run stays.
        second = self.put_manifest(ecr, "fn", "1", b"another layer")
        self.assertNotEqual(second, first)
        self.runs_as(f"{repository}@{second}", f"{repository}:1")

        def shown(qualifier):
            code = lam.get_function(FunctionName="pinned", Qualifier=qualifier)["Code"]
            return code["ImageUri"], code["ResolvedImageUri"]

        def ran(qualifier):
            before = len(self.runs())
            answer = lam.invoke(FunctionName="pinned", Qualifier=qualifier, Payload=b"{}")
            self.assertNotIn("FunctionError", answer)
            started = self.runs()[before:]
            self.assertEqual(len(started), 1, started)
            # The digest's name on the registry container's own port, which pulled it.
            return [word.split("/", 1)[1] for word in started[0]
                    if re.match(r"^localhost:\d+/us-east-1/fn@", word)]

        self.assertEqual(shown("$LATEST"), (ecr_uri("fn:1"), f"{repository}@{first}"))
        self.assertEqual(ran("$LATEST"), [f"us-east-1/fn@{first}"])
        # A code update resolves the tag again; the published version keeps its digest.
        lam.update_function_code(FunctionName="pinned", ImageUri=ecr_uri("fn:1"))
        lam.get_waiter("function_updated_v2").wait(FunctionName="pinned")
        self.assertEqual(shown("$LATEST"), (ecr_uri("fn:1"), f"{repository}@{second}"))
        self.assertEqual(shown("1"), (ecr_uri("fn:1"), f"{repository}@{first}"))
        self.assertEqual(ran("$LATEST"), [f"us-east-1/fn@{second}"])
        self.assertEqual(ran("1"), [f"us-east-1/fn@{first}"])
        # An image named by its digest runs that digest.
        lam.create_function(FunctionName="by-digest", Role=ROLE, PackageType="Image",
                            Code={"ImageUri": ecr_uri(f"fn@{first}")})
        code = lam.get_function(FunctionName="by-digest")["Code"]
        self.assertEqual((code["ImageUri"], code["ResolvedImageUri"]),
                         (ecr_uri(f"fn@{first}"), f"{repository}@{first}"))

    def test_an_image_named_by_its_repository_uri_is_pinned_as_well(self):
        # The repository URI ECR answers, tagged as `docker push` names it.
        ecr, lam = self.server.client("ecr"), self.server.client("lambda")
        repository = ecr.create_repository(repositoryName="fn")["repository"]["repositoryUri"]
        first = self.put_manifest(ecr, "fn", "v1")
        self.runs_as(f"{repository}@{first}", f"{repository}:1")
        image = f"{repository}:v1"
        lam.create_function(FunctionName="pushed", Role=ROLE, PackageType="Image",
                            Code={"ImageUri": image})
        lam.get_waiter("function_active_v2").wait(FunctionName="pushed")

        def shown():
            code = lam.get_function(FunctionName="pushed")["Code"]
            return code["ImageUri"], code["ResolvedImageUri"]

        self.assertEqual(shown(), (image, f"{repository}@{first}"))
        second = self.put_manifest(ecr, "fn", "v1", b"another layer")
        self.assertNotEqual(second, first)
        self.assertEqual(shown(), (image, f"{repository}@{first}"))
        before = len(self.runs())
        self.assertNotIn("FunctionError", lam.invoke(FunctionName="pushed", Payload=b"{}"))
        [started] = self.runs()[before:]
        self.assertIn(f"{repository}@{first}", started)
        # A code update resolves the tag again; a tag the repository lacks is refused.
        lam.update_function_code(FunctionName="pushed", ImageUri=image)
        lam.get_waiter("function_updated_v2").wait(FunctionName="pushed")
        self.assertEqual(shown(), (image, f"{repository}@{second}"))
        missing = f"{repository}:v2"
        self.assertEqual(error_of(lambda: lam.create_function(
            FunctionName="untagged", Role=ROLE, PackageType="Image", Code={"ImageUri": missing})),
            ("InvalidParameterValueException",
             f"Source image {missing} does not exist. Provide a valid source image.", 400))


class RealEngineRegistryTest(unittest.TestCase):
    def setUp(self):
        require_engine(self)
        require_loopback_registries(self)
        self.images = []
        self.port = free_port()
        self.server = Server(config={"ecr": {"registry_image": "quoravin/registry:2.8",
                                             "registry_port": self.port},
                                     "lambda": {"runtimes": {
                                         "python3.11": "quoravin/lambda-python3.11:1"}}})
        # After the server has stopped: the registry it started, its volume, the images. Both
        # are named after this server's installation, so other servers' registries stay.
        self.container = registry_container(self.server.data_dir)
        self.addCleanup(self.docker, "volume", "rm", "-f", self.container + "-data", check=False)
        self.addCleanup(self.docker, "rm", "-f", "-v", self.container, check=False)
        self.addCleanup(lambda: [self.docker("rmi", "-f", image, check=False) for image in self.images])
        self.server.start()
        self.addCleanup(self.server.close)
        self.registry = f"localhost:{self.port}"

    def docker(self, *arguments, check=True, **options):
        done = subprocess.run(["docker", *arguments], capture_output=True, text=True, timeout=240,
                              **options)
        if check:
            self.assertEqual(done.returncode, 0, f"docker {' '.join(arguments)}: {done.stderr}")
        return done

    def cli(self, *arguments, text=False):
        from iam_cli import aws_cli
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "--region", "us-east-1", *arguments, text=text)

    def login(self):
        """`aws ecr get-login-password | docker login` into a docker configuration of the test's
        own, so the host's stays untouched."""
        password = self.cli("ecr", "get-login-password", text=True)
        config = tempfile.mkdtemp(prefix="docker-config-")
        self.addCleanup(shutil.rmtree, config, True)
        self.config = config
        done = self.docker("--config", config, "login", "--username", "AWS", "--password-stdin",
                           self.registry, input=password)
        self.assertIn("Login Succeeded", done.stdout)

    def image(self, reference):
        self.images.append(reference)
        return reference

    def imported(self, reference):
        """An image of one small layer, imported under `reference`."""
        data = b"hello from the layer\n"
        archive = io.BytesIO()
        with tarfile.open(fileobj=archive, mode="w") as tar:
            entry = tarfile.TarInfo("hello.txt")
            entry.size = len(data)
            tar.addfile(entry, io.BytesIO(data))
        imported = subprocess.run(["docker", "import", "-", self.image(reference)],
                                  input=archive.getvalue(), capture_output=True, timeout=120)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        return reference

    def pushed(self):
        """ECR's client and the reference of an image pushed to team/app:v1 after a login."""
        ecr = self.server.client("ecr")
        ecr.create_repository(repositoryName="team/app")
        self.login()
        reference = self.imported(f"{self.registry}/us-east-1/team/app:v1")
        self.docker("--config", self.config, "push", reference)
        return ecr, reference

    def test_login_push_list_and_pull(self):
        ecr, reference = self.pushed()

        ids = ecr.list_images(repositoryName="team/app")["imageIds"]
        self.assertEqual([i.get("imageTag") for i in ids], ["v1"])
        details = ecr.describe_images(repositoryName="team/app")["imageDetails"]
        self.assertEqual(len(details), 1)
        self.assertEqual(details[0]["imageManifestMediaType"], DOCKER_MANIFEST)
        manifest = json.loads(ecr.batch_get_image(
            repositoryName="team/app", imageIds=[{"imageTag": "v1"}])["images"][0]["imageManifest"])
        self.assertEqual(details[0]["imageSizeInBytes"],
                         sum(layer["size"] for layer in manifest["layers"]))

        self.docker("rmi", reference)
        self.docker("--config", self.config, "pull", reference)
        self.assertEqual(self.docker("image", "inspect", reference).returncode, 0)
        owner = self.docker("inspect", "--format", '{{index .Config.Labels "quoravin.owner"}}',
                            self.container).stdout.strip()
        self.assertEqual(self.container, "quoravin-ecr-registry-" + owner)

    def curl(self, method, path, user=None, port=None):
        """The status curl gets for one request to the registry's port (or `port`)."""
        command = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", method,
                   "-H", "Accept: " + DOCKER_MANIFEST]
        if user is not None:
            command += ["-K", "-"]  # the credentials on standard input, not the command line
        done = subprocess.run(command + [f"http://127.0.0.1:{port or self.port}{path}"],
                              input=f'user = "{user}"\n' if user is not None else "",
                              capture_output=True, text=True, timeout=60)
        return done.stdout

    def test_the_registry_port_takes_only_the_servers_tokens(self):
        ecr, reference = self.pushed()

        manifest = "/v2/us-east-1/team/app/manifests/v1"
        password = base64.b64decode(ecr.get_authorization_token()["authorizationData"][0]
                                    ["authorizationToken"]).decode().partition(":")[2]
        for user, method, status in ((None, "GET", "401"), (None, "PUT", "401"),
                                     ("AWS:" + "0" * 36, "GET", "401"),
                                     ("other:" + password, "GET", "401"),
                                     (None, "GET /v2/", "401"),
                                     ("AWS:" + password, "GET", "200")):
            with self.subTest(user=user and user[:6], method=method):
                verb, _, path = method.partition(" ")
                self.assertEqual(self.curl(verb, path or manifest, user), status)
        # Another user's pull is refused, and nothing of the image reached it.
        other = tempfile.mkdtemp(prefix="docker-config-")
        self.addCleanup(shutil.rmtree, other, True)
        self.docker("rmi", reference)
        refused = self.docker("--config", other, "pull", reference, check=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("no basic auth credentials", refused.stderr)

    def test_nothing_but_the_front_reaches_the_registry(self):
        ecr, reference = self.pushed()
        found = json.loads(self.docker("inspect", self.container).stdout)[0]
        ports, paths = listening(found["State"]["Pid"])
        manifest = "/v2/us-east-1/team/app/manifests/v1"
        # Whatever TCP port the registry listens on takes no pull and no push without the
        # front's credentials; and it listens on none.
        for port in ports:
            with self.subTest(port=port):
                self.assertEqual(self.curl("GET", manifest, port=port), "401")
                self.assertEqual(self.curl("POST", "/v2/us-east-1/team/app/blobs/uploads/",
                                           port=port), "401")
        self.assertEqual(ports, [])
        # Only its socket, in a directory of the server's own that no other user may enter.
        self.assertEqual(paths, ["/run/quoravin-registry/registry.sock"])
        [bound] = [m["Source"] for m in found["Mounts"] if m["Destination"] == "/run/quoravin-registry"]
        self.assertEqual(bound, os.path.join(os.path.realpath(self.server.data_dir), "ecr", "registry"))
        for folder in (bound, os.path.dirname(bound)):
            status = os.stat(folder)
            self.assertEqual((status.st_mode & 0o777, status.st_uid), (0o700, os.getuid()), folder)
        # The registry runs as the server's user, whose socket it is.
        self.assertEqual(found["Config"]["User"], f"{os.getuid()}:{os.getgid()}")
        self.assertEqual(os.stat(os.path.join(bound, "registry.sock")).st_uid, os.getuid())
        if os.geteuid() == 0 and shutil.which("setpriv"):
            # Another user of the host cannot connect to it.
            other = subprocess.run(
                ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-s",
                 "-o", "/dev/null", "-w", "%{http_code}", "--unix-socket",
                 os.path.join(bound, "registry.sock"), "http://localhost" + manifest],
                capture_output=True, text=True, timeout=60)
            self.assertEqual((other.returncode, other.stdout), (7, "000"), other.stderr)
        # The front: nothing without a token, the image with one.
        self.assertEqual(self.curl("GET", manifest), "401")
        password = base64.b64decode(ecr.get_authorization_token()["authorizationData"][0]
                                    ["authorizationToken"]).decode().partition(":")[2]
        self.assertEqual(self.curl("GET", manifest, "AWS:" + password), "200")

    def test_an_ecs_task_runs_what_was_pushed(self):
        from ecs_cli import RELAY_IMAGE, container_owner
        require_engine(self, "quoravin/lambda-provided:1")
        require_engine(self, RELAY_IMAGE, "scripts/ecs-images")
        owner = f"label=quoravin.ecs.owner={container_owner(self.server.data_dir)}"
        self.addCleanup(lambda: [self.docker("rm", "-f", c, check=False) for c in self.docker(
            "ps", "-a", "-q", "--filter", owner).stdout.split()])
        self.server.client("ecr").create_repository(repositoryName="box")
        self.login()
        reference = self.image(f"{self.registry}/us-east-1/box:1")
        self.docker("tag", "quoravin/lambda-provided:1", reference)
        self.docker("--config", self.config, "push", reference)
        self.docker("rmi", reference)
        ecs = self.server.client("ecs")
        ecs.create_cluster(clusterName="default")
        ecs.register_task_definition(family="box", containerDefinitions=[{
            "name": "app", "image": ecr_uri("box:1"), "memory": 64,
            "entryPoint": ["/bin/busybox"], "command": ["sh", "-c", "exit 7"]}])
        arn = ecs.run_task(taskDefinition="box")["tasks"][0]["taskArn"]

        def stopped():
            [task] = ecs.describe_tasks(tasks=[arn])["tasks"]
            return task if task["lastStatus"] == "STOPPED" else None
        task = poll(stopped, deadline=120, interval=0.5)
        # The engine pulled the image through the registry's port with the server's login.
        self.assertEqual(task["containers"][0].get("exitCode"), 7, task)
        self.assertEqual(self.docker("image", "inspect", reference).returncode, 0)

    def test_an_image_function_runs_what_was_pushed(self):
        require_engine(self, "quoravin/lambda-python3.11:1")
        ecr = self.server.client("ecr")
        ecr.create_repository(repositoryName="fn")
        self.login()
        task = tempfile.mkdtemp(prefix="image-task-")
        self.addCleanup(shutil.rmtree, task, True)
        with open(os.path.join(task, "app.py"), "w") as out:
            out.write(HANDLER)
        name = f"quoravin-ecr-lambda-build-{self.port}"
        self.docker("create", "--name", name, "quoravin/lambda-python3.11:1")
        self.addCleanup(self.docker, "rm", "-f", "-v", name, check=False)
        self.docker("cp", os.path.join(task, "app.py"), f"{name}:/var/task/app.py")
        reference = self.image(f"{self.registry}/us-east-1/fn:1")
        self.docker("commit", "--change", 'CMD ["app.handler"]', name, reference)
        self.docker("--config", self.config, "push", reference)
        self.docker("rmi", reference)

        lam = self.server.client("lambda")
        created = self.cli("lambda", "create-function", "--function-name", "img", "--role", ROLE,
                           "--package-type", "Image", "--code", f"ImageUri={ecr_uri('fn:1')}")
        self.assertEqual(created["PackageType"], "Image")
        lam.get_waiter("function_active_v2").wait(FunctionName="img")
        answer = lam.invoke(FunctionName="img", Payload=b'{"n": 2}')
        self.assertNotIn("FunctionError", answer)
        self.assertEqual(json.loads(answer["Payload"].read()), {"from": "image", "got": {"n": 2}})
        self.addCleanup(lambda: lam.delete_function(FunctionName="img"))
        self.assertTrue(self.pulled(lam, "img"))

    def pulled(self, lam, function):
        """The references by which the engine holds the digest `function` runs (pulled through
        the registry container's own port), removed at the end."""
        resolved = lam.get_function(FunctionName=function)["Code"]["ResolvedImageUri"]
        path = resolved.split("/", 1)[1]
        held = self.docker("image", "ls", "--digests", "--format",
                           "{{.Repository}}@{{.Digest}}").stdout.split()
        return [self.image(name) for name in held
                if name.startswith("localhost:") and name.split("/", 1)[1] == path]

    def pushed_function_image(self, reference, answer):
        """Builds an image of the python runtime whose handler answers `answer` and pushes it as
        `reference`, leaving the engine without it."""
        task = tempfile.mkdtemp(prefix="image-task-")
        self.addCleanup(shutil.rmtree, task, True)
        with open(os.path.join(task, "app.py"), "w") as out:
            out.write(f"def handler(event, context):\n    return {answer!r}\n")
        name = f"quoravin-ecr-lambda-build-{self.port}"
        self.docker("create", "--name", name, "quoravin/lambda-python3.11:1")
        try:
            self.docker("cp", os.path.join(task, "app.py"), f"{name}:/var/task/app.py")
            self.docker("commit", "--change", 'CMD ["app.handler"]', name, self.image(reference))
        finally:
            self.docker("rm", "-f", "-v", name, check=False)
        self.docker("--config", self.config, "push", reference)
        self.docker("rmi", reference)

    def test_an_image_function_keeps_running_the_image_it_was_set_to(self):
        require_engine(self, "quoravin/lambda-python3.11:1")
        self.server.client("ecr").create_repository(repositoryName="fn")
        self.login()
        reference = f"{self.registry}/us-east-1/fn:1"
        self.pushed_function_image(reference, "first")
        lam = self.server.client("lambda")
        lam.create_function(FunctionName="kept", Role=ROLE, PackageType="Image",
                            Code={"ImageUri": ecr_uri("fn:1")}, Timeout=30)
        self.addCleanup(lambda: lam.delete_function(FunctionName="kept"))
        lam.get_waiter("function_active_v2").wait(FunctionName="kept")
        # The tag is pushed again before the function first runs.
        self.pushed_function_image(reference, "second")
        self.assertEqual(json.loads(lam.invoke(FunctionName="kept", Payload=b"{}")["Payload"].read()),
                         "first")
        resolved = lam.get_function(FunctionName="kept")["Code"]["ResolvedImageUri"]
        self.assertRegex(resolved, rf"^{self.registry}/us-east-1/fn@sha256:[0-9a-f]{{64}}$")
        self.assertTrue(self.pulled(lam, "kept"))

    def test_a_function_of_a_pushed_tag_shows_and_runs_its_digest(self):
        # Named as it was pushed: the repository URI with the tag.
        require_engine(self, "quoravin/lambda-python3.11:1")
        ecr = self.server.client("ecr")
        repository = ecr.create_repository(repositoryName="fn")["repository"]["repositoryUri"]
        self.login()
        image = f"{repository}:v1"
        self.pushed_function_image(image, "first")
        [pushed] = ecr.describe_images(repositoryName="fn")["imageDetails"]
        lam = self.server.client("lambda")
        lam.create_function(FunctionName="pushed", Role=ROLE, PackageType="Image",
                            Code={"ImageUri": image}, Timeout=30)
        self.addCleanup(lambda: lam.delete_function(FunctionName="pushed"))
        lam.get_waiter("function_active_v2").wait(FunctionName="pushed")
        pinned = (image, f"{repository}@{pushed['imageDigest']}")

        def shown():
            code = lam.get_function(FunctionName="pushed")["Code"]
            return code["ImageUri"], code["ResolvedImageUri"]

        self.assertEqual(shown(), pinned)
        self.pushed_function_image(image, "second")
        self.assertEqual(shown(), pinned)
        self.assertEqual(json.loads(lam.invoke(FunctionName="pushed", Payload=b"{}")["Payload"].read()),
                         "first")
        self.assertTrue(self.pulled(lam, "pushed"))


if __name__ == "__main__":
    unittest.main()
