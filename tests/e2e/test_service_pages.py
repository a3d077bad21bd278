"""The worked example of every page under docs/services/ runs as written against a server on the
shipped configuration, the way the README sets a shell up (the root user's keys, us-east-1),
each page in a working directory of its own. The examples name the shipped endpoint,
http://127.0.0.1:4566; the test's server listens elsewhere, and that address stands in for it
(as its port does for every other "4566" of a line: a listener's port, a host's).
Workloads run for real: containers on the Docker engine, machines on LXD, each page's docker
client logged in through a configuration folder of the test's own.

An example is the ```sh blocks of a page's "## Example" section. Each line (a trailing backslash
joins the next) runs in turn and must exit 0: a plain `aws …` command through the warm CLI, any
other line (a file written with `printf`, a pipe, a `$(…)`) through bash. A line ending in
`# fails` must exit non-zero instead: an example may show an error a user meets.

A page's public image (a user's engine pulls it from the internet) is replaced, as the endpoint
is, by a stand-in that the test makes in the engine from a local image (the same programs, no
entry point); its name is on a loopback port nothing listens on, so a pull of it never leaves the
host."""
import concurrent.futures
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

import warm_cli
from harness import Server, SOURCE_DIR, registry_container

PAGES = pathlib.Path(SOURCE_DIR) / "docs" / "services"
SHELL_SIGNS = re.compile(r"[$`|><;&()*?]")


def example_lines(text):
    """The example's command lines, continuations joined, comments and blank lines left out."""
    section = re.search(r"^## Example\s*$(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not section:
        return []
    lines = []
    for block in re.findall(r"^```sh\s*$(.*?)^```\s*$", section.group(1), re.M | re.S):
        pending = ""
        for raw in block.splitlines():
            pending += raw.rstrip()
            if pending.endswith("\\"):
                pending = pending[:-1] + " "
                continue
            line, pending = pending.strip(), ""
            if line and not line.startswith("#"):
                lines.append(line)
    return lines


SHIPPED_ENDPOINT = "http://127.0.0.1:4566"
SHIPPED_PORT = re.compile(r"\b4566\b")
# {public image a page names: its local stand-in}
STAND_INS = {"busybox:1.36": "127.0.0.1:1/quoravin-test/busybox:1.36"}
STAND_IN_SOURCE = "quoravin/lambda-provided:1"


def make_stand_ins():
    """Commits each stand-in from the local source image, without its entry point; one that
    cannot be made is left absent (the page then fails at its pull, on loopback)."""
    for stand_in in STAND_INS.values():
        try:
            made = subprocess.run(["docker", "create", "--pull", "never", "--entrypoint", "",
                                   STAND_IN_SOURCE, "sh"], capture_output=True, text=True,
                                  timeout=120)
            if made.returncode != 0:
                continue
            container = made.stdout.strip()
            subprocess.run(["docker", "commit", "--change", "ENTRYPOINT []", "--change",
                            'CMD ["sh"]', container, stand_in], capture_output=True, timeout=120)
            subprocess.run(["docker", "rm", "-f", container], capture_output=True, timeout=120)
        except (OSError, subprocess.TimeoutExpired):
            continue


def run_line(line, env, cwd, endpoint):
    line = SHIPPED_PORT.sub(endpoint.rsplit(":", 1)[1], line.replace(SHIPPED_ENDPOINT, endpoint))
    for public, stand_in in STAND_INS.items():
        line = line.replace(f'"image":"{public}"', f'"image":"{stand_in}"')
    expect_failure = line.endswith("# fails")
    command = line[:-len("# fails")].strip() if expect_failure else line
    if command.startswith("aws ") and not SHELL_SIGNS.search(command):
        done = warm_cli.run(shlex.split(command), env=env, cwd=cwd, capture_output=True, text=True, timeout=300)
    else:
        done = subprocess.run(["bash", "-o", "pipefail", "-c", command], env=env, cwd=cwd,
                              capture_output=True, text=True, timeout=300)
    failed = done.returncode != 0
    return failed == expect_failure, f"$ {line}\n(exit {done.returncode})\n{done.stdout}{done.stderr}"


class ServicePagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
            account = json.load(shipped)["account_id"]
        make_stand_ins()
        cls.server = Server(config={"account_id": account, "lxc_binary": "lxc"})
        cls.server.start()
        cls.docker_config = tempfile.mkdtemp(prefix="page-docker-")
        cls.env = {key: value for key, value in os.environ.items()
                   if not key.startswith("AWS_")}
        cls.env.update(AWS_DEFAULT_REGION="us-east-1",
                       AWS_ACCESS_KEY_ID=cls.server.access_key,
                       AWS_SECRET_ACCESS_KEY=cls.server.secret_key, AWS_PAGER="",
                       DOCKER_CONFIG=cls.docker_config)

    @classmethod
    def tearDownClass(cls):
        # What a page that stopped half-way left running: its machines first, while the server
        # runs; after it, the registry it started (named after its installation) and the images
        # pushed to it.
        try:
            left = cls.aws("ec2", "describe-instances", "--filters",
                           "Name=instance-state-name,Values=pending,running,stopping,stopped",
                           "--query", "Reservations[].Instances[].InstanceId", "--output", "text")
            if left.split():
                cls.aws("ec2", "terminate-instances", "--instance-ids", *left.split())
                cls.aws("ec2", "wait", "instance-terminated", "--instance-ids", *left.split())
        finally:
            cls.server.close()
            registry = registry_container(cls.server.data_dir)
            for command in (["rm", "-f", "-v", registry], ["volume", "rm", "-f", registry + "-data"]):
                subprocess.run(["docker", *command], capture_output=True, timeout=240)
            images = subprocess.run(["docker", "images", "--format", "{{.Repository}}:{{.Tag}}"],
                                    capture_output=True, text=True, timeout=60).stdout.split()
            pushed = [image for image in images
                      if image.startswith(f"localhost:{cls.server.registry_port}/")]
            if pushed:
                subprocess.run(["docker", "rmi", "-f", *pushed], capture_output=True, timeout=240)
            shutil.rmtree(cls.docker_config, ignore_errors=True)

    @classmethod
    def aws(cls, *arguments):
        return warm_cli.run(["aws", "--endpoint-url", cls.server.endpoint, *arguments], env=cls.env,
                            capture_output=True, text=True, timeout=600).stdout

    def run_page(self, page):
        folder = tempfile.mkdtemp(prefix=f"page-{page.stem}-")
        transcript = []
        for line in example_lines(page.read_text()):
            passed, shown = run_line(line, self.env, folder, self.server.endpoint)
            transcript.append(shown)
            if not passed:
                return False, "\n".join(transcript)
        return True, ""

    def test_every_page_has_an_example_that_runs(self):
        pages = sorted(PAGES.glob("*.md"))
        self.assertTrue(pages, f"no pages under {PAGES}")
        for page in pages:
            with self.subTest(page.name):
                self.assertTrue(example_lines(page.read_text()), "the page has no example")
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            outcomes = dict(zip(pages, pool.map(self.run_page, pages)))
        for page, (passed, transcript) in outcomes.items():
            with self.subTest(page.name):
                self.assertTrue(passed, transcript)


if __name__ == "__main__":
    unittest.main()
