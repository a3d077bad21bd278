"""The function runtime program (quoravin-lambda-runtime) run on the host, as a function
container runs it: events posted to its invoke interface, handler code from a task root, the
function's output and the START/END/REPORT lines on its standard output."""

import http.client
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import BUILD_DIR, SOURCE_DIR, free_port, require_engine, write_state

PROGRAM = os.path.abspath(os.path.join(BUILD_DIR, "quoravin-lambda-runtime"))
BOOTSTRAP_PY = os.path.abspath(os.path.join(SOURCE_DIR, "src", "lambda_runtime", "python", "bootstrap.py"))
FIXTURES = os.path.abspath(os.path.join(SOURCE_DIR, "tests", "fixtures", "lambda"))
PYTHON_TASK = os.path.join(FIXTURES, "python")
PROVIDED_TASK = os.path.join(FIXTURES, "provided-echo")
STANDIN = os.path.abspath(os.path.join(SOURCE_DIR, "tests", "standins", "docker.py"))
INVOKE_PATH = "/2015-03-31/functions/function/invocations"


class Runtime:
    """One running program, its output captured in a file."""

    # The function's time-out: well above a cold Python start on a loaded machine, so that only the
    # tests that time a handler out (they set their own) ever see one.
    def __init__(self, handler, task_root=PYTHON_TASK, python=True, timeout=20, env=None):
        self.port = free_port()
        self.folder = tempfile.mkdtemp(prefix="lambda-runtime-")
        self.output_path = os.path.join(self.folder, "stdout")
        # The secret that every post must carry, new for each runtime as the server makes it.
        self.token = (env or {}).get("QUORAVIN_RUNTIME_TOKEN", secrets.token_hex(16))
        environment = dict(os.environ, LAMBDA_TASK_ROOT=task_root, AWS_LAMBDA_FUNCTION_TIMEOUT=str(timeout),
                           AWS_LAMBDA_FUNCTION_NAME="orders", AWS_LAMBDA_FUNCTION_VERSION="$LATEST",
                           AWS_LAMBDA_FUNCTION_MEMORY_SIZE="256", QUORAVIN_RUNTIME_TOKEN=self.token,
                           QUORAVIN_RUNTIME_LISTEN=f"127.0.0.1:{self.port}")
        environment.update(env or {})
        argv = [PROGRAM]
        if python:
            argv += ["--bootstrap", "python3", "-u", BOOTSTRAP_PY]
        argv += ["--", handler]
        with open(self.output_path, "wb") as output:
            self.process = subprocess.Popen(argv, env=environment, stdout=output, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL)
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.time() > deadline or self.process.poll() is not None:
                    raise AssertionError(f"the runtime did not listen: {self.output()}")
                time.sleep(0.02)

    def post(self, event, headers=None, timeout=30, token=True):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        body = event if isinstance(event, bytes) else json.dumps(event).encode()
        sent = dict({"Authorization": "Bearer " + self.token} if token else {}, **(headers or {}))
        connection.request("POST", INVOKE_PATH, body=body, headers=sent)
        response = connection.getresponse()
        payload = response.read()
        connection.close()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, payload

    def output(self):
        with open(self.output_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def raw_exchange(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(data)
        received = b""
        while b"\r\n\r\n" not in received:
            chunk = s.recv(65536)
            if not chunk:
                break
            received += chunk
        return received


class RuntimeTestCase(unittest.TestCase):
    def start(self, handler, **options):
        runtime = Runtime(handler, **options)
        self.addCleanup(runtime.stop)
        return runtime


class PythonHandlerTest(RuntimeTestCase):
    def test_event_round_trip_and_warm_module_state(self):
        runtime = self.start("app.echo")
        status, headers, body = runtime.post({"a": 1})
        self.assertEqual(200, status)
        self.assertNotIn("x-amz-function-error", headers)
        self.assertEqual({"a": 1}, json.loads(body))
        counts = [json.loads(runtime.post({"count": True})[2])["count"] for _ in range(2)]
        self.assertEqual([2, 3], counts)

    def test_handler_errors(self):
        cases = [
            ("app.fail", "ValueError", "bad"),
            ("missing.handler", "Runtime.ImportModuleError", "Unable to import module 'missing': No module named 'missing'"),
            ("app.absent", "Runtime.HandlerNotFound", "Handler 'absent' missing on module 'app'"),
            ("app.unserializable", "Runtime.MarshalError", None),
            ("app.leave", "Runtime.ExitError", None),
        ]
        for handler, error_type, message in cases:
            with self.subTest(handler=handler):
                runtime = self.start(handler)
                status, headers, body = runtime.post({}, headers={"Lambda-Runtime-Aws-Request-Id": "req-1"})
                self.assertEqual(200, status)
                self.assertEqual("Unhandled", headers.get("x-amz-function-error"))
                error = json.loads(body)
                self.assertEqual(error_type, error["errorType"])
                if message is not None:
                    self.assertEqual(message, error["errorMessage"])
                if handler == "app.fail":
                    self.assertEqual("req-1", error["requestId"])
                    self.assertTrue(any("raise ValueError" in frame for frame in error["stackTrace"]),
                                    error["stackTrace"])
                if handler == "app.leave":
                    self.assertEqual("RequestId: req-1 Error: Runtime exited with error: exit status 3",
                                     error["errorMessage"])
                    # The container stays warm: the bootstrap starts again for the next event.
                    self.assertEqual("Runtime.ExitError", json.loads(runtime.post({})[2])["errorType"])
                self.assertIn("END RequestId: req-1", runtime.output())

    def test_module_path_with_a_slash(self):
        runtime = self.start("nested/deep.handler")
        self.assertEqual({"nested": True}, json.loads(runtime.post({})[2]))

    def test_time_out_kills_the_handler_and_the_next_event_answers(self):
        # The next event starts the handler's process again within its own time, as a reset
        # environment does: 3 s leave room for that start on a loaded machine.
        runtime = self.start("app.slow", timeout=3)
        began = time.monotonic()
        status, headers, body = runtime.post({})
        self.assertLess(time.monotonic() - began, 20.0)  # cut at 3 s, not after the handler's 30 s
        self.assertEqual(200, status)
        self.assertEqual("Unhandled", headers.get("x-amz-function-error"))
        self.assertEqual({"errorMessage": "Task timed out after 3.00 seconds", "errorType": "Sandbox.Timedout"},
                         json.loads(body))
        status, headers, body = runtime.post({"quick": True})
        self.assertEqual((200, {"slept": False}), (status, json.loads(body)))

    def test_output_lines_come_between_start_and_end(self):
        runtime = self.start("app.chatty", timeout=10)
        status, _, body = runtime.post({}, headers={"Lambda-Runtime-Aws-Request-Id": "chatty-1"})
        self.assertEqual((200, {"lines": 10000}), (status, json.loads(body)))
        lines = runtime.output().splitlines()
        start = lines.index("START RequestId: chatty-1 Version: $LATEST")
        end = lines.index("END RequestId: chatty-1")
        self.assertEqual([f"line {n}" for n in range(10000)] + ["last words"], lines[start + 1:end])
        self.assertRegex(lines[end + 1], r"^REPORT RequestId: chatty-1\tDuration: \d+\.\d\d ms\t"
                                         r"Billed Duration: \d+ ms\tMemory Size: 256 MB\tMax Memory Used: \d+ MB"
                                         r"\tInit Duration: \d+\.\d\d ms$")
        runtime.post({}, headers={"Lambda-Runtime-Aws-Request-Id": "chatty-2"})
        report = [line for line in runtime.output().splitlines() if line.startswith("REPORT RequestId: chatty-2")]
        self.assertEqual(1, len(report))
        self.assertNotIn("Init Duration", report[0])

    def test_what_the_handler_sees(self):
        runtime = self.start("app.inside", env={"FROM_CONTAINER": "yes"})
        status, _, body = runtime.post({"k": "v"}, headers={
            "Lambda-Runtime-Aws-Request-Id": "abc-123",
            "Lambda-Runtime-Invoked-Function-Arn": "arn:aws:lambda:us-east-1:000000000000:function:orders:prod"})
        self.assertEqual(200, status)
        seen = json.loads(body)
        # Descriptors 0-2, then only the bootstrap's own: no listening socket of the runtime leaks.
        self.assertEqual([0, 1, 2], seen["fds"][:3])
        self.assertEqual([], seen["listening"])
        self.assertEqual(seen["pid"], seen["pgid"])
        self.assertEqual(os.path.realpath(PYTHON_TASK), os.path.realpath(seen["cwd"]))
        env = seen["env"]
        self.assertEqual("app.inside", env["_HANDLER"])
        self.assertEqual(PYTHON_TASK, env["LAMBDA_TASK_ROOT"])
        self.assertEqual("/var/runtime", env["LAMBDA_RUNTIME_DIR"])
        self.assertRegex(env["AWS_LAMBDA_RUNTIME_API"], r"^127\.0\.0\.1:\d+$")
        self.assertEqual("/aws/lambda/orders", env["AWS_LAMBDA_LOG_GROUP_NAME"])
        self.assertEqual("yes", env["FROM_CONTAINER"])
        self.assertIsNone(env["QUORAVIN_RUNTIME_LISTEN"])
        context = seen["context"]
        self.assertEqual("abc-123", context["aws_request_id"])
        self.assertEqual("arn:aws:lambda:us-east-1:000000000000:function:orders:prod", context["invoked_function_arn"])
        self.assertEqual(("orders", "$LATEST", "256"), (context["function_name"], context["function_version"],
                                                        context["memory_limit_in_mb"]))
        self.assertTrue(0 < context["remaining"] <= 20_000, context["remaining"])
        self.assertEqual({"k": "v"}, json.loads(seen["event"]))


class InvokeInterfaceTest(RuntimeTestCase):
    def test_probe_and_other_paths_are_not_found(self):
        runtime = self.start("app.echo", env={"QUORAVIN_RUNTIME_TOKEN": "0123abcd"})
        self.assertTrue(raw_exchange(runtime.port, b"GET / HTTP/1.0\r\n\r\n").startswith(b"HTTP/1.1 404 "))
        # Its own token answers, so that the server tells it from another listener on the port.
        for path, status in ((b"/0123abcd", b"200"), (b"/0123abcde", b"404"), (b"/0123abc", b"404")):
            self.assertTrue(raw_exchange(runtime.port, b"GET " + path + b" HTTP/1.0\r\n\r\n")
                            .startswith(b"HTTP/1.1 " + status + b" "), path)
        connection = http.client.HTTPConnection("127.0.0.1", runtime.port, timeout=10)
        connection.request("GET", INVOKE_PATH)
        self.assertEqual(404, connection.getresponse().status)
        connection.close()

    def test_an_event_without_the_token_runs_nothing(self):
        runtime = self.start("app.echo")
        for headers in ({}, {"Authorization": "Bearer " + secrets.token_hex(16)},
                        {"Authorization": runtime.token}):
            with self.subTest(headers=headers):
                status, _, body = runtime.post({"a": 1}, headers=headers, token=False)
                self.assertEqual(403, status)
                self.assertEqual({"errorMessage": "The request does not carry this container's runtime token",
                                  "errorType": "AccessDeniedException"}, json.loads(body))
        self.assertNotIn("START", runtime.output())
        status, _, body = runtime.post({"a": 1})
        self.assertEqual((200, {"a": 1}), (status, json.loads(body)))

    def test_no_runtime_starts_without_a_token(self):
        environment = {k: v for k, v in os.environ.items() if k != "QUORAVIN_RUNTIME_TOKEN"}
        done = subprocess.run([PROGRAM, "--bootstrap", "python3", "-u", BOOTSTRAP_PY, "--", "app.echo"],
                              env=dict(environment, LAMBDA_TASK_ROOT=PYTHON_TASK,
                                       QUORAVIN_RUNTIME_LISTEN=f"127.0.0.1:{free_port()}"),
                              capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
        self.assertEqual(1, done.returncode)
        self.assertIn("QUORAVIN_RUNTIME_TOKEN is not set", done.stderr)

    def test_oversized_requests_are_refused(self):
        # Echoing 6 MiB can take longer than a second on a busy machine.
        runtime = self.start("app.echo", timeout=15)
        cases = [
            (b"POST " + INVOKE_PATH.encode() + b" HTTP/1.1\r\nContent-Length: 6291457\r\n\r\n", b" 413 "),
            (b"POST " + INVOKE_PATH.encode() + b" HTTP/1.1\r\nX-Big: " + b"a" * 70000 + b"\r\n\r\n", b" 413 "),
        ]
        for request, expected in cases:
            with self.subTest(size=len(request)):
                self.assertIn(expected, raw_exchange(runtime.port, request).split(b"\r\n")[0])
        # The largest event passes.
        status, _, body = runtime.post(b'"' + b"x" * (6291456 - 2) + b'"')
        self.assertEqual((200, 6291456), (status, len(body)))
        self.assertNotIn("START", runtime.output().split("END")[-1])

    def test_a_concurrent_invoke_is_refused(self):
        runtime = self.start("app.slow", timeout=2)
        results = []
        first = threading.Thread(target=lambda: results.append(runtime.post({})))
        first.start()
        deadline = time.time() + 5
        while "START" not in runtime.output() and time.time() < deadline:
            time.sleep(0.02)
        status, _, body = runtime.post({"quick": True})
        self.assertEqual(429, status)
        first.join()
        self.assertEqual("Sandbox.Timedout", json.loads(results[0][2])["errorType"])

    def test_sigterm_stops_the_bootstrap_and_exits_zero(self):
        runtime = self.start("app.inside")
        pid = json.loads(runtime.post({})[2])["pid"]
        runtime.process.send_signal(signal.SIGTERM)
        self.assertEqual(0, runtime.process.wait(timeout=10))
        deadline = time.time() + 5
        while os.path.exists(f"/proc/{pid}") and time.time() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(f"/proc/{pid}"), "the bootstrap outlived the runtime")


class CustomRuntimeTest(RuntimeTestCase):
    def test_shell_bootstrap_echoes_the_event(self):
        if shutil.which("busybox") is None:
            self.skipTest("busybox is not installed (scripts/bootstrap installs busybox-static)")
        runtime = self.start("function.handler", task_root=PROVIDED_TASK, python=False, timeout=5)
        for event in ({"x": "y"}, [1, 2, 3]):
            status, headers, body = runtime.post(event, headers={"Lambda-Runtime-Aws-Request-Id": "shell-1"})
            self.assertEqual((200, event), (status, json.loads(body)))
        self.assertIn("echoing shell-1", runtime.output())


class ImageRunner:
    """Runs a function image through a docker command line, as `docker run -d` and `inspect`."""

    def __init__(self, test, docker, env=None):
        self.test, self.docker, self.env = test, docker, env
        # On a test's own command line: a token of no worth beyond the test's containers.
        self.token = secrets.token_hex(16)

    def call(self, *words, timeout=120):
        done = subprocess.run(self.docker + list(words), env=self.env, capture_output=True, text=True,
                              timeout=timeout)
        self.test.assertEqual(0, done.returncode, done.stderr)
        return done.stdout.strip()

    def start(self, image, task_root, *command):
        # As the server runs them: on the host's network, listening on a loopback port of its own.
        port = free_port()
        # A cold import of boto3 in a fresh container can take seconds on a loaded machine: the function's
        # time-out is set well above the 3 s default so that only a hang fails the test.
        container = self.call("run", "-d", "--network", "host", "-e", f"QUORAVIN_RUNTIME_LISTEN=127.0.0.1:{port}",
                              "-e", "AWS_LAMBDA_FUNCTION_TIMEOUT=60", "-e", "QUORAVIN_RUNTIME_TOKEN=" + self.token,
                              "-v", f"{task_root}:/var/task:ro", image, *command)
        self.test.addCleanup(lambda: subprocess.run(self.docker + ["rm", "-f", container], env=self.env,
                                                    capture_output=True, timeout=60))
        deadline = time.time() + 60
        while True:
            try:
                reply = raw_exchange(port, b"GET / HTTP/1.0\r\n\r\n")
                if reply.startswith(b"HTTP/1.1 404"):
                    return port
            except OSError:
                pass
            if time.time() > deadline:
                raise AssertionError("the function container did not answer its probe: "
                                     + self.call("logs", container))
            time.sleep(0.1)

    def invoke(self, port, event):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        connection.request("POST", INVOKE_PATH, body=json.dumps(event).encode(),
                           headers={"Authorization": "Bearer " + self.token})
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response.status, json.loads(body)

    def check_both_images(self):
        port = self.start("quoravin/lambda-python3.11:1", PYTHON_TASK, "app.echo")
        self.test.assertEqual((200, {"a": 1}), self.invoke(port, {"a": 1}))
        port = self.start("quoravin/lambda-python3.11:1", PYTHON_TASK, "app.boto")
        status, body = self.invoke(port, {})
        self.test.assertEqual(200, status)
        self.test.assertIn("boto3", body)
        port = self.start("quoravin/lambda-provided:1", PROVIDED_TASK, "function.handler")
        self.test.assertEqual((200, {"b": [2]}), self.invoke(port, {"b": [2]}))


class StandinImagesTest(unittest.TestCase):
    """The docker stand-in runs both runtime images with this program on the host."""

    def test_runtime_images_run_through_the_standin(self):
        if shutil.which("busybox") is None:
            self.skipTest("busybox is not installed (scripts/bootstrap installs busybox-static)")
        state = tempfile.mkdtemp(prefix="docker-standin-")
        write_state(os.path.join(state, "settings.json"), {"runtime": PROGRAM})
        runner = ImageRunner(self, [sys.executable, STANDIN], env=dict(os.environ, DOCKER_STANDIN_STATE=state))
        self.addCleanup(shutil.rmtree, state, True)
        runner.check_both_images()


class RealEngineImagesTest(unittest.TestCase):
    """scripts/lambda-images against a real container engine; skipped where none answers."""

    def test_images_build_once_and_run_functions(self):
        require_engine(self)
        script = os.path.join(SOURCE_DIR, "scripts", "lambda-images")
        env = dict(os.environ, QUORAVIN_BUILD_DIR=BUILD_DIR)
        first = subprocess.run([sys.executable, script], env=env, capture_output=True, text=True, timeout=1800)
        self.assertEqual(0, first.returncode, first.stderr)
        second = subprocess.run([sys.executable, script], env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(0, second.returncode, second.stderr)
        self.assertEqual(2, second.stdout.count(": unchanged"), second.stdout)
        ImageRunner(self, ["docker"]).check_both_images()


class NoEngineTest(unittest.TestCase):
    def test_images_script_exits_zero_without_an_engine(self):
        script = os.path.join(SOURCE_DIR, "scripts", "lambda-images")
        done = subprocess.run([sys.executable, script, "--docker", "/nonexistent/docker"], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertIn("no container engine answers", done.stdout)


if __name__ == "__main__":
    unittest.main()
