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

from harness import ACCOUNT_ID, Server, assert_held, free_port, poll, resident_bytes, session
from test_damage import ELSEWHERE, ROWS
from test_s3files import NFS, TRUST, role_policy

MIB = 1 << 20
# The bytes a service's catalog holds at most (its stored text; "Catalog exceeds storage limit").
CATALOG = 256 * MIB
# What the process may grow by beyond the rows' bounds: allocator slack, the client threads'
# connections and the probe threads' stacks.
MARGIN = 96 * MIB


def last_of_quota(case, make, code):
    """The root's `make("root-0")`, the last of a count quota, is answered and his next,
    `make("root-1")`, is refused with `code`. What the first made."""
    made = make("root-0")
    with case.assertRaises(botocore.exceptions.ClientError) as refused:
        make("root-1")
    case.assertEqual(refused.exception.response["Error"]["Code"], code)
    return made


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
    # Her client goes through the server as HTTP proxy (S3 Control puts the account before the
    # endpoint's host).
    proxied = False
    # What the row's server is configured with besides IAM enforcement.
    config = {}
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


class CloudWatchMetricIdentities(Fill):
    service = "cloudwatch"
    actions = ("cloudwatch:PutMetricData",)
    calls = 1000  # of 20 new metrics each: twice the account's 10,000 identities
    least = 250  # her half of them
    # The identities live in metrics.sqlite, on disk: its page cache and the calls' decoding.
    bound = 16 * MIB

    def fill(self, client, number):
        client.put_metric_data(Namespace="Narrow", MetricData=[
            {"MetricName": f"m{number}-{i}", "Value": 1.0} for i in range(20)])
        return 20 * 16

    def served(self, case):
        cloudwatch = case.server.client("cloudwatch")
        cloudwatch.put_metric_data(Namespace="Root", MetricData=[
            {"MetricName": "Latency", "Value": 12.0}])
        listed = cloudwatch.list_metrics(Namespace="Root")["Metrics"]
        case.assertEqual([m["MetricName"] for m in listed], ["Latency"])
        now = time.time()
        points = cloudwatch.get_metric_statistics(
            Namespace="Root", MetricName="Latency", StartTime=now - 600, EndTime=now + 60,
            Period=60, Statistics=["Sum"])["Datapoints"]
        case.assertEqual([p["Sum"] for p in points], [12.0])


class AcmCertificates(Fill):
    service = "acm"
    actions = ("acm:RequestCertificate",)
    calls = least = 2499  # the account's quota is 2,500 a region: one is left for the root
    # 2,500 requests of ten names each, with their validation records.
    bound = 32 * MIB
    names = [("n" * 60 + ".") * 3 + f"x{i}.example.test" for i in range(9)]

    def fill(self, client, number):
        client.request_certificate(DomainName=f"narrow-{number}.example.test",
                                   SubjectAlternativeNames=self.names, ValidationMethod="DNS")
        return sum(len(name) for name in self.names)

    def served(self, case):
        acm = case.server.client("acm")
        arn = last_of_quota(case, lambda name: acm.request_certificate(
            DomainName=f"{name}.example.test")["CertificateArn"], "LimitExceededException")
        case.assertEqual(acm.describe_certificate(CertificateArn=arn)["Certificate"]["DomainName"],
                         "root-0.example.test")
        acm.delete_certificate(CertificateArn=arn)
        acm.request_certificate(DomainName="again.example.test")


class EfsFileSystems(Fill):
    service = "efs"
    actions = ("elasticfilesystem:CreateFileSystem",)
    calls = least = 999  # the account's quota is 1,000 a region: one is left for the root
    bound = 16 * MIB
    tags = [{"Key": f"k{i}" + "k" * 100, "Value": "v" * 200} for i in range(50)]

    def fill(self, client, number):
        client.create_file_system(CreationToken=f"narrow-{number}", Tags=self.tags)
        return 50 * 300

    def served(self, case):
        efs = case.server.client("efs")
        made = last_of_quota(case, lambda name: efs.create_file_system(
            CreationToken=name)["FileSystemId"], "FileSystemLimitExceeded")
        case.assertEqual(efs.describe_file_systems(FileSystemId=made)["FileSystems"][0][
            "CreationToken"], "root-0")
        efs.delete_file_system(FileSystemId=made)
        efs.create_file_system(CreationToken="root-again")


