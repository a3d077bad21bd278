"""RDS calls for the end-to-end tests: `aws rds …` through the AWS CLI, boto3's client and signed
raw query requests (for what the CLI refuses before it sends), and what a container engine, the
real one or the stand-in, holds of a server's databases: the containers and volumes labelled
with its owner. Mix `RdsCalls` into a test class with a started `server`; `StandinServer` and
`EngineServer` make the class's server on the stand-in or the real engine.
"""

import contextlib
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import xml.etree.ElementTree

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

from ec2_cli import Ec2CliError, service_cli
from ecs_cli import container_owner
from harness import (ACCOUNT_ID, REGIONS, SOURCE_DIR, Server, appended_lines, poll, require_engine,
                     session)

API_VERSION = "2014-10-31"
FORM = "application/x-www-form-urlencoded; charset=utf-8"
STANDIN = os.path.join(SOURCE_DIR, "tests", "standins", "docker.py")
IMAGES = {"postgres": "quoravin/rds-postgres:15", "mysql": "quoravin/rds-mariadb:10.11"}
OWNER_LABEL = "quoravin.rds.owner"
INSTANCE_LABEL = "quoravin.rds.instance"
RESOURCE_ID = r"^db-[0-9A-F]{17}$"
ARN_PREFIX = f"arn:aws:rds:{REGIONS[0]}:{ACCOUNT_ID}:"


class RdsCliError(Ec2CliError):
    """A failed `aws rds` call: the error `code` and `message` parsed from the CLI's standard
    error (None each when the CLI failed before the server answered), and the whole `stderr`."""


def rds_cli(server, *arguments, region=REGIONS[0]):
    """The parsed JSON reply of `aws rds ARGUMENTS…` signed as the server's root, in `region`
    (no other configuration read, no retries); RdsCliError on failure."""
    return service_cli(server.endpoint, server.access_key, server.secret_key, "rds",
                       *arguments, region=region, error=RdsCliError)


def rds_client(server, key=None, secret=None, region=REGIONS[0]):
    """A boto3 RDS client signed as the root (or with `key` and `secret`), without retries."""
    return session().client(
        "rds", region_name=region, endpoint_url=server.endpoint,
        aws_access_key_id=key or server.access_key,
        aws_secret_access_key=secret or server.secret_key,
        config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))


def signed_query(server, params, region=REGIONS[0], key=None, secret=None):
    """(status, body text) of one RDS query POST carrying exactly `params` (a dict or a list of
    pairs, in that order), signed for "rds"; nothing checked client-side."""
    pairs = list(params.items()) if isinstance(params, dict) else list(params)
    body = urllib.parse.urlencode(pairs, quote_via=urllib.parse.quote).encode()
    request = botocore.awsrequest.AWSRequest(method="POST", url=server.endpoint + "/", data=body,
                                             headers={"Content-Type": FORM})
    botocore.auth.SigV4Auth(
        botocore.credentials.Credentials(key or server.access_key, secret or server.secret_key),
        "rds", region).add_auth(request)
    prepared = request.prepare()
    status, _, reply = server.request("POST", "/", body=body, headers=dict(prepared.headers))
    return status, reply.decode("utf-8")


def xml_texts(body, name):
    """The texts of every element named `name` (namespace ignored) of an XML document."""
    root = xml.etree.ElementTree.fromstring(body)
    return [element.text or "" for element in root.iter()
            if element.tag.rsplit("}", 1)[-1] == name]


def refusal(reply):
    """(status, code, message) of a (status, body) reply holding an ErrorResponse."""
    status, body = reply
    [code] = xml_texts(body, "Code")
    [message] = xml_texts(body, "Message")
    return status, code, message


