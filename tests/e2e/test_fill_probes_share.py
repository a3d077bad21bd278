"""Fill attempts against what the principals of one account share: a narrow IAM user (only the
rights her row names, enforcement "all") fills it as fast as she can from several client threads
for a bounded time (counted in calls and bytes), then the root's ordinary calls of that service
are served and the server's resident memory has grown by less than twice the row's bound (a
catalog is held decoded beside its last checkpoint's text) plus a stated margin. Each row runs
on a server of its own.

Route 53's probe slots: her 199 health checks aim at a port that takes every connection and
never answers, so each of her probes is held for its whole 6 s; the root's check made after
them is still probed within its first 10 s interval, and the root's calls answer."""
import concurrent.futures
import importlib
import json
import socket
import threading
import time
import unittest

import botocore.config
import botocore.exceptions

from harness import ACCOUNT_ID, Server, free_port, poll, session
from test_damage import ELSEWHERE, ROWS

MIB = 1 << 20
# The bytes a service's catalog holds at most (its stored text; "Catalog exceeds storage limit").
CATALOG = 256 * MIB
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
    calls = 4000
    seconds = 30
    threads = 8
    bound = CATALOG
    least = 1  # calls of hers that must succeed
    # What the process holds per byte of the row's bound: a catalog is held decoded beside the
    # text of its last checkpoint.
    held = 2

    def prepare(self, case):
        pass

    def begin(self, client):
        """Her calls before the fill (what she fills into)."""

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


class SecretsManagerSecrets(Fill):
    service = "secretsmanager"
    actions = ("secretsmanager:CreateSecret",)
    calls = 6000  # of 64 KiB values: more than the catalog holds
    seconds = 40
    value = "s" * 65536

    def fill(self, client, number):
        # Refused once her secrets hold their share of the catalog.
        client.create_secret(Name=f"narrow/{number}", SecretString=self.value)
        return len(self.value)

    def served(self, case):
        secrets = case.server.client("secretsmanager")
        # A certificate bundle's size.
        secrets.create_secret(Name="root/one", SecretString="c" * 16384)
        secrets.put_secret_value(SecretId="root/one", SecretString="second")
        case.assertEqual(secrets.get_secret_value(SecretId="root/one")["SecretString"], "second")


class SsmParameters(Fill):
    service = "ssm"
    actions = ("ssm:PutParameter",)
    value = "p" * 4096

    def fill(self, client, number):
        client.put_parameter(Name=f"/narrow/{number % 40}", Value=self.value, Type="String",
                             Overwrite=True)
        return len(self.value)

    def served(self, case):
        ssm = case.server.client("ssm")
        ssm.put_parameter(Name="/root/one", Value="first", Type="String")
        ssm.put_parameter(Name="/root/one", Value="second", Type="String", Overwrite=True)
        case.assertEqual(ssm.get_parameter(Name="/root/one")["Parameter"]["Value"], "second")


class SnsTopics(Fill):
    service = "sns"
    actions = ("sns:CreateTopic",)

    def fill(self, client, number):
        name = f"narrow-{number}"
        policy = json.dumps({"Version": "2012-10-17", "Statement": [{
            "Sid": "s" * 20000, "Effect": "Allow", "Principal": {"AWS": "*"},
            "Action": "sns:Publish",
            "Resource": f"arn:aws:sns:us-east-1:{ACCOUNT_ID}:{name}"}]})
        client.create_topic(Name=name, Attributes={"Policy": policy})
        return len(policy)

    def served(self, case):
        sns = case.server.client("sns")
        arn = sns.create_topic(Name="root-one")["TopicArn"]
        sns.set_topic_attributes(TopicArn=arn, AttributeName="DisplayName", AttributeValue="r")
        sns.publish(TopicArn=arn, Message="hello")


class LogsEvents(Fill):
    service = "logs"
    actions = ("logs:CreateLogGroup", "logs:CreateLogStream", "logs:PutLogEvents")
    calls = 600
    message = "l" * (256 * 1024 - 26)

    def begin(self, client):
        client.create_log_group(logGroupName="narrow")
        for i in range(8):
            client.create_log_stream(logGroupName="narrow", logStreamName=f"s{i}")

    def fill(self, client, number):
        stream = f"s{number % 8}"
        now = int(time.time() * 1000)
        client.put_log_events(logGroupName="narrow", logStreamName=stream, logEvents=[
            {"timestamp": now, "message": self.message} for _ in range(3)])
        return 3 * len(self.message)

    def served(self, case):
        logs = case.server.client("logs")
        logs.create_log_group(logGroupName="root")
        logs.create_log_stream(logGroupName="root", logStreamName="one")
        logs.put_log_events(logGroupName="root", logStreamName="one", logEvents=[
            {"timestamp": int(time.time() * 1000), "message": "hello"}])
        case.assertEqual(poll(lambda: logs.get_log_events(
            logGroupName="root", logStreamName="one")["events"])[0]["message"], "hello")


class KmsKeys(Fill):
    service = "kms"
    actions = ("kms:CreateKey",)

    def fill(self, client, number):
        client.create_key()
        return 0

    def served(self, case):
        kms = case.server.client("kms")
        key = kms.create_key()["KeyMetadata"]["KeyId"]
        made = kms.generate_data_key(KeyId=key, KeySpec="AES_256")
        case.assertEqual(kms.decrypt(CiphertextBlob=made["CiphertextBlob"])["Plaintext"],
                         made["Plaintext"])


