"""The ECR registry's public port, which the server itself answers: only the Basic credentials
"AWS:{password}" that GetAuthorizationToken issued pass, and under enforcement each registry
call is decided as the IAM action ECR maps it to, for the principal that asked for the
credential; an upload opened as urllib opens it (no body, a form's content type) goes through,
while a form body is refused. On the stand-in docker, which runs the registry program unpacked by
scripts/registry-image behind the server."""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request

import botocore.exceptions

from ecr_standin import DOCKER_MANIFEST, put_manifest, registry_credentials
from harness import ACCOUNT_ID, Server, free_port, plant, session
from test_authorization import iam_settings
from test_registry_image import IMAGE, STANDIN, request, script

APP = f"arn:aws:ecr:us-east-1:{ACCOUNT_ID}:repository/team/app"
# Alice may log in and pull team/app, nothing more.
PULL_ONLY = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": "ecr:GetAuthorizationToken", "Resource": "*"},
    {"Effect": "Allow", "Action": ["ecr:BatchGetImage", "ecr:GetDownloadUrlForLayer"],
     "Resource": APP}]})
LAYER = "sha256:" + hashlib.sha256(b"one layer").hexdigest()  # what put_manifest pushes
SHARED = f"arn:aws:ecr:us-east-1:{ACCOUNT_ID}:repository/team/shared"
# Eve may do anything in ECR by her own policy; Bob may only log in.
EVERYTHING = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": "ecr:*", "Resource": "*"}]})
LOGIN_ONLY = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": "ecr:GetAuthorizationToken", "Resource": "*"}]})
# team/shared's own policy: nothing for Eve, pulls for Bob.
SHARED_POLICY = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Deny", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:user/eve"},
     "Action": "ecr:*"},
    {"Effect": "Allow", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:user/bob"},
     "Action": ["ecr:BatchGetImage", "ecr:GetDownloadUrlForLayer"]}]})


class RegistryAccessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        unpacked = script("--docker", "/nonexistent/docker")
        assert unpacked.returncode == 0, unpacked.stderr
        cls.temp = tempfile.mkdtemp(prefix="quoravin-ecr-access-")
        cls.state = os.path.join(cls.temp, "standin")
        cls.port = free_port()
        data_dir = os.path.join(cls.temp, "data")
        cls.server = Server(config={"data_dir": data_dir, "iam": iam_settings("all"),
                                    "docker_binary": STANDIN,
                                    "ecr": {"registry_image": IMAGE, "registry_port": cls.port}},
                            env={"DOCKER_STANDIN_STATE": cls.state})
        try:
            cls.server.start().stop()  # makes the data directory and its master key
            users = {name: plant("user", data_dir, name) for name in ("alice", "eve", "bob")}
            cls.server.start()
            ecr = cls.server.client("ecr")
            for name in ("team/app", "team/secret", "team/shared"):
                ecr.create_repository(repositoryName=name)
                put_manifest(ecr, cls.port, name, "1")
            iam = cls.server.client("iam")
            for name, policy in (("alice", PULL_ONLY), ("eve", EVERYTHING), ("bob", LOGIN_ONLY)):
                iam.put_user_policy(UserName=name, PolicyName="ecr", PolicyDocument=policy)
            cls.alice, cls.eve, cls.bob = (session().client(
                "ecr", region_name="us-east-1", endpoint_url=cls.server.endpoint,
                aws_access_key_id=users[name]["key"], aws_secret_access_key=users[name]["secret"])
                for name in ("alice", "eve", "bob"))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        subprocess.run([sys.executable, STANDIN, "prune"],
                       env=dict(os.environ, DOCKER_STANDIN_STATE=cls.state), timeout=60)
        shutil.rmtree(cls.temp, ignore_errors=True)

    def errors(self, reply):
        return [(e["code"], e["message"]) for e in json.loads(reply[2])["errors"]]

    def test_only_credentials_issued_here_log_in(self):
        password = base64.b64decode(registry_credentials(self.server.client("ecr"))
                                    ["Authorization"][6:]).decode()[4:]
        basic = lambda text: {"Authorization": "Basic " + base64.b64encode(text.encode()).decode()}
        for name, headers in (("none", None), ("unknown password", basic("AWS:" + "0" * 36)),
                              ("another user", basic("alice:" + password)),
                              ("another scheme", {"Authorization": "Bearer " + password})):
            for target in ("/v2/", "/v2/us-east-1/team/app/manifests/1", "/v2/_catalog"):
                with self.subTest(name, target=target):
                    reply = request(self.port, "GET", target, headers=headers)
                    self.assertEqual(reply[0], 401)
                    self.assertEqual(reply[1]["www-authenticate"],
                                     f'Basic realm="http://localhost:{self.port}/",'
                                     'service="ecr.amazonaws.com"')
                    self.assertEqual(self.errors(reply),
                                     [("UNAUTHORIZED", "authentication required")])
        self.assertEqual(request(self.port, "GET", "/v2/", headers=basic("AWS:" + password))[::2],
                         (200, b"{}"))

    def test_each_call_is_decided_for_the_principal_of_its_credential(self):
        alice = dict(registry_credentials(self.alice), Accept=DOCKER_MANIFEST)
        app = "/v2/us-east-1/team/app"
        for method, target, status, denied in (
                ("GET", f"{app}/manifests/1", 200, None),
                ("HEAD", f"{app}/manifests/1", 200, None),
                ("GET", f"{app}/blobs/{LAYER}", 200, None),
                ("HEAD", f"{app}/blobs/{LAYER}", 403, "ecr:BatchCheckLayerAvailability"),
                ("GET", f"{app}/tags/list", 403, "ecr:ListImages"),
                ("POST", f"{app}/blobs/uploads/", 403, "ecr:InitiateLayerUpload"),
                ("PUT", f"{app}/manifests/2", 403, "ecr:PutImage"),
                ("DELETE", f"{app}/manifests/1", 403, "ecr:BatchDeleteImage"),
                ("GET", "/v2/us-east-1/team/secret/manifests/1", 403, "ecr:BatchGetImage"),
                ("GET", "/v2/_catalog", 405, None)):
            with self.subTest(method=method, target=target):
                body = b"{}" if method in ("PUT", "POST") else None
                reply = request(self.port, method, target, body, headers=alice)
                self.assertEqual(reply[0], status, reply[2])
                if denied and method != "HEAD":
                    repository = target.split("/")[3:5]
                    resource = (f"arn:aws:ecr:us-east-1:{ACCOUNT_ID}:repository/"
                                + "/".join(repository))
                    self.assertEqual(self.errors(reply), [(
                        "DENIED", f"User: arn:aws:iam::{ACCOUNT_ID}:user/alice is not authorized "
                                  f"to perform: {denied} on resource: {resource}")])
        # Nothing Alice was refused reached the registry: tag 1 is still there, 2 never was.
        ecr = self.server.client("ecr")
        tags = [i["imageTag"] for i in ecr.list_images(repositoryName="team/app")["imageIds"]]
        self.assertEqual(tags, ["1"])
        # The root's upload is answered with addresses of the public port.
        opened = request(self.port, "POST", f"{app}/blobs/uploads/", b"",
                         headers=registry_credentials(ecr))
        self.assertEqual(opened[0], 202)
        location = urllib.parse.urlsplit(opened[1]["location"])
        self.assertEqual(location.port, self.port)
        self.assertTrue(location.path.startswith(f"{app}/blobs/uploads/"), location)
        self.assertNotIn("x-quoravin-registry", opened[1])

    def test_an_upload_opened_without_a_body_as_urllib_opens_it_goes_through(self):
        credentials = registry_credentials(self.server.client("ecr"))
        start = f"http://127.0.0.1:{self.port}/v2/us-east-1/team/app/blobs/uploads/"

        def call(url, data, method, headers=None):
            # urllib gives any request with data the form content type unless told otherwise.
            sent = urllib.request.Request(url, data=data, method=method,
                                          headers=dict(credentials, **(headers or {})))
            try:
                with urllib.request.urlopen(sent, timeout=30) as reply:
                    return reply.status, reply.headers, reply.read()
            except urllib.error.HTTPError as refused:
                return refused.code, refused.headers, refused.read()

        status, headers, _ = call(start, b"", "POST")
        self.assertEqual(status, 202)
        layer = b"a layer uploaded as urllib uploads it"
        digest = "sha256:" + hashlib.sha256(layer).hexdigest()
        location = urllib.parse.urlsplit(headers["Location"])
        target = (f"http://127.0.0.1:{self.port}{location.path}?{location.query}"
                  f"&digest={urllib.parse.quote(digest)}")
        status, _, _ = call(target, layer, "PUT", {"Content-Type": "application/octet-stream"})
        self.assertEqual(status, 201)
        blob = f"/v2/us-east-1/team/app/blobs/{digest}"
        self.assertEqual(request(self.port, "GET", blob, headers=credentials)[::2], (200, layer))
        # A form it sends with a body is still refused: the registry would read it as parameters.
        status, _, body = call(start, b"mount=" + digest.encode() + b"&from=us-east-1/team/secret",
                               "POST")
        self.assertEqual((status, json.loads(body)["errors"][0]["code"]), (405, "UNSUPPORTED"))

    def test_the_repository_policy_joins_every_decision_on_its_repository(self):
        root = self.server.client("ecr")
        root.set_repository_policy(repositoryName="team/shared", policyText=SHARED_POLICY)
        self.addCleanup(root.delete_repository_policy, repositoryName="team/shared")
        logins = {who: dict(registry_credentials(client), Accept=DOCKER_MANIFEST)
                  for who, client in (("root", root), ("eve", self.eve), ("bob", self.bob))}
        # Eve's own policy allows all of ECR: the repository's Deny takes team/shared from her,
        # nothing else. Bob's allows no pull: the repository's Allow grants his pulls there.
        for who, repository, action, allowed in (
                ("eve", "team/shared", "ecr:BatchGetImage", False),
                ("eve", "team/shared", "ecr:GetDownloadUrlForLayer", False),
                ("eve", "team/shared", "ecr:InitiateLayerUpload", False),
                ("eve", "team/app", "ecr:BatchGetImage", True),
                ("bob", "team/shared", "ecr:BatchGetImage", True),
                ("bob", "team/shared", "ecr:GetDownloadUrlForLayer", True),
                ("bob", "team/shared", "ecr:ListImages", False),
                ("bob", "team/app", "ecr:BatchGetImage", False),
                ("root", "team/shared", "ecr:BatchGetImage", True),
                ("root", "team/shared", "ecr:GetDownloadUrlForLayer", True)):
            path = f"/v2/us-east-1/{repository}"
            method, target, status = {
                "ecr:BatchGetImage": ("GET", f"{path}/manifests/1", 200),
                "ecr:GetDownloadUrlForLayer": ("GET", f"{path}/blobs/{LAYER}", 200),
                "ecr:InitiateLayerUpload": ("POST", f"{path}/blobs/uploads/", 202),
                "ecr:ListImages": ("GET", f"{path}/tags/list", 200)}[action]
            with self.subTest(who=who, repository=repository, action=action, port="registry"):
                reply = request(self.port, method, target, b"" if method == "POST" else None,
                                headers=logins[who])
                self.assertEqual(reply[0], status if allowed else 403, reply[2])
                if not allowed:
                    self.assertEqual(self.errors(reply), [(
                        "DENIED", f"User: arn:aws:iam::{ACCOUNT_ID}:user/{who} is not authorized "
                                  f"to perform: {action} on resource: "
                                  f"arn:aws:ecr:us-east-1:{ACCOUNT_ID}:repository/{repository}")])
            if action != "ecr:BatchGetImage":
                continue
            with self.subTest(who=who, repository=repository, action=action, port="api"):
                client = {"root": root, "eve": self.eve, "bob": self.bob}[who]
                call = lambda: client.batch_get_image(repositoryName=repository,
                                                      imageIds=[{"imageTag": "1"}])
                if allowed:
                    self.assertEqual([i["imageId"]["imageTag"] for i in call()["images"]], ["1"])
                else:
                    with self.assertRaises(botocore.exceptions.ClientError) as refused:
                        call()
                    self.assertEqual(refused.exception.response["Error"]["Code"],
                                     "AccessDeniedException")
        # Eve may not even read or lift the policy that refuses her.
        for call in (lambda: self.eve.get_repository_policy(repositoryName="team/shared"),
                     lambda: self.eve.delete_repository_policy(repositoryName="team/shared")):
            with self.assertRaises(botocore.exceptions.ClientError) as refused:
                call()
            self.assertEqual(refused.exception.response["Error"]["Code"], "AccessDeniedException")
        self.assertEqual(root.get_repository_policy(repositoryName="team/shared")["policyText"],
                         SHARED_POLICY)


if __name__ == "__main__":
    unittest.main()