class S3TablesTables(Fill):
    service = "s3tables"
    actions = ("s3tables:CreateTableBucket", "s3tables:CreateNamespace", "s3tables:CreateTable",
               "s3tables:TagResource")
    # Tables of 50 tags (about 20 KB each) in 8 buckets of 1,000: more than the 64 MiB catalog;
    # refused at her half of it.
    calls = 8000
    bound = 64 * MIB
    tags = {f"k{i:02}" + "k" * 125: "v" * 256 for i in range(50)}

    def begin(self, client):
        self.buckets = []
        for i in range(8):
            arn = client.create_table_bucket(name=f"narrow-{i}")["arn"]
            client.create_namespace(tableBucketARN=arn, namespace=["ns"])
            self.buckets.append(arn)

    def fill(self, client, number):
        client.create_table(tableBucketARN=self.buckets[number % 8], namespace="ns",
                            name=f"t{number}", format="ICEBERG", tags=self.tags)
        return 50 * 384

    def served(self, case):
        tables = case.server.client("s3tables")
        arn = tables.create_table_bucket(name="root-bucket")["arn"]
        tables.create_namespace(tableBucketARN=arn, namespace=["root"])
        # Tables of ten tags each, more than her last refused table left free.
        for i in range(8):
            tables.create_table(tableBucketARN=arn, namespace="root", name=f"t{i}",
                                format="ICEBERG", tags={f"k{j}" + "k" * 100: "v" * 200
                                                        for j in range(10)})
        case.assertEqual(tables.get_table(tableBucketARN=arn, namespace="root", name="t0")[
            "name"], "t0")


class S3VectorsVectors(Fill):
    service = "s3vectors"
    actions = ("s3vectors:CreateVectorBucket", "s3vectors:CreateIndex", "s3vectors:PutVectors")
    # 10 vectors of 30 KB of metadata each a call: more than the 64 MiB catalog in 240 calls;
    # refused at her half of it.
    calls = 1000
    bound = 64 * MIB
    blob = "b" * 30000

    def begin(self, client):
        client.create_vector_bucket(vectorBucketName="narrow")
        client.create_index(vectorBucketName="narrow", indexName="idx", dataType="float32",
                            dimension=3, distanceMetric="euclidean",
                            metadataConfiguration={"nonFilterableMetadataKeys": ["blob"]})

    def fill(self, client, number):
        client.put_vectors(vectorBucketName="narrow", indexName="idx", vectors=[
            {"key": f"v{number}-{i}", "data": {"float32": [1.0, 2.0, 3.0]},
             "metadata": {"blob": self.blob}} for i in range(10)])
        return 10 * len(self.blob)

    def served(self, case):
        vectors = case.server.client("s3vectors")
        vectors.create_vector_bucket(vectorBucketName="root")
        vectors.create_index(vectorBucketName="root", indexName="idx", dataType="float32",
                             dimension=3, distanceMetric="euclidean")
        # 200 vectors of 1.9 KB of metadata each, more than her last refused call left free.
        vectors.put_vectors(vectorBucketName="root", indexName="idx", vectors=[
            {"key": "one" if i == 0 else f"v{i}", "data": {"float32": [1.0, 0.0, 0.0]},
             "metadata": {"note": "n" * 1900}} for i in range(200)])
        got = vectors.get_vectors(vectorBucketName="root", indexName="idx", keys=["one"])
        case.assertEqual([v["key"] for v in got["vectors"]], ["one"])


class S3ControlAccessPoints(Fill):
    service = "s3control"
    actions = ("s3:CreateAccessPoint", "s3:TagResource")
    proxied = True
    calls = 12000  # more than the 10,000 access points a region holds in the cloud
    tags = [{"Key": f"k{i:02}" + "k" * 125, "Value": "v" * 256} for i in range(50)]

    def prepare(self, case):
        case.server.client("s3").create_bucket(Bucket="fill-points")

    def fill(self, client, number):
        client.create_access_point(AccountId=ACCOUNT_ID, Name=f"narrow-{number}",
                                   Bucket="fill-points", Tags=self.tags)
        return 50 * 384

    def served(self, case):
        control = case.server.client("s3control", proxies={"http": case.server.endpoint})
        control.create_access_point(AccountId=ACCOUNT_ID, Name="root-point", Bucket="fill-points",
                                    Tags=self.tags[:10])
        case.assertEqual(control.get_access_point(AccountId=ACCOUNT_ID, Name="root-point")[
            "Bucket"], "fill-points")


