"""Step Functions Lambda tasks on the real container engine (skipped without one, failed under
CI): a state machine calls a zip function of the python runtime image by its ARN and through
arn:aws:states:::lambda:invoke, and catches the error of another, each run in a container of
the engine, driven by boto3. Slow calls, held at a loopback gate of the test for as long as it
likes, hold no walk of the service, and a stop drops them."""

import io
import json
import os
import queue
import socket
import threading
import unittest
import zipfile

from harness import ACCOUNT_ID, Server, poll, read_line, require_engine
from test_lambda_invoke import CONFIG, ROLE, engine_containers

IMAGE = "quoravin/lambda-python3.11:1"
MACHINE_ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/sfn"
# /.dockerenv exists in every container the engine runs, never on this host.
HANDLERS = '''
import os

def where(event, context):
    return {"in_container": os.path.exists("/.dockerenv"), "got": event}

def fail(event, context):
    raise ValueError("bad input")
'''


# Each call reaches the test's gate on the host's loopback (functions run on the host's
# network), names its execution and answers once the gate lets it go.
GATE_HANDLER = '''
import socket

def gate(event, context):
    with socket.create_connection(("127.0.0.1", event["port"])) as gate:
        gate.sendall(event["name"].encode() + b"\\r\\n")
        gate.recv(1)
    return event["name"]
'''


def archive(handlers=HANDLERS):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", handlers)
    return out.getvalue()


class RealEngineLambdaTaskTest(unittest.TestCase):
    def test_tasks_run_functions_in_engine_containers(self):
        require_engine(self, IMAGE)
        server = Server(config={"lambda": {"runtimes": {"python3.11": IMAGE}}})
        self.addCleanup(server.close)
        server.start()
        lam = server.client("lambda", **CONFIG)
        sfn = server.client("stepfunctions")
        # A cold start on a loaded machine can take longer than the default three seconds.
        where, fail = (lam.create_function(FunctionName=name, Runtime="python3.11", Handler=handler,
                                           Role=ROLE, Code={"ZipFile": archive()},
                                           Timeout=30)["FunctionArn"]
                       for name, handler in (("where", "app.where"), ("fail", "app.fail")))
        definition = {"StartAt": "ByArn", "States": {
            "ByArn": {"Type": "Task", "Resource": where, "ResultPath": "$.direct",
                      "Next": "Invoke"},
            "Invoke": {"Type": "Task", "Resource": "arn:aws:states:::lambda:invoke",
                       "Parameters": {"FunctionName": where, "Payload.$": "$.direct"},
                       "ResultPath": "$.invoked", "Next": "Failing"},
            "Failing": {"Type": "Task", "Resource": fail, "Next": "Done",
                        "Catch": [{"ErrorEquals": ["ValueError"], "ResultPath": "$.caught",
                                   "Next": "Done"}]},
            "Done": {"Type": "Succeed"}}}
        machine = sfn.create_state_machine(name="engine-tasks", definition=json.dumps(definition),
                                           roleArn=MACHINE_ROLE)["stateMachineArn"]
        execution = sfn.start_execution(stateMachineArn=machine,
                                        input=json.dumps({"n": 1}))["executionArn"]

        def ended():
            described = sfn.describe_execution(executionArn=execution)
            return described if described["status"] != "RUNNING" else None

        described = poll(ended, deadline=240, interval=0.2)
        self.assertEqual(described["status"], "SUCCEEDED", described)
        output = json.loads(described["output"])
        direct = {"in_container": True, "got": {"n": 1}}
        self.assertEqual(output["direct"], direct)
        self.assertEqual((output["invoked"]["StatusCode"], output["invoked"]["Payload"]),
                         (200, {"in_container": True, "got": direct}))
        self.assertEqual(output["caught"]["Error"], "ValueError")
        self.assertEqual(json.loads(output["caught"]["Cause"])["errorMessage"], "bad input")
        # Each function ran in a container of the engine, kept warm after its call.
        for name in ("where", "fail"):
            with self.subTest(name):
                self.assertEqual(len(engine_containers(server, name)), 1)


