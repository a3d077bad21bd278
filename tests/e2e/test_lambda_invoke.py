"""Lambda Invoke end to end: functions run in warm containers of the stand-in `docker`
(tests/standins/docker.py), which runs the function runtime images with the built
quoravin-lambda-runtime on this host, driven by the AWS CLI and boto3."""
import base64
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

import boto3
import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import (ACCOUNT_ID, BUILD_DIR, REGIONS, SOURCE_DIR, Server, ServerTestCase,
                     appended_lines, own_processes, require_engine, write_state)
from iam_cli import aws_cli
import warm_cli

STANDIN = os.path.abspath(os.path.join(SOURCE_DIR, "tests", "standins", "docker.py"))
ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/lambda-exec"
RUNTIMES = {
    "python3.11": "quoravin/lambda-python3.11:1",
    "broken": "quoravin/no-such-image:1",
    "quits": "quits:1",
}
HANDLERS = '''
import json, os, socket, time

count = 0

def counter(event, context):
    global count
    count += 1
    return {"count": count}

def echo(event, context):
    return event

def chatty(event, context):
    print("hello from the handler")
    return {"ok": True}

def fail(event, context):
    raise ValueError("bad input")

def slow(event, context):
    time.sleep(event.get("seconds", 3))
    return {"slept": True}

def mark(event, context):
    with open(event["marker"], "a") as out:
        out.write("x")
    time.sleep(event.get("sleep", 0))
    return {"marked": True}

def keep(event, context):
    with open(os.environ["KEEP"], "ab", buffering=0) as out:  # one write of the whole line
        out.write((json.dumps(event) + "\\n").encode())
    return {}

def report(event, context):
    with socket.create_connection(("127.0.0.1", event["port"]), timeout=10) as out:
        out.sendall(b"ran")
    time.sleep(event.get("sleep", 0))
    return {"reported": True}

def timed(event, context):
    start = time.time()
    time.sleep(event.get("seconds", 0.5))
    return {"start": start, "end": time.time()}
'''
# No client retry: a retried 500 would run the handler a second time.
CONFIG = {"retries": {"total_max_attempts": 1}, "read_timeout": 60}
# The SDK's own retries, as every client sends them by default: a call answered 500 is sent
# again with the same invocation id.
RETRIED = {"retries": {"total_max_attempts": 3, "mode": "standard"}, "read_timeout": 60}


def retrying_client(server):
    """A Lambda client that retries as the SDK does, and the list of the attempts it sent."""
    client = server.client("lambda", **RETRIED)
    attempts = []
    client.meta.events.register("before-send.lambda.Invoke",
                                lambda request, **_: attempts.append(request.headers.get("amz-sdk-request")))
    return client, attempts


def archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", HANDLERS)
    return out.getvalue()


class Engine:
    """The stand-in engine's state directory and what it knows of containers."""

    def __init__(self):
        self.state = tempfile.mkdtemp(prefix="docker-standin-")
        write_state(os.path.join(self.state, "images.json"), {"quits:1": ["/bin/true"]})
        write_state(os.path.join(self.state, "settings.json"),
                    {"runtime": os.path.join(BUILD_DIR, "quoravin-lambda-runtime")})

    def containers(self):
        try:
            with open(os.path.join(self.state, "containers.json")) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def named(self, prefix):
        return {cid: record for cid, record in self.containers().items()
                if record["name"].startswith(prefix)}

    def runs(self):
        calls = appended_lines.json_lines(os.path.join(self.state, "calls.jsonl"))
        return [call["argv"] for call in calls if call["argv"][:1] == ["run"]]

    def close(self):
        subprocess.run([sys.executable, STANDIN, "prune"], env=dict(os.environ, DOCKER_STANDIN_STATE=self.state),
                       capture_output=True, timeout=60)
        shutil.rmtree(self.state, ignore_errors=True)


def server_with(engine, **lambda_settings):
    return Server(config={"docker_binary": STANDIN, "lambda": {"runtimes": RUNTIMES, **lambda_settings}},
                  env={"DOCKER_STANDIN_STATE": engine.state})