class S3FilesFileSystems(Fill):
    service = "s3files"
    actions = ("s3files:CreateFileSystem", "s3files:TagResource", "iam:PassRole")
    config = {"s3": NFS}
    tags = [{"key": f"k{i:02}" + "k" * 125, "value": "v" * 256} for i in range(50)]

    def prepare(self, case):
        c = case.server.client
        c("s3").create_bucket(Bucket="fsb")
        c("s3").put_bucket_versioning(Bucket="fsb", VersioningConfiguration={"Status": "Enabled"})
        self.role = c("iam").create_role(RoleName="fill-files",
                                         AssumeRolePolicyDocument=TRUST)["Role"]["Arn"]
        c("iam").put_role_policy(RoleName="fill-files", PolicyName="bucket",
                                 PolicyDocument=role_policy(["s3:ListBucket", "s3:GetObject"]))

    def fill(self, client, number):
        client.create_file_system(bucket="arn:aws:s3:::fsb", prefix=f"narrow-{number}/",
                                  roleArn=self.role, tags=self.tags)
        return 50 * 384

    def served(self, case):
        files = case.server.client("s3files")
        made = files.create_file_system(bucket="arn:aws:s3:::fsb", prefix="root/",
                                        roleArn=self.role, tags=self.tags[:10])
        case.assertEqual(files.get_file_system(fileSystemId=made["fileSystemId"])[
            "fileSystemId"], made["fileSystemId"])


class S3FilesAccessPoints(S3FilesFileSystems):
    actions = ("s3files:CreateAccessPoint", "s3files:TagResource")
    # Access points on the root's file system, each then given 50 tags (about 20 KB): more than
    # the 100 MiB catalog; refused at her half of it.
    calls = 6000
    seconds = 120

    def prepare(self, case):
        super().prepare(case)
        self.file_system = case.server.client("s3files").create_file_system(
            bucket="arn:aws:s3:::fsb", prefix="shared/", roleArn=self.role)["fileSystemId"]

    def fill(self, client, number):
        point = client.create_access_point(fileSystemId=self.file_system)["accessPointId"]
        client.tag_resource(resourceId=point, tags=self.tags)
        return 50 * 384

    def served(self, case):
        super().served(case)
        files = case.server.client("s3files")
        point = files.create_access_point(fileSystemId=self.file_system, tags=self.tags[:10])
        case.assertEqual(files.get_access_point(accessPointId=point["accessPointId"])[
            "fileSystemId"], self.file_system)


class EventDeliveries(Fill):
    service = "events"
    actions = ("events:PutEvents",)
    calls = 400  # of about 900 KB of entries each: more than the 64 MiB delivery queue
    detail = json.dumps({"blob": "d" * 90000})

    def prepare(self, case):
        c = case.server.client
        # The root's rule for the application's events sends to a queue since deleted: each of
        # its deliveries waits to be retried.
        gone = c("sqs").create_queue(QueueName="gone")["QueueUrl"]
        gone_arn = c("sqs").get_queue_attributes(QueueUrl=gone, AttributeNames=["QueueArn"])[
            "Attributes"]["QueueArn"]
        c("sqs").delete_queue(QueueUrl=gone)
        c("events").put_rule(Name="app", EventPattern=json.dumps({"source": ["app"]}))
        c("events").put_targets(Rule="app", Targets=[{"Id": "gone", "Arn": gone_arn}])
        self.queue = c("sqs").create_queue(QueueName="root-events")["QueueUrl"]
        queue_arn = c("sqs").get_queue_attributes(QueueUrl=self.queue, AttributeNames=[
            "QueueArn"])["Attributes"]["QueueArn"]
        c("events").put_rule(Name="root", EventPattern=json.dumps({"source": ["root"]}))
        c("events").put_targets(Rule="root", Targets=[{"Id": "queue", "Arn": queue_arn}])

    def fill(self, client, number):
        made = client.put_events(Entries=[{"Source": "app", "DetailType": "fill",
                                           "Detail": self.detail} for _ in range(10)])
        failed = [entry for entry in made["Entries"] if "ErrorCode" in entry]
        if failed:
            raise botocore.exceptions.ClientError(
                {"Error": {"Code": failed[0]["ErrorCode"], "Message": failed[0]["ErrorMessage"]}},
                "PutEvents")
        return 10 * len(self.detail)

    def served(self, case):
        c = case.server.client
        # As much as her last refused call asked for.
        made = c("events").put_events(Entries=[{"Source": "root", "DetailType": "t",
                                                "Detail": self.detail} for _ in range(10)])
        case.assertEqual(made["FailedEntryCount"], 0, made["Entries"][:1])
        got = poll(lambda: c("sqs").receive_message(QueueUrl=self.queue, WaitTimeSeconds=1).get(
            "Messages"), deadline=30)
        case.assertEqual(json.loads(got[0]["Body"])["source"], "root")


