"""A function's environment variables reach its container and nothing on the host: not the
`docker` client's environment, not its command line. A function whose LD_PRELOAD names a
library of its own unpacked code runs, its other variables reach the handler, and the library
never runs on the host. A code package with an entry that climbs out of its directory is refused
as a bad zip, and the reply names no directory of the host.

The stand-in `docker` (tests/standins/docker.py) is a dynamically linked Python program, as is
Debian's docker client, so a library preloaded into the client would run and leave its marker.
"""
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import botocore.exceptions

from harness import Server, appended_lines, require_engine
from test_lambda_invoke import CONFIG, ROLE, SOURCE_DIR, Engine, server_with

HANDLER = '''
import os

def handler(event, context):
    return {name: os.environ.get(name) for name in ("GREETING", "LD_PRELOAD", "PEM")}
'''
LIBRARY = r'''
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void mark(void) {
    int fd = open(MARKER, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        (void)write(fd, "ran\n", 4);
        close(fd);
    }
}
'''
GREETING = "hello = world # s3cr3t-greeting "
# A value an env file cannot carry: it travels packed and the function runtime unpacks it.
PEM = "-----BEGIN KEY-----\nAAAA\r\nBBBB\n-----END KEY-----\n"
COMPILER = shutil.which("cc") or shutil.which("gcc")


class PreloadFixture:
    """A marker path on the host and a code package holding the handler and a library that
    writes the marker from wherever it is loaded."""

    def __init__(self, test):
        self.folder = tempfile.mkdtemp(prefix="lambda-variables-")
        test.addCleanup(shutil.rmtree, self.folder, True)
        self.marker = os.path.join(self.folder, "marker")
        source = os.path.join(self.folder, "mark.c")
        with open(source, "w") as out:
            out.write(LIBRARY)
        library = os.path.join(self.folder, "mark.so")
        subprocess.run([COMPILER, "-shared", "-fPIC", f'-DMARKER="{self.marker}"', "-o", library,
                        source], check=True, capture_output=True, timeout=60)
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr("app.py", HANDLER)
            with open(library, "rb") as compiled:
                archive.writestr("mark.so", compiled.read())
        self.package = buffer.getvalue()

    def run_function(self, test, server, lam, runtime="python3.11"):
        """Creates the function, points its LD_PRELOAD at the library in its unpacked code on
        this host (the path a leaked error would give away) and invokes it; returns what the
        handler saw."""
        lam.create_function(FunctionName="preload", Runtime=runtime, Handler="app.handler",
                            Role=ROLE, Code={"ZipFile": self.package})
        found = [os.path.join(top, "mark.so") for top, _, files in os.walk(server.data_dir)
                 if "mark.so" in files]
        test.assertEqual(len(found), 1, found)
        lam.update_function_configuration(FunctionName="preload", Environment={"Variables": {
            "LD_PRELOAD": found[0], "GREETING": GREETING, "PEM": PEM}})
        reply = lam.invoke(FunctionName="preload", Payload=b"{}")
        test.assertNotIn("FunctionError", reply)
        return json.load(reply["Payload"]), found[0]


@unittest.skipUnless(COMPILER, "no C compiler to build the preloaded library")
class StandinVariablesTest(unittest.TestCase):
    def setUp(self):
        self.engine = Engine()
        self.addCleanup(self.engine.close)
        self.server = server_with(self.engine)
        self.addCleanup(self.server.close)
        self.server.start()
        self.lam = self.server.client("lambda", **CONFIG)

    def test_variables_reach_the_container_and_never_the_client(self):
        fixture = PreloadFixture(self)
        seen, library = fixture.run_function(self, self.server, self.lam)
        self.assertEqual((seen["GREETING"], seen["PEM"]), (GREETING, PEM))
        self.assertFalse(os.path.exists(fixture.marker), "the preloaded library ran on the host")

        # The container was given both variables; the docker client got neither, by name or by
        # value.
        containers = self.engine.named("quoravin-lambda-us-east-1-preload-")
        self.assertEqual(len(containers), 1)
        env = next(iter(containers.values()))["env"]
        self.assertEqual((env["LD_PRELOAD"], env["GREETING"]), (library, GREETING))
        self.assertNotIn("PEM", env)
        self.assertIn("QUORAVIN_PACKED_ENVIRONMENT", env)
        calls = appended_lines.json_lines(os.path.join(self.engine.state, "calls.jsonl"))
        runs = [call for call in calls if call["argv"][:1] == ["run"]]
        self.assertTrue(runs)
        for call in calls:
            self.assertFalse({"LD_PRELOAD", "GREETING"} & set(call["env"]), call)
            self.assertNotIn("s3cr3t-greeting", json.dumps(call["argv"]), call)
        for call in runs:
            at = call["argv"].index("--env-file")
            self.assertEqual(call["argv"][at + 1], "/dev/stdin")

    def test_a_climbing_entry_is_a_bad_zip_and_the_reply_names_no_host_path(self):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr("app.py", HANDLER)
            archive.writestr("../escaped.txt", "out")
        with self.assertRaises(botocore.exceptions.ClientError) as raised:
            self.lam.create_function(FunctionName="climbs", Runtime="python3.11",
                                     Handler="app.handler", Role=ROLE,
                                     Code={"ZipFile": buffer.getvalue()})
        error = raised.exception.response
        self.assertEqual((error["ResponseMetadata"]["HTTPStatusCode"], error["Error"]["Code"],
                          error["Error"]["Message"]),
                         (400, "InvalidParameterValueException",
                          "Could not unzip uploaded file. Please check your file, then try to "
                          "upload again."))
        self.assertNotIn(self.server.root, json.dumps(error))
        escaped = [os.path.join(top, name) for top, _, files in os.walk(self.server.root)
                   for name in files if name == "escaped.txt"]
        self.assertEqual(escaped, [])
        with self.assertRaises(self.lam.exceptions.ResourceNotFoundException):
            self.lam.get_function(FunctionName="climbs")