class RdsCalls:
    """Calls on the class's `server` and what its engine holds. `docker` is the argv prefix of the
    engine's client (the stand-in's, or "docker"), `docker_env` its environment."""

    docker = ["docker"]
    docker_env = None

    def cli(self, *arguments, region=REGIONS[0]):
        return rds_cli(self.server, *arguments, region=region)

    def cli_refusal(self, *arguments):
        """(code, message) of an `aws rds` call the server refuses."""
        with self.assertRaises(RdsCliError) as caught:
            self.cli(*arguments)
        self.assertIsNotNone(caught.exception.code,
                             f"the server did not answer: {caught.exception.stderr}")
        return caught.exception.code, caught.exception.message

    def query(self, params, **signing):
        return signed_query(self.server, params, **signing)

    def rds(self, **signing):
        return rds_client(self.server, **signing)

    def create(self, identifier, engine="postgres", *extra):
        """The DBInstance of `aws rds create-db-instance` with the usual settings."""
        return self.cli("create-db-instance", "--db-instance-identifier", identifier,
                        "--engine", engine, "--db-instance-class", "db.t3.micro",
                        "--allocated-storage", "20", "--master-username", "admin1",
                        "--master-user-password", "S3cret-pw", *extra)["DBInstance"]

    def described(self, **filters):
        return self.rds().describe_db_instances(**filters)["DBInstances"]

    def wait_available(self, identifiers, deadline=120):
        """The instances, once Describe shows each of `identifiers` "available"."""
        wanted = set(identifiers)
        seen = {}

        def ready():
            found = {i["DBInstanceIdentifier"]: i for i in self.described()}
            statuses = {name: found.get(name, {}).get("DBInstanceStatus") for name in wanted}
            seen.update(statuses)
            self.assertNotIn("failed", statuses.values(), found)
            if all(status == "available" for status in statuses.values()):
                return found
            return None
        try:
            return poll(ready, deadline=deadline, interval=0.5)
        except AssertionError as late:
            raise AssertionError(f"{late}: statuses {seen}; the server said:\n"
                                 f"{self.server.output()[-4000:]}") from None

    def status_of(self, identifier):
        """The instance's DBInstanceStatus, or None once it is not found."""
        found = [i for i in self.described() if i["DBInstanceIdentifier"] == identifier]
        return found[0]["DBInstanceStatus"] if found else None

    def wait_status(self, identifier, status, deadline=120):
        """The instance, once Describe shows it in `status` (never "failed" meanwhile)."""
        def reached():
            [found] = self.described(DBInstanceIdentifier=identifier)
            self.assertNotEqual(found["DBInstanceStatus"], "failed", found)
            return found if found["DBInstanceStatus"] == status else None
        return poll(reached, deadline=deadline, interval=0.5)

    def wait_gone(self, identifier, deadline=120):
        """Waits until no instance of that identifier is listed."""
        poll(lambda: self.status_of(identifier) is None, deadline=deadline, interval=0.5)

    def paged(self, operation, key):
        """(the items of every page of boto3's paginator for `operation` under `key`, the pages)."""
        pages = list(self.rds().get_paginator(operation).paginate())
        return [item for page in pages for item in page[key]], pages

    # -- the engine -------------------------------------------------------------------------

    def labelled(self):
        """(containers, volumes) of the engine that carry the server's owner label."""
        return labelled(self.docker, self.docker_env, self.server.data_dir)

    def of_instance(self, arn):
        """(containers, volumes) of the engine labelled as the instance's of `arn` by this
        test's server: another module's server may hold an instance of the same name (every
        test server has the same account), and its things carry its own owner label."""
        labels = ["--filter", f"label={INSTANCE_LABEL}={arn}",
                  "--filter", f"label={OWNER_LABEL}={container_owner(self.server.data_dir)}"]
        return (engine(self.docker, self.docker_env, "ps", "-a", "-q", *labels),
                engine(self.docker, self.docker_env, "volume", "ls", "-q", *labels))


def engine(docker, env, *arguments):
    """The words the engine's client printed for `arguments`; an assertion when it fails."""
    done = subprocess.run([*docker, *arguments], capture_output=True, text=True, timeout=120,
                          env=env)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(arguments)}: {done.stderr}")
    return done.stdout.split()