class EngineServerTestCase(ServerTestCase):
    """One server for the test class, running its functions on a stand-in engine of its own
    (`cls.engine`)."""
    server_config = {"docker_binary": STANDIN, "lambda": {"runtimes": RUNTIMES}}

    @classmethod
    def setUpClass(cls):
        cls.engine = Engine()
        cls.server_env = {"DOCKER_STANDIN_STATE": cls.engine.state}
        try:
            super().setUpClass()
        except BaseException:
            cls.engine.close()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.engine.close()


def start_with_engine(cls):
    """Gives a test class a stand-in engine `cls.engine`, a started server `cls.server` that
    runs functions on it and a Lambda client `cls.lam`; a failed start closes both."""
    cls.engine = Engine()
    cls.server = server_with(cls.engine)
    try:
        cls.server.start()
    except BaseException:
        cls.server.close()
        cls.engine.close()
        raise
    cls.lam = cls.server.client("lambda", **CONFIG)


def create(lam, name, handler="app.echo", runtime="python3.11", **extra):
    return lam.create_function(FunctionName=name, Runtime=runtime, Handler=handler, Role=ROLE,
                               Code={"ZipFile": archive()}, **extra)


def wait_until(condition, seconds=15):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class InvokeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_with_engine(cls)
        cls.work = tempfile.mkdtemp(prefix="lambda-invoke-")
        for name, handler, extra in [("echo", "app.echo", {}), ("chatty", "app.chatty", {}),
                                     ("fail", "app.fail", {}), ("slow", "app.slow", {"Timeout": 1}),
                                     ("mark", "app.mark", {"Timeout": 10}), ("timed", "app.timed", {}),
                                     ("timed2", "app.timed", {}), ("broken", "app.echo", {"Runtime": "broken"}),
                                     ("quits", "app.echo", {"Runtime": "quits"})]:
            args = dict(extra)
            create(cls.lam, name, handler, args.pop("Runtime", "python3.11"), **args)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.engine.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def refusal(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        response = caught.exception.response
        return (response["ResponseMetadata"]["HTTPStatusCode"], response["Error"]["Code"],
                response["Error"]["Message"])

    def raw(self, path, body=b"", headers=None):
        request = botocore.awsrequest.AWSRequest(method="POST", url=self.server.endpoint + path, data=body,
                                                 headers=headers or {})
        credentials = botocore.credentials.Credentials(self.server.access_key, self.server.secret_key)
        botocore.auth.SigV4Auth(credentials, "lambda", REGIONS[0]).add_auth(request)
        status, _, reply = self.server.request("POST", path, body or None, dict(request.headers), timeout=60)
        return status, json.loads(reply) if reply else None

    def marker(self):
        return tempfile.mktemp(dir=self.work)

    def test_cli_invoke_reuses_the_warm_container_and_tails_the_log(self):
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGIONS[0])
        event_path = os.path.join(self.work, "event.json")
        with open(event_path, "w") as out:
            json.dump({"hello": "world"}, out)
        for attempt in range(2):
            out_path = os.path.join(self.work, f"out{attempt}.json")
            done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, "lambda", "invoke",
                                 "--function-name", "echo", "--payload", "fileb://" + event_path, out_path],
                                env=env, capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(json.loads(done.stdout), {"StatusCode": 200, "ExecutedVersion": "$LATEST"})
            with open(out_path) as reply:
                self.assertEqual(json.load(reply), {"hello": "world"})
        containers = self.engine.named("quoravin-lambda-us-east-1-echo-")
        self.assertEqual(len(containers), 1, containers)
        self.assertRegex(next(iter(containers.values()))["name"],
                         r"^quoravin-lambda-us-east-1-echo-latest-[0-9a-f]{12}$")
        self.assertEqual(len([argv for argv in self.engine.runs()
                              if any(word.startswith("quoravin-lambda-us-east-1-echo-") for word in argv)]), 1)

        reply = self.lam.invoke(FunctionName="chatty", LogType="Tail", Payload=b"{}")
        log = base64.b64decode(reply["LogResult"]).decode()
        request_id = reply["ResponseMetadata"]["RequestId"]
        self.assertTrue(log.startswith("START RequestId: " + request_id), log)
        self.assertIn("hello from the handler", log)
        self.assertIn("END RequestId: " + request_id, log)
        self.assertIn("REPORT RequestId: " + request_id, log)
        self.assertEqual(json.load(reply["Payload"]), {"ok": True})
        self.assertNotIn("LogResult", self.lam.invoke(FunctionName="chatty"))

    def test_function_output_reaches_its_log_group(self):
        logs = self.server.client("logs")

        def count():
            try:
                events = logs.filter_log_events(logGroupName="/aws/lambda/chatty",
                                                filterPattern="hello")["events"]
            except logs.exceptions.ResourceNotFoundException:
                return 0
            # Output is stored after the reply: the group may exist before its first event.
            self.assertLessEqual({e["logStreamName"] for e in events}, {"$LATEST/runtime"})
            return len(events)

        for invocation_type in ["RequestResponse", "Event"]:
            before = count()
            self.lam.invoke(FunctionName="chatty", InvocationType=invocation_type, Payload=b"{}")
            self.assertTrue(wait_until(lambda: count() > before, 15), invocation_type)

        # The same through the AWS CLI.
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        for invocation_type in ["RequestResponse", "Event"]:
            before = count()
            aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                    "lambda", "invoke", "--function-name", "chatty", "--invocation-type",
                    invocation_type, os.path.join(self.work, "cli-out.json"))
            self.assertTrue(wait_until(lambda: count() > before, 15), invocation_type)
            found = aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                            "logs", "filter-log-events", "--log-group-name", "/aws/lambda/chatty",
                            "--filter-pattern", "hello")["events"]
            self.assertEqual(len(found), before + 1, invocation_type)
            self.assertEqual({e["logStreamName"] for e in found}, {"$LATEST/runtime"})
            self.assertTrue(all("\nhello from the handler\n" in e["message"] for e in found))

    def test_function_errors_and_time_outs(self):
        reply = self.lam.invoke(FunctionName="fail", Payload=b'{"a": 1}')
        self.assertEqual((reply["StatusCode"], reply["FunctionError"]), (200, "Unhandled"))
        error = json.load(reply["Payload"])
        self.assertEqual((error["errorType"], error["errorMessage"]), ("ValueError", "bad input"))
        self.assertEqual(error["requestId"], reply["ResponseMetadata"]["RequestId"])
        self.assertTrue(any("raise ValueError" in frame for frame in error["stackTrace"]), error)

        began = time.monotonic()
        reply = self.lam.invoke(FunctionName="slow", Payload=b'{"seconds": 30}')
        self.assertLess(time.monotonic() - began, 15)  # cut at 1 s, not after the handler's 30 s
        self.assertEqual((reply["StatusCode"], reply["FunctionError"]), (200, "Unhandled"))
        self.assertEqual(json.load(reply["Payload"]),
                         {"errorMessage": "Task timed out after 1.00 seconds", "errorType": "Sandbox.Timedout"})
        reply = self.lam.invoke(FunctionName="slow", Payload=b'{"seconds": 0}')
        self.assertEqual(json.load(reply["Payload"]), {"slept": True})

    def test_event_and_dry_run(self):
        marker = self.marker()
        began = time.monotonic()
        reply = self.lam.invoke(FunctionName="mark", InvocationType="Event",
                                Payload=json.dumps({"marker": marker, "sleep": 4}).encode())
        self.assertLess(time.monotonic() - began, 4)  # answered before the handler is done
        self.assertEqual((reply["StatusCode"], reply["ExecutedVersion"]), (202, "$LATEST"))
        self.assertEqual(reply["Payload"].read(), b"")
        self.assertTrue(wait_until(lambda: os.path.exists(marker)), "the event did not run")

        runs = len(self.engine.runs())
        create(self.lam, "dry", "app.echo")
        reply = self.lam.invoke(FunctionName="dry", InvocationType="DryRun")
        self.assertEqual((reply["StatusCode"], reply["ExecutedVersion"]), (204, "$LATEST"))
        self.assertEqual(len(self.engine.runs()), runs)
        self.assertEqual(self.engine.named("quoravin-lambda-us-east-1-dry-"), {})

    def test_one_function_runs_one_invocation_at_a_time(self):
        def spans(names):
            results = []
            def call(name):
                reply = self.lam.invoke(FunctionName=name, Payload=b'{"seconds": 1}')
                results.append(json.load(reply["Payload"]))
            threads = [threading.Thread(target=call, args=(name,)) for name in names]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            return sorted((r["start"], r["end"]) for r in results)

        # Warm both first, so that only the invocations themselves are compared.
        self.lam.invoke(FunctionName="timed", Payload=b'{"seconds": 0}')
        self.lam.invoke(FunctionName="timed2", Payload=b'{"seconds": 0}')
        first, second = spans(["timed", "timed"])
        self.assertLessEqual(first[1], second[0])
        first, second = spans(["timed", "timed2"])
        self.assertLess(second[0], first[1])

    def test_bad_input(self):
        self.assertEqual(self.refusal(lambda: self.lam.invoke(FunctionName="echo", Payload=b"nul")),
                         (400, "InvalidRequestContentException",
                          "Could not parse request body into json: Could not parse payload into json"))
        arn = f"arn:aws:lambda:us-east-1:{ACCOUNT_ID}:function:"
        self.assertEqual(self.refusal(lambda: self.lam.invoke(FunctionName="nope")),
                         (404, "ResourceNotFoundException", "Function not found: " + arn + "nope"))
        self.assertEqual(self.refusal(lambda: self.lam.invoke(FunctionName="echo", Qualifier="7")),
                         (404, "ResourceNotFoundException", "Function not found: " + arn + "echo:7"))
        path = "/2015-03-31/functions/echo/invocations"
        self.assertEqual(self.raw(path, b"{}", {"X-Amz-Log-Type": "tail"}),
                         (400, {"Message": "1 validation error detected: Value 'tail' at 'logType' failed to "
                                           "satisfy constraint: Member must satisfy enum value set: [None, Tail]",
                                "message": "1 validation error detected: Value 'tail' at 'logType' failed to "
                                           "satisfy constraint: Member must satisfy enum value set: [None, Tail]",
                                "Type": "User"}))
        status, body = self.raw(path, b"{}", {"X-Amz-Invocation-Type": "event"})
        self.assertEqual((status, body["Message"]),
                         (400, "1 validation error detected: Value 'event' at 'invocationType' failed to satisfy "
                               "constraint: Member must satisfy enum value set: [Event, RequestResponse, DryRun]"))
        status, body = self.raw(path, b" " * 6291457)
        self.assertEqual((status, body["Message"]),
                         (413, "Request must be smaller than 6291456 bytes for the Invoke operation"))
        status, body = self.raw(path, b" " * 262145, {"X-Amz-Invocation-Type": "Event"})
        self.assertEqual((status, body["Message"]),
                         (413, "Request must be smaller than 262144 bytes for the Invoke operation"))

        status, code, message = self.refusal(lambda: self.lam.invoke(FunctionName="broken"))
        self.assertEqual((status, code), (500, "ServiceException"))
        self.assertTrue(message.startswith("The function runtime failed: "), message)
        self.assertEqual(self.refusal(lambda: self.lam.invoke(FunctionName="quits")),
                         (500, "ServiceException", "The function runtime did not start listening within 10 seconds."))
        self.assertEqual(self.engine.named("quoravin-lambda-us-east-1-quits-"), {})

    def test_a_runtime_killed_mid_handler_runs_the_event_once(self):
        marker = self.marker()
        results = []
        retrying, attempts = retrying_client(self.server)

        def call():
            try:
                retrying.invoke(FunctionName="mark", Payload=json.dumps({"marker": marker, "sleep": 5}).encode())
                results.append("answered")
            except botocore.exceptions.ClientError as error:
                results.append((error.response["ResponseMetadata"]["HTTPStatusCode"],
                                error.response["Error"]["Code"]))

        worker = threading.Thread(target=call)
        worker.start()
        # On a busy machine the runtime's start takes a while: wait for the handler as long as
        # the call is under way.
        wait_until(lambda: os.path.exists(marker) or not worker.is_alive(), 60)
        self.assertTrue(os.path.exists(marker), f"the handler did not start: {results}")
        containers = self.engine.named("quoravin-lambda-us-east-1-mark-")
        self.assertEqual(len(containers), 1)
        first_id, record = next(iter(containers.items()))
        self.assertTrue(own_processes.signal_group((record["pid"], record["start"]), signal.SIGKILL))
        worker.join(60)
        # The SDK sent the call again twice; neither attempt ran the handler.
        self.assertEqual(results, [(500, "ServiceException")])
        self.assertEqual(len(attempts), 3, attempts)
        with open(marker) as f:
            self.assertEqual(f.read(), "x")
        second = self.marker()
        reply = self.lam.invoke(FunctionName="mark", Payload=json.dumps({"marker": second}).encode())
        self.assertEqual(json.load(reply["Payload"]), {"marked": True})
        self.assertNotIn(first_id, self.engine.named("quoravin-lambda-us-east-1-mark-"))