def measured(variables):
    """The variables as the compact JSON object whose length the 4 KB bound counts."""
    return json.dumps(variables, separators=(",", ":"), ensure_ascii=False, sort_keys=True)


def pem_of_length(length):
    """A value with line breaks whose variables {"PEM": value} measure `length` bytes."""
    head = "-----BEGIN KEY-----\n" + ("A" * 63 + "\n") * 40
    return head + "B" * (length - len(measured({"PEM": head})))


class VariablesBoundTest(unittest.TestCase):
    """A function's variables measure at most 4 KB in all; more is refused when they are set, and
    the most that passes reaches the handler unchanged."""

    def setUp(self):
        self.engine = Engine()
        self.addCleanup(self.engine.close)
        self.server = server_with(self.engine)
        self.addCleanup(self.server.close)
        self.server.start()
        self.lam = self.server.client("lambda", **CONFIG)
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr("app.py", HANDLER)
        self.package = buffer.getvalue()

    def refusal(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as raised:
            call()
        error = raised.exception.response
        return (error["ResponseMetadata"]["HTTPStatusCode"], error["Error"]["Code"],
                error["Error"]["Message"])

    def seen_pem(self):
        reply = self.lam.invoke(FunctionName="bound", Payload=b"{}")
        self.assertNotIn("FunctionError", reply)
        return json.load(reply["Payload"])["PEM"]

    def test_variables_past_4_kb_are_refused_up_front(self):
        largest = pem_of_length(4096)
        self.assertEqual(len(measured({"PEM": largest})), 4096)
        self.lam.create_function(FunctionName="bound", Runtime="python3.11", Handler="app.handler",
                                 Role=ROLE, Code={"ZipFile": self.package},
                                 Environment={"Variables": {"PEM": largest}})
        self.assertEqual(self.seen_pem(), largest)

        too_large = [
            {"PEM": "x" * 60000 + "\n" + "y" * 10},
            {"PEM": pem_of_length(4097)},
            {"A1": "a" * 2100, "B1": "b" * 2100},
        ]
        for variables in too_large:
            expected = (400, "InvalidParameterValueException",
                        "Lambda was unable to configure your environment variables because the "
                        "environment variables you have provided exceeded the 4KB limit. Bytes "
                        "measured: " + str(len(measured(variables))))
            with self.subTest(measured=len(measured(variables))):
                self.assertEqual(self.refusal(lambda: self.lam.create_function(
                    FunctionName="unbound", Runtime="python3.11", Handler="app.handler", Role=ROLE,
                    Code={"ZipFile": self.package}, Environment={"Variables": variables})), expected)
                self.assertEqual(self.refusal(lambda: self.lam.update_function_configuration(
                    FunctionName="bound", Environment={"Variables": variables})), expected)
        with self.assertRaises(self.lam.exceptions.ResourceNotFoundException):
            self.lam.get_function(FunctionName="unbound")
        self.assertEqual(self.lam.get_function_configuration(FunctionName="bound")["Environment"],
                         {"Variables": {"PEM": largest}})
        self.assertEqual(self.seen_pem(), largest)


@unittest.skipUnless(COMPILER, "no C compiler to build the preloaded library")
class RealEngineVariablesTest(unittest.TestCase):
    """The same on a real engine, through Debian's dynamically linked docker client where it is
    installed; skipped where no engine answers."""

    def test_variables_reach_the_container_and_never_the_client(self):
        require_engine(self)
        images = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "lambda-images")],
                                capture_output=True, text=True, timeout=1800)
        self.assertEqual(images.returncode, 0, images.stderr)
        client = "/usr/bin/docker" if os.access("/usr/bin/docker", os.X_OK) else "docker"
        server = Server(config={"docker_binary": client, "lambda": {
            "runtimes": {"python3.11": "quoravin/lambda-python3.11:1"}}})
        self.addCleanup(server.close)
        server.start()
        fixture = PreloadFixture(self)
        seen, library = fixture.run_function(self, server, server.client("lambda", **CONFIG))
        # In the container the host path names no file: the loader skips it and the handler runs.
        self.assertEqual(seen, {"GREETING": GREETING, "LD_PRELOAD": library, "PEM": PEM})
        self.assertFalse(os.path.exists(fixture.marker), "the preloaded library ran on the host")


if __name__ == "__main__":
    unittest.main()