class Gate:
    """The loopback listener that the gate function's calls reach: `next` gives the name the
    next call sent and its connection, and `release` lets that call answer."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.arrivals = queue.Queue()
        self.connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            connection.settimeout(60)
            self.arrivals.put((read_line(connection).decode().strip(), connection))

    def next(self):
        try:
            return self.arrivals.get(timeout=120)
        except queue.Empty:
            raise AssertionError("no call reached the gate within 120 s") from None

    @staticmethod
    def release(connection):
        connection.sendall(b"x")
        connection.close()

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


# More executions than the service has walk threads (32), and more calls than one role may have
# under way at once (as many): the rest wait their turn without a thread.
CALLS_PER_ROLE = 32
SLOW_EXECUTIONS = 40
OTHER_ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/sfn-other"


class SlowTaskTest(unittest.TestCase):
    def setUp(self):
        require_engine(self, IMAGE)
        self.server = Server(config={"lambda": {"runtimes": {"python3.11": IMAGE}}})
        self.addCleanup(self.server.close)
        self.server.start()
        self.gate = Gate()
        self.addCleanup(self.gate.close)
        self.lam = self.server.client("lambda", **CONFIG)
        self.sfn = self.server.client("stepfunctions")

    def function(self, name, handler, handlers=HANDLERS):
        return self.lam.create_function(FunctionName=name, Runtime="python3.11", Handler=handler,
                                        Role=ROLE, Code={"ZipFile": archive(handlers)},
                                        Timeout=300)["FunctionArn"]

    def machine(self, name, state, role=MACHINE_ROLE):
        definition = {"StartAt": "Only", "States": {"Only": dict(state, End=True)}}
        return self.sfn.create_state_machine(name=name, definition=json.dumps(definition),
                                             roleArn=role)["stateMachineArn"]

    def start(self, machine, execution, **input):
        return self.sfn.start_execution(stateMachineArn=machine, name=execution,
                                        input=json.dumps(input))["executionArn"]

    def ended(self, *arns):
        def check():
            described = [self.sfn.describe_execution(executionArn=arn) for arn in arns]
            return described if all(d["status"] != "RUNNING" for d in described) else None
        return poll(check, deadline=120, interval=0.1)

    def slow_executions(self):
        """The slow machine and its executions, one call of which is at the gate."""
        gate = self.function("gate", "app.gate", GATE_HANDLER)
        slow = self.machine("slow", {"Type": "Task", "Resource": gate})
        arns = {f"s{n}": self.start(slow, f"s{n}", port=self.gate.port, name=f"s{n}")
                for n in range(SLOW_EXECUTIONS)}
        return slow, arns, self.gate.next()

    def test_slow_calls_of_one_role_hold_no_other_execution(self):
        _, arns, (first, connection) = self.slow_executions()
        self.assertIn(first, arns)
        where = self.function("where", "app.where")
        passing = self.machine("pass", {"Type": "Pass", "Result": "done"})
        other = self.machine("other", {"Type": "Task", "Resource": where}, role=OTHER_ROLE)
        # While the call at the gate holds its function and every other call of its role waits
        # behind it, the same role's Pass and another role's Task run through.
        described = self.ended(self.start(passing, "p"), self.start(other, "o", n=2))
        self.assertEqual([d["status"] for d in described], ["SUCCEEDED", "SUCCEEDED"])
        self.assertEqual(json.loads(described[0]["output"]), "done")
        self.assertEqual(json.loads(described[1]["output"]),
                         {"in_container": True, "got": {"n": 2}})
        for arn in arns.values():
            self.assertEqual(self.sfn.describe_execution(executionArn=arn)["status"], "RUNNING")
        self.gate.release(connection)

    def test_a_stop_ends_an_execution_at_once_and_drops_its_call(self):
        slow, arns, (first, connection) = self.slow_executions()
        for arn in arns.values():
            self.sfn.stop_execution(executionArn=arn, error="Halted")
            self.assertEqual(self.sfn.describe_execution(executionArn=arn)["status"], "ABORTED")
        # The calls under way still reach the function, one after another, and their answers
        # are dropped; the calls that waited their turn are never made.
        self.gate.release(connection)
        arrived = {first}
        while len(arrived) < CALLS_PER_ROLE:
            name, connection = self.gate.next()
            self.assertIn(name, arns)
            self.assertNotIn(name, arrived)
            arrived.add(name)
            self.gate.release(connection)
        marker = self.start(slow, "marker", port=self.gate.port, name="marker")
        name, connection = self.gate.next()
        self.assertEqual(name, "marker")
        self.gate.release(connection)
        self.assertEqual(self.ended(marker)[0]["status"], "SUCCEEDED")
        for name, arn in arns.items():
            with self.subTest(name):
                events = self.sfn.get_execution_history(executionArn=arn)["events"]
                self.assertEqual(
                    [e["type"] for e in events],
                    ["ExecutionStarted", "TaskStateEntered", "LambdaFunctionScheduled",
                     "ExecutionAborted"])
                self.assertEqual(events[-1]["executionAbortedEventDetails"], {"error": "Halted"})


if __name__ == "__main__":
    unittest.main()