class WarmBoundTest(unittest.TestCase):
    def test_at_most_two_idle_containers(self):
        engine = Engine()
        self.addCleanup(engine.close)
        server = server_with(engine, max_warm_containers=2)
        self.addCleanup(server.close)
        server.start()
        lam = server.client("lambda", **CONFIG)
        for name in ("a", "b", "c"):
            create(lam, name)
        seen = []
        for name in ("a", "b", "c", "a", "b", "c"):
            self.assertEqual(json.load(lam.invoke(FunctionName=name, Payload=b'{"n": 1}')["Payload"]), {"n": 1})
            # The least recently used one goes in the background.
            wait_until(lambda: len(engine.named("quoravin-lambda-")) <= 2, 10)
            seen.append(len(engine.named("quoravin-lambda-")))
        self.assertEqual(max(seen), 2, seen)


class SnsSubscriptionTest(unittest.TestCase):
    def test_a_subscribed_function_gets_the_notification(self):
        engine = Engine()
        self.addCleanup(engine.close)
        server = server_with(engine)
        self.addCleanup(server.close)
        server.start()
        work = tempfile.mkdtemp(prefix="lambda-sns-")
        self.addCleanup(shutil.rmtree, work, True)
        kept = os.path.join(work, "events.jsonl")
        lam, sns = server.client("lambda", **CONFIG), server.client("sns")
        function = create(lam, "sink", "app.keep", Timeout=10,
                          Environment={"Variables": {"KEEP": kept}})["FunctionArn"]
        topic = sns.create_topic(Name="to-functions")["TopicArn"]
        sns.subscribe(TopicArn=topic, Protocol="lambda", Endpoint=function)
        message_id = sns.publish(TopicArn=topic, Message="hi", Subject="s",
                                 MessageAttributes={"k": {"DataType": "String", "StringValue": "v"}})["MessageId"]
        wait_until(lambda: appended_lines.json_lines(kept), 60)
        time.sleep(0.5)  # a second delivery would show up here
        events = appended_lines.json_lines(kept)
        self.assertEqual(len(events), 1, events)
        records = events[0]["Records"]
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["EventSource"], "aws:sns")
        self.assertEqual((records[0]["Sns"]["Message"], records[0]["Sns"]["MessageId"],
                          records[0]["Sns"]["TopicArn"], records[0]["Sns"]["Subject"]),
                         ("hi", message_id, topic, "s"))
        self.assertEqual(records[0]["Sns"]["MessageAttributes"]["k"], {"Type": "String", "Value": "v"})


