"""Step Functions execution costs, one run, printed as two tables:

- one execution of a single Pass state: the median StartExecution round trip (one request signed
  once and replayed on one keep-alive connection), and the server's CPU time and the wall time
  per execution over rounds of `count` executions (each round waits until its last execution
  succeeded), rounds taking turns between the servers so that a change of the machine's load
  weighs on each alike;
- 1,000 parked waits: the server's threads (/proc/PID/status) before and after 1,000 executions
  that wait an hour at the top level, then 1,000 that wait an hour inside a Parallel branch.

QUORAVIN_COMPARE names a second executable whose rows are printed beside (an earlier build, say;
for instance the main checkout's build/quoravin).

    [QUORAVIN_COMPARE=other/quoravin] bench/states_executions.sh [executions per round, default 500]
"""

import json
import os
import statistics
import sys
import time
import urllib.parse
import http.client

import loadkit

import botocore.auth
import botocore.awsrequest
import botocore.credentials

import harness  # noqa: E402  (on the path through loadkit)

ROLE = f"arn:aws:iam::{harness.ACCOUNT_ID}:role/sfn"
ROUNDS = 6
WAITS = 1000
PASS = json.dumps({"StartAt": "P", "States": {"P": {"Type": "Pass", "End": True}}})
TOP_WAIT = json.dumps({"StartAt": "W", "States": {"W": {"Type": "Wait", "Seconds": 3600,
                                                         "End": True}}})
BRANCH_WAIT = json.dumps({"StartAt": "B", "States": {"B": {
    "Type": "Parallel", "End": True, "Branches": [
        {"StartAt": "W", "States": {"W": {"Type": "Wait", "Seconds": 3600, "End": True}}}]}}})


def threads(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


class Target:
    """One started server with its machines, a signed StartExecution of the Pass machine and a
    keep-alive connection to replay it on."""

    def __init__(self, name, executable):
        self.name = name
        self.server = harness.Server(executable=executable)
        self.server.start()
        self.pid = self.server.process.pid
        self.sfn = loadkit.client(self.server, "stepfunctions")
        self.machines = {key: self.sfn.create_state_machine(
            name=key, definition=definition, roleArn=ROLE)["stateMachineArn"]
            for key, definition in (("pass", PASS), ("top", TOP_WAIT), ("branch", BRANCH_WAIT))}
        self.body = json.dumps({"stateMachineArn": self.machines["pass"], "input": "{}"})
        request = botocore.awsrequest.AWSRequest(
            method="POST", url=self.server.endpoint + "/", data=self.body,
            headers={"X-Amz-Target": "AWSStepFunctions.StartExecution",
                     "Content-Type": "application/x-amz-json-1.0"})
        botocore.auth.SigV4Auth(
            botocore.credentials.Credentials(self.server.access_key, self.server.secret_key),
            "states", loadkit.REGION).add_auth(request)
        self.headers = dict(request.prepare().headers)
        self.connection = http.client.HTTPConnection(
            urllib.parse.urlsplit(self.server.endpoint).netloc, timeout=60)
        self.starts, self.cpu, self.wall = [], [], []

    def start_pass(self):
        began = time.perf_counter()
        self.connection.request("POST", "/", body=self.body, headers=self.headers)
        response = self.connection.getresponse()
        reply = response.read()
        if response.status != 200:
            raise SystemExit(f"{self.name}: StartExecution answered {response.status}: {reply}")
        self.starts.append((time.perf_counter() - began) * 1000)
        return json.loads(reply)["executionArn"]

    def round(self, count):
        cpu = loadkit.cpu_seconds(self.pid)
        began = time.perf_counter()
        last = None
        for _ in range(count):
            last = self.start_pass()
        deadline = time.monotonic() + 120
        while self.sfn.describe_execution(executionArn=last)["status"] == "RUNNING":
            if time.monotonic() > deadline:
                raise SystemExit(f"{self.name}: the round's last execution never ended")
            time.sleep(0.005)
        self.wall.append((time.perf_counter() - began) * 1000 / count)
        self.cpu.append((loadkit.cpu_seconds(self.pid) - cpu) * 1000 / count)

    def parked(self, machine):
        """Threads before and after WAITS executions of `machine` that all wait."""
        time.sleep(1)
        before = threads(self.pid)
        arns = [self.sfn.start_execution(stateMachineArn=self.machines[machine])["executionArn"]
                for _ in range(WAITS)]
        time.sleep(2)
        after = threads(self.pid)
        running = sum(self.sfn.describe_execution(executionArn=arn)["status"] == "RUNNING"
                      for arn in arns[::100])
        for arn in arns:
            self.sfn.stop_execution(executionArn=arn)
        return before, after, running * 100

    def close(self):
        self.connection.close()
        self.server.close()


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    executables = loadkit.executables()
    print(f"cores: {os.cpu_count()}; load average {os.getloadavg()[0]:.1f}; {ROUNDS} rounds of "
          f"{count} executions per server")
    targets = []
    try:
        for name, executable in executables:
            targets.append(Target(name, executable))
        for target in targets:
            target.round(min(count, 100))  # warm-up
            target.starts, target.cpu, target.wall = [], [], []
        for _ in range(ROUNDS):
            for target in targets:
                target.round(count)
        print("\nOne execution of a single Pass state (medians)")
        rows = [(t.name, f"{statistics.median(t.starts):.3f}", f"{statistics.median(t.cpu):.3f}",
                 f"{statistics.median(t.wall):.3f}") for t in targets]
        if len(targets) == 2:
            rows.append(("this / compared", *(
                f"{float(a) / max(float(b), 1e-9):.2f}x" for a, b in zip(rows[0][1:],
                                                                         rows[1][1:]))))
        loadkit.table(("executable", "start ms", "server CPU ms/exec", "wall ms/exec"), rows)

        print(f"\n{WAITS} parked waits: the server's threads")
        rows = []
        for target in targets:
            for machine, label in (("top", "Wait 3600 s"), ("branch", "Wait 3600 s in a branch")):
                before, after, running = target.parked(machine)
                rows.append((target.name, label, before, after, after - before,
                             f"~{running} of {WAITS}"))
        loadkit.table(("executable", "executions", "threads before", "after", "added", "RUNNING"), rows)
    finally:
        for target in targets:
            target.close()


if __name__ == "__main__":
    main()