class FillShares(unittest.TestCase):
    """Each row on a server of its own, so that one row's memory is not another's."""

    rows = (Route53ProbeSlots, SecretsManagerSecrets, SsmParameters, SnsTopics, LogsEvents, KmsKeys,
            EventBridgeRules, IamUsers, CloudWatchMetricIdentities, AcmCertificates,
            EfsFileSystems, S3TablesTables, S3VectorsVectors, S3ControlAccessPoints,
            S3FilesFileSystems, S3FilesAccessPoints, EventDeliveries)

    def narrow_client(self, server, service, actions, proxied=False):
        iam = server.client("iam")
        iam.create_user(UserName="narrow")
        iam.put_user_policy(UserName="narrow", PolicyName="narrow", PolicyDocument=json.dumps({
            "Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": list(actions), "Resource": "*"}]}))
        key = iam.create_access_key(UserName="narrow")["AccessKey"]
        return session().client(
            service, region_name="us-east-1", endpoint_url=server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(
                retries={"max_attempts": 1}, read_timeout=60, max_pool_connections=16,
                proxies={"http": server.endpoint} if proxied else None))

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
                    "iam": {"enforcement": "all", "workloads": {"credentials": "off"}},
                    **make.config}) as server:
                self.server = server
                pid = server.process.pid
                start = resident_bytes(pid)
                row = make()
                row.prepare(self)
                try:
                    client = self.narrow_client(server, row.service, row.actions, row.proxied)
                    row.begin(client)
                    filled = self.fill(row, client)
                    self.assertGreaterEqual(filled["made"], row.least, filled)
                    row.served(self)
                finally:
                    row.close()
                assert_held(self, pid, start, row.held * row.bound + MARGIN, filled)


# Every change-logged catalog (the damage table's, which its own check keeps complete): the fill
# row that shows one principal cannot fill it for the others, as (module, row), or why it has
# none yet.
FILLED = {
    "acm": ("test_fill_probes_share", "AcmCertificates"),
    "efs": ("test_fill_probes_share", "EfsFileSystems"),
    "event-deliveries": ("test_fill_probes_share", "EventDeliveries"),
    "events": ("test_fill_probes_share", "EventBridgeRules"),
    "iam": ("test_fill_probes_share", "IamUsers"),
    "kms": ("test_fill_probes_share", "KmsKeys"),
    "logs": ("test_fill_probes_share", "LogsEvents"),
    "monitoring": ("test_fill_probes_share", "CloudWatchMetricIdentities"),
    "route53": ("test_fill_probes_share", "Route53ProbeSlots"),
    "s3control": ("test_fill_probes_share", "S3ControlAccessPoints"),
    "s3files": ("test_fill_probes_share", "S3FilesFileSystems"),
    "s3tables": ("test_fill_probes_share", "S3TablesTables"),
    "s3vectors": ("test_fill_probes_share", "S3VectorsVectors"),
    "secretsmanager": ("test_fill_probes_share", "SecretsManagerSecrets"),
    "sns": ("test_fill_probes_share", "SnsTopics"),
    "ssm": ("test_fill_probes_share", "SsmParameters"),
    "ses": ("test_fill_ses_smtp", "SesFillTest"),
    "sqs": ("test_fill_sqs_sfn", "FillTest"),
}
NOT_FILLED = {
    "guest-log-cursors": "no client call writes it: the guest log collector's read positions",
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