class KilledServerTest(unittest.TestCase):
    def test_containers_of_a_killed_server_go_at_the_next_start(self):
        engine = Engine()
        self.addCleanup(engine.close)
        server = server_with(engine)
        self.addCleanup(server.close)
        server.start()
        lam = server.client("lambda", **CONFIG)
        create(lam, "kept")
        lam.invoke(FunctionName="kept", Payload=b"{}")
        self.assertEqual(len(engine.named("quoravin-lambda-")), 1)
        server.process.send_signal(signal.SIGKILL)
        server.process.wait()
        self.assertEqual(len(engine.named("quoravin-lambda-")), 1)
        server.start()
        self.assertTrue(wait_until(lambda: not engine.named("quoravin-lambda-")),
                        engine.containers())
        # A graceful stop removes the warm containers itself.
        create(server.client("lambda", **CONFIG), "again")
        server.client("lambda", **CONFIG).invoke(FunctionName="again", Payload=b"{}")
        self.assertEqual(len(engine.named("quoravin-lambda-")), 1)
        server.stop()
        self.assertEqual(engine.named("quoravin-lambda-"), {})


class RealEngineInvokeTest(unittest.TestCase):
    """The same invocations in a real container engine; skipped where none answers."""

    def test_invoke_on_the_real_engine(self):
        require_engine(self)
        images = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "lambda-images")],
                                capture_output=True, text=True, timeout=1800)
        self.assertEqual(images.returncode, 0, images.stderr)
        server = Server(config={"lambda": {"runtimes": {"python3.11": "quoravin/lambda-python3.11:1"}}})
        self.addCleanup(server.close)
        server.start()
        lam = server.client("lambda", **CONFIG)
        # A cold start on a loaded machine can take longer than the default three seconds.
        create(lam, "counter", "app.counter", Timeout=30)
        create(lam, "fail", "app.fail", Timeout=30)

        def count():
            payload = json.load(lam.invoke(FunctionName="counter", Payload=b"{}")["Payload"])
            self.assertIn("count", payload)
            return payload["count"]

        first = count()
        self.assertEqual(count(), first + 1)  # the same warm container
        # It runs on the host's network, so no call crosses the engine's bridge.
        # Other modules' functions come and go meanwhile: engine_containers passes over a
        # container gone between the listing and its inspection.
        mine = engine_containers(server, "counter")
        self.assertEqual(len(mine), 1)
        info = json.loads(subprocess.run(["docker", "inspect", mine[0]], capture_output=True, text=True,
                                         timeout=60).stdout)[0]
        self.assertEqual(info["HostConfig"]["NetworkMode"], "host")
        self.assertFalse(info["NetworkSettings"]["Ports"])
        reply = lam.invoke(FunctionName="counter", LogType="Tail", Payload=b"{}")
        log = base64.b64decode(reply["LogResult"]).decode()
        self.assertTrue(log.startswith("START RequestId: " + reply["ResponseMetadata"]["RequestId"]), log)
        before = json.load(reply["Payload"])["count"]
        self.assertEqual(lam.invoke(FunctionName="counter", InvocationType="Event", Payload=b"{}")["StatusCode"],
                         202)
        polls, seen = 0, before
        while seen != before + polls + 1 and polls < 50:
            time.sleep(0.1)
            polls += 1
            seen = count()
        self.assertEqual(seen, before + polls + 1, "the event did not run")
        reply = lam.invoke(FunctionName="fail", Payload=b"{}")
        self.assertEqual(reply["FunctionError"], "Unhandled")
        self.assertEqual(json.load(reply["Payload"])["errorType"], "ValueError")

        server.stop()
        left = subprocess.run(["docker", "ps", "-a", "-q", "--filter", "label=quoravin.lambda.function"],
                              capture_output=True, text=True, timeout=60)
        owned = [cid for cid in left.stdout.split()
                 if server.data_dir in subprocess.run(["docker", "inspect", cid], capture_output=True, text=True,
                                                      timeout=60).stdout]
        self.assertEqual(owned, [])


