"""Step Functions Lambda tasks on the real container engine (skipped without one, failed under
CI): a state machine calls a zip function of the python runtime image by its ARN and through
arn:aws:states:::lambda:invoke, and catches the error of another, each run in a container of
the engine, driven by boto3."""

import io
import json
import os
import unittest
import zipfile

from harness import ACCOUNT_ID, Server, poll, require_engine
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


def archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", HANDLERS)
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


if __name__ == "__main__":
    unittest.main()