def labelled(docker, env, data_dir):
    """(containers, volumes) that carry the owner label of the server of `data_dir`."""
    owner = f"label={OWNER_LABEL}={container_owner(data_dir)}"
    return (engine(docker, env, "ps", "-a", "-q", "--filter", owner),
            engine(docker, env, "volume", "ls", "-q", "--filter", owner))


def remove_labelled(docker, env, data_dir):
    """Removes what the server of `data_dir` left in the engine (a test's cleanup)."""
    containers, volumes = labelled(docker, env, data_dir)
    if containers:
        engine(docker, env, "rm", "-f", *containers)
    if volumes:
        engine(docker, env, "volume", "rm", *volumes)


def standin(state):
    """The stand-in docker's argv prefix and environment for the state directory `state`."""
    return [sys.executable, STANDIN], dict(os.environ, DOCKER_STANDIN_STATE=state)


def standin_calls(state):
    """The calls the stand-in took, as argv lists, in order."""
    return [call["argv"] for call in appended_lines.json_lines(os.path.join(state, "calls.jsonl"))]


def standin_runs(state):
    """The `run` calls the stand-in took, as argv lists, in order."""
    return [argv for argv in standin_calls(state) if argv[:1] == ["run"]]


def instance_arn(identifier):
    return ARN_PREFIX + "db:" + identifier


def rds_settings(images):
    return {"images": images, "endpoint_host": "127.0.0.1"}


class StandinServer(RdsCalls):
    """The class's server runs its databases in the stand-in docker, on a state directory of the
    class's own, with the `images` of the class (postgres' only unless it names others), started
    unless the class sets `started` false to prepare its data directory first. Whatever the
    stand-in started is ended when the class ends."""

    enforcement = None
    images = {"postgres": IMAGES["postgres"]}
    started = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.state = tempfile.mkdtemp(prefix="docker-standin-")
        cls.docker, cls.docker_env = standin(cls.state)
        config = {"docker_binary": STANDIN,
                  "rds": rds_settings(cls.images)}
        if cls.enforcement:
            with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
                config["iam"] = dict(json.load(shipped)["iam"], enforcement=cls.enforcement)
        cls.server = Server(config=config, env={"DOCKER_STANDIN_STATE": cls.state})
        if cls.started:
            try:
                cls.server.start()
            except BaseException:
                cls.tearDownClass()
                raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.close()
        finally:
            subprocess.run([*cls.docker, "prune"], timeout=60, env=cls.docker_env)
            shutil.rmtree(cls.state, ignore_errors=True)
            super().tearDownClass()

    def runs(self):
        return standin_runs(self.state)

    def database_calls(self):
        """The stand-in's calls that name a database container or volume, as argv lists."""
        return [argv for argv in standin_calls(self.state)
                if any(word.startswith("quoravin-rds-") for word in argv)]

    @contextlib.contextmanager
    def engine_held(self):
        """Holds the stand-in's state lock: meanwhile every call that changes a container (run,
        start, stop, rm) or a volume waits, so the work of a request stays where it began."""
        with open(os.path.join(self.state, "lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(lock, fcntl.LOCK_UN)

    def volume_folder(self, name):
        """Where the stand-in keeps the named volume's files."""
        return os.path.join(self.state, "volumes", name)


class EngineServer(RdsCalls):
    """The class's server runs its databases in the real engine with the images of
    scripts/rds-images, as the shipped configuration names them; the tests are skipped without
    them (failed under CI)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = Server()
        try:
            cls.server.start()
        except BaseException:
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            remove_labelled(cls.docker, cls.docker_env, cls.server.data_dir)
        finally:
            cls.server.close()
            super().tearDownClass()

    def setUp(self):
        for image in IMAGES.values():
            require_engine(self, image, "scripts/rds-images")