class EventBridgeRules(Fill):
    service = "events"
    actions = ("events:PutRule",)
    calls = 400  # more than the 300 rules a bus holds in the cloud
    pattern = json.dumps({"source": ["narrow." + "e" * 2000]})

    def prepare(self, case):
        events = case.server.client("events")
        events.put_rule(Name="root-rule", EventPattern=json.dumps({"source": ["root"]}))

    def fill(self, client, number):
        client.put_rule(Name=f"narrow-{number}", EventPattern=self.pattern)
        return len(self.pattern)

    def served(self, case):
        events = case.server.client("events")
        case.assertEqual(events.describe_rule(Name="root-rule")["Name"], "root-rule")
        events.put_events(Entries=[{"Source": "root", "DetailType": "t", "Detail": "{}"}])
        events.disable_rule(Name="root-rule")


class IamUsers(Fill):
    service = "iam"
    actions = ("iam:CreateUser", "iam:PutUserPolicy")
    calls = 3000

    def fill(self, client, number):
        name = f"filler-{number}"
        client.create_user(UserName=name, Path="/" + "p" * 400 + "/")
        policy = json.dumps({"Version": "2012-10-17", "Statement": [{
            "Sid": "s" * 1800, "Effect": "Deny", "Action": "s3:GetObject", "Resource": "*"}]})
        client.put_user_policy(UserName=name, PolicyName="p", PolicyDocument=policy)
        return 400 + len(policy)

    def served(self, case):
        iam = case.server.client("iam")
        iam.create_user(UserName="root-made")
        iam.create_role(RoleName="root-role", AssumeRolePolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "sts:AssumeRole",
                                                    "Principal": {"Service": "ec2.amazonaws.com"}}]}))
        case.assertEqual(iam.get_user(UserName="root-made")["User"]["UserName"], "root-made")


class FillShares(unittest.TestCase):
    """Each row on a server of its own, so that one row's memory is not another's."""

    rows = (Route53ProbeSlots, SecretsManagerSecrets, SsmParameters, SnsTopics, LogsEvents, KmsKeys,
            EventBridgeRules, IamUsers)

    def narrow_client(self, server, service, actions):
        iam = server.client("iam")
        iam.create_user(UserName="narrow")
        iam.put_user_policy(UserName="narrow", PolicyName="narrow", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": list(actions), "Resource": "*"}]}))
        key = iam.create_access_key(UserName="narrow")["AccessKey"]
        return session().client(
            service, region_name="us-east-1", endpoint_url=server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1}, read_timeout=60,
                                          max_pool_connections=16))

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
        for make in self.rows:
            with self.subTest(row=make.__name__), Server(config={
                    "iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}) as server:
                self.server = server
                pid = server.process.pid
                start = resident_bytes(pid)
                row = make()
                row.prepare(self)
                try:
                    client = self.narrow_client(server, row.service, row.actions)
                    row.begin(client)
                    filled = self.fill(row, client)
                    self.assertGreaterEqual(filled["made"], row.least, filled)
                    row.served(self)
                finally:
                    row.close()
                grown = resident_bytes(pid) - start
                self.assertLess(grown, row.held * row.bound + MARGIN, filled)


# Every change-logged catalog (the damage table's, which its own check keeps complete): the fill
# row that shows one principal cannot fill it for the others, as (module, row), or why it has
# none yet.
FILLED = {
    "events": ("test_fill_probes_share", "EventBridgeRules"),
    "iam": ("test_fill_probes_share", "IamUsers"),
    "kms": ("test_fill_probes_share", "KmsKeys"),
    "logs": ("test_fill_probes_share", "LogsEvents"),
    "route53": ("test_fill_probes_share", "Route53ProbeSlots"),
    "secretsmanager": ("test_fill_probes_share", "SecretsManagerSecrets"),
    "sns": ("test_fill_probes_share", "SnsTopics"),
    "ssm": ("test_fill_probes_share", "SsmParameters"),
    "ses": ("test_fill_ses_smtp", "SesFillTest"),
    "sqs": ("test_fill_sqs_sfn", "FillTest"),
}
NOT_FILLED = {
    "acm": "no fill row yet",
    "efs": "no fill row yet",
    "event-deliveries": "no fill row yet",
    "guest-log-cursors": "no client call writes it: the guest log collector's read positions",
    "monitoring": "filled by one user (docs/limits.md): a metric identity names no creator yet",
    "s3control": "no fill row yet",
    "s3files": "no fill row yet",
    "s3tables": "no fill row yet",
    "s3vectors": "no fill row yet",
}


class EveryCatalogIsFilled(unittest.TestCase):
    def test_each_catalog_has_a_fill_row_or_says_why_not(self):
        catalogs = set(ROWS) | set(ELSEWHERE)
        self.assertEqual(catalogs - set(FILLED) - set(NOT_FILLED), set(),
                         "catalogs with no fill row and no reason")
        self.assertEqual(set(FILLED) & set(NOT_FILLED), set())
        self.assertEqual((set(FILLED) | set(NOT_FILLED)) - catalogs, set(), "no such catalog")
        for catalog, (module, row) in FILLED.items():
            with self.subTest(catalog=catalog):
                self.assertTrue(hasattr(importlib.import_module(module), row))


if __name__ == "__main__":
    unittest.main()
