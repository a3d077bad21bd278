"""One flipped byte in a durable file is either recovered with nothing acknowledged lost, or it
refuses the start naming the file: never a silent loss.

Every catalog the server keeps names itself in a debug line as it is opened, and each must have
a row here, so that a new catalog without one fails the table. A row makes changes through the
service's own client: one that a graceful stop checkpoints, then one that lives only in the
change log, the server killed right after it was acknowledged. Then, one at a time, a byte is
flipped in the last block of the newest log segment (a whole block: only its checksum fails, as
a crash never leaves it), in the checkpoint and in each piece of a checkpoint: each start
refuses with the file's name (and the block's offset), stops with status 1 and changes none of
that catalog's files; with the byte put back every change is there. A checkpoint moved away,
as a partial restore leaves it, refuses the start the same way, naming it and the log segment
that begins after it. The audit journal's last
segment and the history key beside it are judged the same way (the journal moves the damaged
segment aside); its spare segment, which holds no record, is made afresh."""

import json
import os
import re
import struct
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import ACCOUNT_ID, Server, poll
from test_s3files import NFS, TRUST, role_policy

TAGS = {"checkpointed": "dmg-a", "logged": "dmg-b"}


def frames(data):
    """Where each block of a change log segment starts, and its payload length: a block is its
    payload length (u32, little-endian), a checksum (u32) and the payload."""
    out, at = [], 0
    while at + 8 <= len(data):
        length, checksum = struct.unpack_from("<II", data, at)
        if length == 0 and checksum == 0:
            break  # the zeros of a spare the audit journal made its segment from
        out.append((at, length))
        at += 8 + length
    return out


# --- the rows: per catalog, a change made through the service's client and its check -----------

def kms(c, tag, _):
    """A key whose ciphertext must decrypt again."""
    key = c("kms").create_key()["KeyMetadata"]["KeyId"]
    data_key = c("kms").generate_data_key(KeyId=key, KeySpec="AES_256")
    return lambda: c("kms").decrypt(CiphertextBlob=data_key["CiphertextBlob"])["Plaintext"] == \
        data_key["Plaintext"]


def ssm(c, tag, setup):
    """One parameter overwritten each round: it serves the last value written."""
    c("ssm").put_parameter(Name="/payments/db", Value=f"password {tag}", Type="SecureString",
                           Overwrite=True)
    setup["password"] = f"password {tag}"
    return lambda: c("ssm").get_parameter(Name="/payments/db", WithDecryption=True)[
        "Parameter"]["Value"] == setup["password"]


def sqs(c, tag, _):
    url = c("sqs").create_queue(QueueName=tag)["QueueUrl"]
    return lambda: c("sqs").get_queue_url(QueueName=tag)["QueueUrl"] == url


def iam(c, tag, _):
    c("iam").create_user(UserName=tag)
    return lambda: c("iam").get_user(UserName=tag)["User"]["UserName"] == tag


def secretsmanager(c, tag, _):
    c("secretsmanager").create_secret(Name=tag, SecretString=f"secret {tag}")
    return lambda: c("secretsmanager").get_secret_value(SecretId=tag)["SecretString"] == \
        f"secret {tag}"


def route53(c, tag, _):
    zone = c("route53").create_hosted_zone(Name=f"{tag}.example.com",
                                           CallerReference=tag)["HostedZone"]["Id"]
    return lambda: c("route53").get_hosted_zone(Id=zone)["HostedZone"]["Name"] == \
        f"{tag}.example.com."


def sns(c, tag, _):
    arn = c("sns").create_topic(Name=tag)["TopicArn"]
    return lambda: c("sns").get_topic_attributes(TopicArn=arn)["Attributes"]["TopicArn"] == arn


def ses(c, tag, _):
    c("ses").verify_email_identity(EmailAddress=f"{tag}@example.com")
    return lambda: f"{tag}@example.com" in c("ses").list_identities()["Identities"]


def events(c, tag, _):
    c("events").put_rule(Name=tag, EventPattern=json.dumps({"source": [tag]}))
    return lambda: c("events").describe_rule(Name=tag)["Name"] == tag