def engine_containers(server, name):
    """The running containers of the function `name` ($LATEST) of `server` on the real engine."""
    ids = subprocess.run(["docker", "ps", "-q", "--filter", "label=quoravin.lambda.function"],
                         capture_output=True, text=True, timeout=60).stdout.split()
    found = []
    for cid in ids:
        inspected = subprocess.run(["docker", "inspect", cid], capture_output=True, text=True, timeout=60)
        if inspected.returncode != 0:
            continue
        info = json.loads(inspected.stdout)[0]
        if (info["Config"]["Labels"].get("quoravin.lambda.function", "").endswith(f":function:{name}:$LATEST")
                and any(server.data_dir in m.get("Source", "") for m in info["Mounts"])):
            found.append(info["Id"])
    return found


class RealEngineKilledContainerTest(unittest.TestCase):
    """A function container that the engine kills while its handler runs; skipped where no
    engine answers."""

    def test_a_container_killed_mid_handler_runs_the_event_once(self):
        require_engine(self)
        images = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "lambda-images")],
                                capture_output=True, text=True, timeout=1800)
        self.assertEqual(images.returncode, 0, images.stderr)
        server = Server(config={"lambda": {"runtimes": {"python3.11": "quoravin/lambda-python3.11:1"}}})
        self.addCleanup(server.close)
        server.start()
        lam = server.client("lambda", **CONFIG)
        create(lam, "report", "app.report", Timeout=60)
        # Each run of the handler connects here once (the container shares the host's network).
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        listener.setblocking(False)
        port = listener.getsockname()[1]
        accepted = []

        def runs():
            while True:
                try:
                    connection, _ = listener.accept()
                except BlockingIOError:
                    return len(accepted)
                accepted.append(connection)
                self.addCleanup(connection.close)

        def invoke(sleep=0):
            return json.load(lam.invoke(FunctionName="report",
                                        Payload=json.dumps({"port": port, "sleep": sleep}).encode())["Payload"])

        # A warm container first, so that the killed one is reached over a kept connection.
        self.assertEqual(invoke(), {"reported": True})
        self.assertEqual(runs(), 1)
        [first] = engine_containers(server, "report")
        results = []

        # The killed call goes through a client that retries a 500 as the SDK does by default.
        retrying, attempts = retrying_client(server)

        def call():
            try:
                results.append(json.load(retrying.invoke(
                    FunctionName="report", Payload=json.dumps({"port": port, "sleep": 5}).encode())["Payload"]))
            except botocore.exceptions.ClientError as error:
                results.append((error.response["ResponseMetadata"]["HTTPStatusCode"],
                                error.response["Error"]["Code"], error.response["Error"]["Message"]))

        worker = threading.Thread(target=call)
        worker.start()
        self.assertTrue(wait_until(lambda: runs() == 2, 60), "the handler did not start")
        killed = subprocess.run(["docker", "kill", first], capture_output=True, text=True, timeout=60)
        self.assertEqual(killed.returncode, 0, killed.stderr)
        worker.join(90)
        self.assertFalse(worker.is_alive())
        self.assertEqual(len(results), 1)
        self.assertIsInstance(results[0], tuple, f"the invocation was answered: {results}")
        self.assertEqual(results[0][:2], (500, "ServiceException"), results)
        self.assertTrue(results[0][2].startswith("The function runtime failed: "), results)
        # Every attempt of the call got the answer; a second run would have connected by then.
        self.assertEqual(len(attempts), 3, attempts)
        self.assertEqual(runs(), 2)

        self.assertEqual(invoke(), {"reported": True})
        self.assertEqual(runs(), 3)
        [second] = engine_containers(server, "report")
        self.assertNotEqual(second, first)


if __name__ == "__main__":
    unittest.main()
