"""Fill attempts against what the principals of one account share: a narrow IAM user (only the
rights her row names, enforcement "all") fills it as fast as she can from several client threads
for a bounded time (counted in calls and bytes), then the root's ordinary calls of that service
are served and the server's resident memory stays under the row's bound plus a stated margin.

Route 53's probe slots: her 199 health checks aim at a port that takes every connection and
never answers, so each of her probes is held for its whole 6 s; the root's check made after
them is still probed within its first 10 s interval, and the root's calls answer."""
import concurrent.futures
import json
import socket
import threading
import time
import unittest

import botocore.config
import botocore.exceptions

from harness import ServerTestCase, free_port, poll, session

MIB = 1 << 20
# What the process may grow by beyond the rows' bounds: allocator slack, the client threads'
# connections and the probe threads' stacks.
MARGIN = 96 * MIB


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


class Silent:
    """A TCP listener on 127.0.0.1 that takes every connection and never answers."""

    def __init__(self):
        self.socket = socket.create_server(("127.0.0.1", 0), backlog=512)
        self.port = self.socket.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.held.append(connection)

    def close(self):
        self.socket.close()
        for connection in self.held:
            connection.close()


class Fill:
    """One row: the actions the narrow user may call, her one fill call (returning the bytes it
    sent; a refusal ends her fill), the most calls and seconds she gets, the bound
    the row's catalog is held to, and the root's ordinary calls afterwards."""

    actions = ()
    calls = 1000
    seconds = 15
    threads = 4
    bound = 0
    least = 1  # calls of hers that must succeed

    def prepare(self, case):
        pass

    def fill(self, client, number):
        raise NotImplementedError

    def served(self, case):
        raise NotImplementedError

    def close(self):
        pass


class Route53ProbeSlots(Fill):
    service = "route53"
    actions = ("route53:CreateHealthCheck",)
    calls = least = 199  # the account's quota is 200: one is left for the root
    # 200 checks of a few hundred bytes, the metric outbox (10,000 samples of about 300 bytes)
    # and 16 probes reading at most 5,120 bytes each.
    bound = 8 * MIB

    def prepare(self, case):
        self.silent = Silent()

    def fill(self, client, number):
        made = json.dumps({"Type": "HTTP", "IPAddress": "127.0.0.1", "Port": self.silent.port,
                           "RequestInterval": 10, "FailureThreshold": 1})
        client.create_health_check(CallerReference=f"narrow-{number}",
                                   HealthCheckConfig=json.loads(made))
        return len(made)

    def served(self, case):
        r53 = case.server.client("route53")
        # A closed port: its first probe turns the check's status from the initial "Success"
        # to this failure.
        config = {"Type": "TCP", "IPAddress": "127.0.0.1", "Port": free_port(),
                  "RequestInterval": 10, "FailureThreshold": 1}
        made = time.monotonic()
        check = r53.create_health_check(CallerReference="root-1",
                                        HealthCheckConfig=config)["HealthCheck"]["Id"]

        def status():
            observations = r53.get_health_check_status(HealthCheckId=check)
            return observations["HealthCheckObservations"][0]["StatusReport"]["Status"]
        # Probed within its first interval.
        poll(lambda: status() == "Failure: TCP connection failed for resolved addresses",
             deadline=10)
        case.assertLess(time.monotonic() - made, 10)
        case.assertEqual(r53.get_health_check_count()["HealthCheckCount"], 200)
        case.assertEqual(r53.get_health_check(HealthCheckId=check)["HealthCheck"]["Id"], check)
        r53.delete_health_check(HealthCheckId=check)

    def close(self):
        self.silent.close()


class FillShares(ServerTestCase):
    server_config = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}
    rows = (Route53ProbeSlots,)

    def narrow_client(self, service, actions, name):
        iam = self.server.client("iam")
        iam.create_user(UserName=name)
        iam.put_user_policy(UserName=name, PolicyName="narrow", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": list(actions), "Resource": "*"}]}))
        key = iam.create_access_key(UserName=name)["AccessKey"]
        client = session().client(
            service, region_name="us-east-1", endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1}, read_timeout=60,
                                          max_pool_connections=16))
        return client

    def fill(self, row, client):
        """Her calls from `row.threads` threads until `row.calls` are made, `row.seconds` have
        passed or she is refused; the calls made and the bytes sent."""
        lock = threading.Lock()
        state = {"next": 0, "made": 0, "bytes": 0, "refused": None}
        end = time.monotonic() + row.seconds

        def run():
            while time.monotonic() < end:
                with lock:
                    if state["next"] >= row.calls or state["refused"]:
                        return
                    number = state["next"]
                    state["next"] += 1
                try:
                    sent = row.fill(client, number)
                except botocore.exceptions.ClientError as error:
                    with lock:
                        state["refused"] = error.response["Error"]["Code"]
                    return
                with lock:
                    state["made"] += 1
                    state["bytes"] += sent
        with concurrent.futures.ThreadPoolExecutor(row.threads) as pool:
            for done in [pool.submit(run) for _ in range(row.threads)]:
                done.result()
        return state

    def test_the_root_is_served_after_each_fill(self):
        pid = self.server.process.pid
        start = resident_bytes(pid)
        bounds = 0
        for number, make in enumerate(self.rows):
            row = make()
            with self.subTest(row=make.__name__):
                row.prepare(self)
                try:
                    client = self.narrow_client(row.service, row.actions, f"narrow-{number}")
                    filled = self.fill(row, client)
                    self.assertGreaterEqual(filled["made"], row.least, filled)
                    row.served(self)
                finally:
                    row.close()
                bounds += row.bound
                self.assertLess(resident_bytes(pid), start + bounds + MARGIN)


if __name__ == "__main__":
    unittest.main()