def event_deliveries(c, tag, setup):
    """An event accepted for a rule with a queue target: the queue gets it, before the kill or
    after the restart."""
    rule = f"{tag}-delivered"
    c("events").put_rule(Name=rule, EventPattern=json.dumps({"source": [rule]}))
    c("events").put_targets(Rule=rule, Targets=[{"Id": "queue", "Arn": setup["queue_arn"]}])
    entries = c("events").put_events(Entries=[{"Source": rule, "DetailType": "damage",
                                               "Detail": json.dumps({"tag": tag})}])
    assert entries["FailedEntryCount"] == 0, entries

    def delivered():
        seen = setup.setdefault("delivered", set())

        def arrived():
            got = c("sqs").receive_message(QueueUrl=setup["queue_url"], MaxNumberOfMessages=10,
                                           WaitTimeSeconds=1).get("Messages", [])
            for message in got:
                seen.add(json.loads(message["Body"])["source"])
            return rule in seen
        return poll(arrived, deadline=60)
    return delivered


def monitoring(c, tag, _):
    c("cloudwatch").put_metric_alarm(AlarmName=tag, MetricName="Damage", Namespace="Damage",
                                     Statistic="Sum", Period=60, EvaluationPeriods=1,
                                     Threshold=1, ComparisonOperator="GreaterThanThreshold")
    return lambda: [a["AlarmName"] for a in
                    c("cloudwatch").describe_alarms(AlarmNames=[tag])["MetricAlarms"]] == [tag]


def logs(c, tag, _):
    c("logs").create_log_group(logGroupName=tag)
    return lambda: [g["logGroupName"] for g in
                    c("logs").describe_log_groups(logGroupNamePrefix=tag)["logGroups"]] == [tag]


def acm(c, tag, _):
    arn = c("acm").request_certificate(DomainName=f"{tag}.example.com")["CertificateArn"]
    return lambda: c("acm").describe_certificate(CertificateArn=arn)["Certificate"][
        "DomainName"] == f"{tag}.example.com"


def efs(c, tag, _):
    c("efs").create_file_system(CreationToken=tag)
    return lambda: len(c("efs").describe_file_systems(CreationToken=tag)["FileSystems"]) == 1


def s3control(c, tag, setup):
    # botocore puts the account id before the endpoint's host: the client goes by proxy.
    control = lambda: c("s3control", proxies={"http": setup["endpoint"]})  # noqa: E731
    control().create_access_point(AccountId=ACCOUNT_ID, Name=tag, Bucket=setup["bucket"])
    return lambda: control().get_access_point(AccountId=ACCOUNT_ID, Name=tag)["Name"] == tag


def s3files(c, tag, setup):
    system = c("s3files").create_file_system(bucket=f"arn:aws:s3:::{setup['bucket']}",
                                             prefix=f"{tag}/", roleArn=setup["files_role"])
    return lambda: c("s3files").get_file_system(fileSystemId=system["fileSystemId"])[
        "fileSystemId"] == system["fileSystemId"]


def s3tables(c, tag, _):
    arn = c("s3tables").create_table_bucket(name=tag)["arn"]
    return lambda: c("s3tables").get_table_bucket(tableBucketARN=arn)["name"] == tag


def s3vectors(c, tag, _):
    c("s3vectors").create_vector_bucket(vectorBucketName=tag)
    return lambda: c("s3vectors").get_vector_bucket(vectorBucketName=tag)["vectorBucket"][
        "vectorBucketName"] == tag


ROWS = {
    "acm": acm, "efs": efs, "event-deliveries": event_deliveries, "events": events, "iam": iam,
    "kms": kms, "logs": logs, "monitoring": monitoring, "route53": route53,
    "s3control": s3control, "s3files": s3files, "s3tables": s3tables, "s3vectors": s3vectors,
    "secretsmanager": secretsmanager, "ses": ses, "sns": sns, "sqs": sqs, "ssm": ssm,
}
# Catalogs whose changes no client call makes: where their rows live instead.
ELSEWHERE = {
    # The guest log collector's read positions, kept only with `observability.ec2_logs` on; its
    # log is the same change log as every other catalog's (test_ec2_guest_logs restarts it).
    "guest-log-cursors": "test_ec2_guest_logs",
}

OPENED = re.compile(r"Catalog (\S+): (?:document|change log) ")


class DamageTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(config={"s3": NFS}, env={"SPDLOG_LEVEL": "quoravin=debug"})
        cls.addClassCleanup(cls.server.close)
        cls.server.start()
        cls.catalogs = os.path.join(cls.server.data_dir, "catalogs", ACCOUNT_ID)
        cls.journal = os.path.join(cls.server.data_dir, "observability", ACCOUNT_ID)
        c = cls.server.client
        # The bucket that the role policy of S3 Files' tests names.
        setup = cls.setup = {"bucket": "fsb", "endpoint": cls.server.endpoint}
        c("s3").create_bucket(Bucket=setup["bucket"])
        c("s3").put_bucket_versioning(Bucket=setup["bucket"],
                                      VersioningConfiguration={"Status": "Enabled"})
        setup["files_role"] = c("iam").create_role(RoleName="damage-files",
                                                   AssumeRolePolicyDocument=TRUST)["Role"]["Arn"]
        c("iam").put_role_policy(RoleName="damage-files", PolicyName="bucket",
                                 PolicyDocument=role_policy(["s3:ListBucket", "s3:GetObject"]))
        setup["queue_url"] = c("sqs").create_queue(QueueName="damage-deliveries")["QueueUrl"]
        setup["queue_arn"] = c("sqs").get_queue_attributes(
            QueueUrl=setup["queue_url"], AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
        cls.checks = {}
        cls.write("checkpointed", ROWS)
        cls.server.stop()  # every catalog checkpointed

        # Each catalog's newest change log segment must end in a block that holds a change: the
        # last changes are made at once and the server killed right after; a catalog that a
        # checkpoint (due a second after a configuration change) took meanwhile goes again.
        missing = dict(ROWS)
        for attempt in range(5):
            cls.server.start()
            cls.write("logged" if attempt == 0 else f"logged-{attempt}", missing)
            cls.server.process.kill()
            cls.server.process.wait()
            missing = {name: row for name, row in ROWS.items() if cls.last_block(name) is None}
            if not missing:
                break
        cls.unlogged = sorted(missing)

    @classmethod
    def write(cls, round_name, rows):
        tag = TAGS.get(round_name, "dmg-" + round_name.replace("logged-", "c"))
        with ThreadPoolExecutor(max_workers=len(rows)) as pool:
            made = {name: pool.submit(row, cls.server.client, f"{tag}-{name}"[:40], cls.setup)
                    for name, row in rows.items()}
            failed = {}
            for name, future in made.items():
                try:
                    cls.checks[(name, round_name)] = future.result()
                except Exception as error:  # every row's failure told at once
                    failed[name] = repr(error)
        if failed:
            raise AssertionError(f"changes of round {round_name} failed: {failed}")

    @classmethod
    def newest_segment(cls, name):
        segments = [f for f in os.listdir(cls.catalogs) if f.startswith(name + ".log.")]
        if not segments:
            return None
        return max(segments, key=lambda f: int(f.rsplit(".", 1)[1]))

    @classmethod
    def last_block(cls, name):
        """The newest segment of the catalog and its last block (offset, payload length), when
        that block follows the header."""
        segment = cls.newest_segment(name)
        if segment is None:
            return None
        with open(os.path.join(cls.catalogs, segment), "rb") as handle:
            blocks = frames(handle.read())
        if len(blocks) < 2:
            return None
        return segment, blocks[-1]

    def files(self):
        """Every file the durable stores keep, by path, with its bytes."""
        out = {}
        for directory in (self.catalogs, self.journal):
            for name in sorted(os.listdir(directory)):
                path = os.path.join(directory, name)
                if os.path.isfile(path) and name != "owner.lock":
                    with open(path, "rb") as handle:
                        out[path] = handle.read()
        return out

    def put_back(self, files):
        """Makes the stores' files `files` again, removing any file made since."""
        for path in set(self.files()) - set(files):
            os.remove(path)
        for path, data in files.items():
            with open(path, "wb") as handle:
                handle.write(data)

    def refused(self, path, at, said, own, aside=None):
        """Flips the byte at `at` of `path` (or, when `at` is None, moves the file away to
        `path + ".aside"`, as a partial restore leaves it), starts the server and checks that it
        refused with `said` (a pattern) and changed none of the files that `own` picks out of
        the damaged store's (but for moving the damaged file to `aside`); then puts every file
        back. The catalogs that did load write their checkpoint as the server stops, which keeps
        them."""
        before = self.files()
        damaged = bytearray(before[path])
        if at is None:
            os.rename(path, path + ".aside")
        else:
            damaged[at] ^= 0x20
            with open(path, "wb") as handle:
                handle.write(damaged)
        begun = len(self.server.output())
        try:
            # The catalogs load once the server answers: their damage then stops the server,
            # with the status of a refused start, whether or not the health route answered.
            try:
                self.server.start()
            except AssertionError:
                pass
            self.server.expect_end()
            try:
                status = self.server.process.wait(timeout=30)
            except Exception:
                self.fail("the server started and kept running")
            told = self.server.output()[begun:]
            self.assertEqual(status, 1, told[-2000:])
            self.assertRegex(told, said)
            after = self.files()
            expected = {p: data for p, data in before.items() if own(p)}
            if at is None:
                del expected[path]
                expected[path + ".aside"] = bytes(damaged)
            else:
                expected[path] = bytes(damaged)
            if aside:
                # The zeros of a spare past the last frame may be cut first; no frame ends in one.
                self.assertEqual(after.pop(aside, b"").rstrip(b"\0"),
                                 expected.pop(path).rstrip(b"\0"))
            kept = set(expected) | {p for p in after if own(p)}
            changed = sorted(os.path.basename(p) for p in kept if after.get(p) != expected.get(p))
            self.assertEqual(changed, [])
        finally:
            if self.server.process.poll() is None:
                self.server.process.kill()
                self.server.process.wait()
            self.put_back(before)

    def test_every_catalog_the_server_keeps_has_a_row(self):
        opened = set(OPENED.findall(self.server.output()))
        self.assertIn("kms", opened)
        self.assertEqual(sorted(opened - set(ELSEWHERE)), sorted(ROWS))

    def test_one_flipped_byte_is_refused_with_the_file_named_and_nothing_is_lost(self):
        self.assertEqual(self.unlogged, [], "catalogs whose last change a checkpoint always took")
        for name in sorted(ROWS):
            def catalog(path, name=name):
                return os.path.dirname(path) == self.catalogs and \
                    os.path.basename(path).startswith(name + ".")
            segment, (offset, length) = self.last_block(name)
            with self.subTest(catalog=name, file="newest change log segment"):
                self.refused(os.path.join(self.catalogs, segment), offset + 8 + length // 2,
                             re.escape(f"Catalog log is corrupt: {segment} at offset {offset}"),
                             catalog)
            # The checkpoint and the pieces a large one is written in (CloudWatch Logs').
            pieces = sorted(f for f in os.listdir(self.catalogs)
                            if f.startswith(name + ".piece.") and f.endswith(".json"))
            for document in [name + ".json"] + pieces:
                with self.subTest(catalog=name, file=document):
                    path = os.path.join(self.catalogs, document)
                    with open(path, "rb") as handle:
                        text = handle.read()
                    sealed = text.index(b'"protected":"') + len(b'"protected":"')
                    at = sealed + 40 + (len(text) - sealed - 40) // 2
                    self.refused(path, at, rf"InternalFailure: [^\n]*: {re.escape(document)}\n",
                                 catalog)
            if name == "logs":
                self.assertTrue(pieces, "CloudWatch Logs keeps its checkpoint in pieces")
            with self.subTest(catalog=name, file=name + ".json moved away"):
                # Its log begins after it: starting from the log alone would lose what it held.
                self.refused(os.path.join(self.catalogs, name + ".json"), None,
                             re.escape(f"Catalog checkpoint missing: {name}.json (") +
                             rf"{re.escape(name)}\.log\.\d+ begins at change \d+\)", catalog)

        def journal(path):
            return os.path.dirname(path) == self.journal

        with self.subTest(store="audit journal", file="last segment"):
            segments = sorted(f for f in os.listdir(self.journal) if f.endswith(".journal"))
            path = os.path.join(self.journal, segments[-1])
            with open(path, "rb") as handle:
                blocks = frames(handle.read())
            offset, length = blocks[-1]
            # The journal moves a damaged segment aside, and refuses every start until an
            # operator puts it back or accepts its loss.
            self.refused(path, offset + 8 + length // 2,
                         "Audit journal corruption quarantined; operator recovery required",
                         journal, aside=path[:-len(".journal")] + ".quarantine")
        with self.subTest(store="audit journal", file="history-token-key.json"):
            # The key of the history's paging tokens, a plain document beside the journal.
            path = os.path.join(self.journal, "history-token-key.json")
            self.refused(path, os.path.getsize(path) // 2,
                         re.escape("InternalFailure: Catalog is corrupt: history-token-key.json"),
                         journal)
        with self.subTest(store="audit journal", file="segment.spare"):
            # The next segment made ahead holds no record: each opening makes it afresh.
            path = os.path.join(self.journal, "segment.spare")
            with open(path, "rb") as handle:
                spare = handle.read()
            damaged = bytearray(spare)
            damaged[len(spare) // 2] ^= 0x20
            with open(path, "wb") as handle:
                handle.write(damaged)
            self.server.start()
            poll(lambda: self.files().get(path) == spare)
            self.server.stop()

        # Nothing acknowledged was lost: with every byte back, each change is there.
        self.server.start()
        for (name, round_name), check in sorted(self.checks.items()):
            with self.subTest(catalog=name, change=round_name):
                self.assertTrue(check())


if __name__ == "__main__":
    unittest.main()
