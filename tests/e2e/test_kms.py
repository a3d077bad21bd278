"""KMS symmetric keys as the AWS CLI and boto3 use them: keys created, described and listed, data
keys encrypted, decrypted and generated with opaque blobs bound to their encryption context,
rotation, disabling and deletion scheduling, all again after a restart; every reply carrying
exactly the members KMS always sends; aws-nuke listing the keys and scheduling their deletion;
the decision on key policies with the caller's IAM policies under enforcement "all"; and
acknowledged keys and blobs surviving SIGKILL with no material or plaintext in the clear on
disk."""

import base64
import datetime
import json
import os
import re
import secrets
import shutil
import subprocess
import tempfile
import threading
import unittest
import uuid

import botocore.exceptions

from harness import (ACCOUNT_ID, REGIONS, SOURCE_DIR, Server, ServerTestCase, in_ci,
                     kill_during_writes, lookup_events, session)
from iam_cli import CliError, aws_cli

ROOT_ARN = f"arn:aws:iam::{ACCOUNT_ID}:root"


def iam_settings(enforcement):
    with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
        settings = json.load(shipped)["iam"]
    settings["enforcement"] = enforcement
    return settings


def refusal(test, call):
    with test.assertRaises(botocore.exceptions.ClientError) as caught:
        call()
    response = caught.exception.response
    return (response["ResponseMetadata"]["HTTPStatusCode"], response["Error"]["Code"],
            response["Error"]["Message"])


class KmsCliTest(unittest.TestCase):
    """The key's life through the AWS CLI, read again with boto3 after a restart."""

    def setUp(self):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        self.server = Server().start()
        self.addCleanup(self.server.close)
        self.directory = self.server.root

    def aws(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments, cwd=self.directory)

    def refused(self, *arguments):
        with self.assertRaises(CliError) as caught:
            self.aws(*arguments)
        return caught.exception.stderr

    def test_an_option_not_served_is_named_and_makes_no_key(self):
        for arguments, option in [
            (("--description", "orders"), "Description"),
            (("--tags", "TagKey=team,TagValue=web"), "Tags"),
        ]:
            with self.subTest(option=option):
                self.assertIn("(UnsupportedOperationException) when calling the CreateKey "
                              f"operation: KMS request option unavailable: {option}\n",
                              self.refused("kms", "create-key", *arguments))
        self.assertEqual(self.aws("kms", "list-keys")["Keys"], [])

    def test_key_life_through_the_cli_and_after_a_restart(self):
        plain = secrets.token_bytes(32)
        with open(os.path.join(self.directory, "k32"), "wb") as out:
            out.write(plain)
        key = self.aws("kms", "create-key")["KeyMetadata"]
        key_id, arn = key["KeyId"], key["Arn"]
        self.assertEqual((key["KeyUsage"], key["KeySpec"], key["KeyState"]),
                         ("ENCRYPT_DECRYPT", "SYMMETRIC_DEFAULT", "Enabled"))
        self.assertEqual(arn, f"arn:aws:kms:{REGIONS[0]}:{ACCOUNT_ID}:key/{key_id}")

        sealed = self.aws("kms", "encrypt", "--key-id", key_id, "--plaintext", "fileb://k32",
                          "--encryption-context", "app=x")
        self.assertEqual(sealed["KeyId"], arn)
        with open(os.path.join(self.directory, "blob"), "wb") as out:
            out.write(base64.b64decode(sealed["CiphertextBlob"]))
        opened = self.aws("kms", "decrypt", "--ciphertext-blob", "fileb://blob",
                          "--encryption-context", "app=x")
        self.assertEqual((base64.b64decode(opened["Plaintext"]), opened["KeyId"]), (plain, arn))
        self.assertIn("InvalidCiphertextException",
                      self.refused("kms", "decrypt", "--ciphertext-blob", "fileb://blob",
                                   "--encryption-context", "app=y"))
        self.assertIn("IncorrectKeyException",
                      self.refused("kms", "decrypt", "--ciphertext-blob", "fileb://blob",
                                   "--encryption-context", "app=x", "--key-id", key_id))

        generated = self.aws("kms", "generate-data-key", "--key-id", key_id, "--key-spec",
                             "AES_256")
        data_key = base64.b64decode(generated["Plaintext"])
        self.assertEqual(len(data_key), 32)
        with open(os.path.join(self.directory, "data-blob"), "wb") as out:
            out.write(base64.b64decode(generated["CiphertextBlob"]))
        self.assertEqual(base64.b64decode(self.aws(
            "kms", "decrypt", "--ciphertext-blob", "fileb://data-blob")["Plaintext"]), data_key)

        self.aws("kms", "enable-key-rotation", "--key-id", key_id)
        self.assertTrue(self.aws("kms", "get-key-rotation-status",
                                 "--key-id", key_id)["KeyRotationEnabled"])
        self.aws("kms", "rotate-key-on-demand", "--key-id", key_id)
        self.assertEqual(base64.b64decode(self.aws(
            "kms", "decrypt", "--ciphertext-blob", "fileb://blob", "--encryption-context",
            "app=x")["Plaintext"]), plain)

        self.aws("kms", "disable-key", "--key-id", key_id)
        self.assertIn("DisabledException",
                      self.refused("kms", "encrypt", "--key-id", key_id, "--plaintext",
                                   "fileb://k32"))
        scheduled = self.aws("kms", "schedule-key-deletion", "--key-id", key_id,
                             "--pending-window-in-days", "7")
        self.assertEqual(scheduled["KeyState"], "PendingDeletion")
        self.aws("kms", "cancel-key-deletion", "--key-id", key_id)
        self.assertEqual(self.aws("kms", "describe-key", "--key-id", key_id)
                         ["KeyMetadata"]["KeyState"], "Disabled")
        other = self.aws("kms", "create-key")["KeyMetadata"]["KeyId"]
        listed = self.aws("kms", "list-keys")
        self.assertEqual(sorted(k["KeyId"] for k in listed["Keys"]), sorted([key_id, other]))
        self.assertFalse(self.server.client("kms").list_keys()["Truncated"])
        policy = self.aws("kms", "get-key-policy", "--key-id", key_id, "--policy-name", "default")
        self.assertEqual(json.loads(policy["Policy"]), {
            "Statement": [{"Action": "kms:*", "Effect": "Allow",
                           "Principal": {"AWS": ROOT_ARN}, "Resource": "*"}],
            "Version": "2012-10-17"})

        self.server.stop()
        self.server.start()
        kms = self.server.client("kms")
        described = kms.describe_key(KeyId=arn)["KeyMetadata"]
        self.assertEqual((described["KeyState"], described["Enabled"]), ("Disabled", False))
        self.assertTrue(kms.get_key_rotation_status(KeyId=key_id)["KeyRotationEnabled"])
        kms.enable_key(KeyId=key_id)
        self.assertEqual(kms.decrypt(CiphertextBlob=base64.b64decode(sealed["CiphertextBlob"]),
                                     EncryptionContext={"app": "x"})["Plaintext"], plain)
        listed = kms.list_keys()
        self.assertEqual((sorted(k["KeyId"] for k in listed["Keys"]), listed["Truncated"]),
                         (sorted([key_id, other]), False))
        self.assertEqual(kms.decrypt(CiphertextBlob=base64.b64decode(
            generated["CiphertextBlob"]))["Plaintext"], data_key)
        self.assertEqual(kms.get_key_policy(KeyId=key_id, PolicyName="default")["Policy"],
                         policy["Policy"])
        self.assertEqual(refusal(self, lambda: kms.decrypt(
            CiphertextBlob=base64.b64decode(sealed["CiphertextBlob"]),
            EncryptionContext={"app": "x"}, KeyId=key_id)),
            (400, "IncorrectKeyException", "Key ID differs from ciphertext"))

    def test_the_audit_names_the_key_and_holds_no_secret(self):
        kms = self.server.client("kms")
        key_id = kms.create_key()["KeyMetadata"]["KeyId"]
        plain = secrets.token_bytes(32)
        blob = kms.encrypt(KeyId=key_id, Plaintext=plain,
                           EncryptionContext={"app": "x"})["CiphertextBlob"]
        kms.decrypt(CiphertextBlob=blob, EncryptionContext={"app": "x"})
        generated = kms.generate_data_key(KeyId=key_id, KeySpec="AES_256")
        secret_texts = [base64.b64encode(plain).decode(), base64.b64encode(blob).decode(),
                        base64.b64encode(generated["Plaintext"]).decode(),
                        base64.b64encode(generated["CiphertextBlob"]).decode()]
        cloudtrail = self.server.client("cloudtrail")
        for name, parameters in (("Encrypt", {"KeyId": key_id}), ("Decrypt", {}),
                                 ("GenerateDataKey", {"KeyId": key_id})):
            events = lookup_events(cloudtrail, name)
            self.assertEqual(len(events), 1, name)
            record = events[0]["CloudTrailEvent"]
            self.assertEqual(json.loads(record)["requestParameters"], parameters, name)
            for text in secret_texts:
                self.assertNotIn(text, record, name)

    def test_refusals_store_nothing(self):
        kms = self.server.client("kms")
        key_id = kms.create_key()["KeyMetadata"]["KeyId"]
        cases = [
            (lambda: kms.encrypt(KeyId=key_id, Plaintext=b"x" * 31),
             (400, "ValidationException", "Local Encrypt supports 32-byte data keys")),
            (lambda: kms.create_key(Description="d"),
             (400, "UnsupportedOperationException", "KMS request option unavailable: Description")),
            (lambda: kms.create_key(KeySpec="RSA_2048"),
             (400, "UnsupportedOperationException", "Only local symmetric keys supported")),
            (lambda: kms.schedule_key_deletion(KeyId=key_id, PendingWindowInDays=6),
             (400, "ValidationException", "PendingWindowInDays must be 7..30")),
            (lambda: kms.list_keys(Limit=5),
             (400, "UnsupportedOperationException", "KMS request option unavailable: Limit")),
            (lambda: kms.generate_data_key(KeyId=key_id, KeySpec="AES_128"),
             (400, "ValidationException", "Only 256-bit data keys supported")),
            (lambda: kms.put_key_policy(KeyId=key_id, PolicyName="default", Policy="{"),
             (400, "InvalidInput", "Malformed policy JSON")),
            (lambda: kms.decrypt(CiphertextBlob=b"\x01" + b"0" * 100),
             (400, "ValidationException", "Invalid ciphertext")),
        ]
        for call, expected in cases:
            self.assertEqual(refusal(self, call), expected)
        self.assertEqual(len(kms.list_keys()["Keys"]), 1)
        self.assertEqual(kms.describe_key(KeyId=key_id)["KeyMetadata"]["KeyState"], "Enabled")
        status, _, body = self.server.request(
            "POST", "/", body=b"{}",
            headers={"x-amz-target": "TrentService.ListKeys",
                     "content-type": "application/x-amz-json-1.1"})
        self.assertEqual(status, 403, body)


def served_operations():
    """The operations the KMS endpoint answers, as its operation list names them."""
    with open(os.path.join(SOURCE_DIR, "src", "routes", "kms", "operations.hpp")) as listed:
        return set(re.findall(r'std::string_view\("(\w+)"\)', listed.read()))


def unpublished(shape, value, path=""):
    """The members of `value`, at any depth, that the model's `shape` does not publish."""
    out = []
    if shape.type_name == "structure" and isinstance(value, dict):
        for name, inner in value.items():
            if name in shape.members:
                out += unpublished(shape.members[name], inner, path + name + ".")
            else:
                out.append(path + name)
    elif shape.type_name == "list" and isinstance(value, list):
        for item in value:
            out += unpublished(shape.member, item, path)
    return out


# What KMS always sends of a customer managed symmetric key of its own origin.
KEY_METADATA = {"AWSAccountId", "KeyId", "Arn", "CreationDate", "Enabled", "Description",
                "KeyUsage", "KeyState", "Origin", "KeyManager", "CustomerMasterKeySpec",
                "KeySpec", "EncryptionAlgorithms", "MultiRegion", "CurrentKeyMaterialId"}


class KmsRepliesTest(ServerTestCase):
    """Each operation's reply, as it came on the wire, holds exactly the members that KMS always
    sends in that reply, and only members of the operation's published output."""

    def test_every_reply_holds_what_kms_always_sends(self):
        kms = self.server.client("kms")
        raw = {}
        kms.meta.events.register(
            "before-parse.kms.*",
            lambda operation_model, response_dict, **_: raw.__setitem__(
                "body", response_dict["body"]))
        model = kms.meta.service_model

        plain = secrets.token_bytes(32)
        key = kms.create_key()["KeyMetadata"]["KeyId"]
        steps = [
            ("CreateKey", lambda: kms.create_key(), {"KeyMetadata"}),
            ("DescribeKey", lambda: kms.describe_key(KeyId=key), {"KeyMetadata"}),
            ("ListKeys", lambda: kms.list_keys(), {"Keys", "Truncated"}),
            ("GetKeyPolicy", lambda: kms.get_key_policy(KeyId=key, PolicyName="default"),
             {"Policy", "PolicyName"}),
            ("PutKeyPolicy", lambda: kms.put_key_policy(
                KeyId=key, PolicyName="default",
                Policy=kms.get_key_policy(KeyId=key, PolicyName="default")["Policy"]), set()),
            ("EnableKeyRotation", lambda: kms.enable_key_rotation(KeyId=key), set()),
            ("GetKeyRotationStatus", lambda: kms.get_key_rotation_status(KeyId=key),
             {"KeyId", "KeyRotationEnabled", "NextRotationDate", "RotationPeriodInDays"}),
            ("DisableKeyRotation", lambda: kms.disable_key_rotation(KeyId=key), set()),
            ("GetKeyRotationStatus", lambda: kms.get_key_rotation_status(KeyId=key),
             {"KeyId", "KeyRotationEnabled"}),
            ("RotateKeyOnDemand", lambda: kms.rotate_key_on_demand(KeyId=key), {"KeyId"}),
            ("Encrypt", lambda: kms.encrypt(KeyId=key, Plaintext=plain),
             {"CiphertextBlob", "KeyId", "EncryptionAlgorithm"}),
            ("Decrypt", lambda: kms.decrypt(CiphertextBlob=kms.encrypt(
                KeyId=key, Plaintext=plain)["CiphertextBlob"]),
             {"KeyId", "Plaintext", "EncryptionAlgorithm", "KeyMaterialId"}),
            ("GenerateDataKey", lambda: kms.generate_data_key(KeyId=key, KeySpec="AES_256"),
             {"CiphertextBlob", "Plaintext", "KeyId", "KeyMaterialId"}),
            ("ListResourceTags", lambda: kms.list_resource_tags(KeyId=key),
             {"Tags", "Truncated"}),
            ("DisableKey", lambda: kms.disable_key(KeyId=key), set()),
            ("EnableKey", lambda: kms.enable_key(KeyId=key), set()),
            ("ScheduleKeyDeletion", lambda: kms.schedule_key_deletion(
                KeyId=key, PendingWindowInDays=7),
             {"KeyId", "DeletionDate", "KeyState", "PendingWindowInDays"}),
            ("DescribeKey", lambda: kms.describe_key(KeyId=key), {"KeyMetadata"}),
            ("CancelKeyDeletion", lambda: kms.cancel_key_deletion(KeyId=key), {"KeyId"}),
        ]
        self.assertEqual({operation for operation, _, _ in steps}, served_operations())
        first, last = {}, {}
        for step, (operation, call, expected) in enumerate(steps):
            with self.subTest(step=step, operation=operation):
                call()
                reply = json.loads(raw["body"] or b"{}")
                first.setdefault(operation, reply)
                last[operation] = reply
                self.assertEqual(set(reply), expected)
                output = model.operation_model(operation).output_shape
                self.assertEqual(unpublished(output, reply) if output else list(reply), [])
        created, described, pending = first["CreateKey"], first["DescribeKey"], last["DescribeKey"]
        for reply in (created, described):
            self.assertEqual(set(reply["KeyMetadata"]), KEY_METADATA)
        self.assertEqual(set(pending["KeyMetadata"]), KEY_METADATA | {"DeletionDate"})
        self.assertEqual({k: described["KeyMetadata"][k] for k in ("Description", "KeyManager")},
                         {"Description": "", "KeyManager": "CUSTOMER"})
        scheduled = last["ScheduleKeyDeletion"]
        self.assertEqual((scheduled["KeyState"], scheduled["PendingWindowInDays"],
                          pending["KeyMetadata"]["DeletionDate"]),
                         ("PendingDeletion", 7, scheduled["DeletionDate"]))
        self.assertEqual(first["GetKeyRotationStatus"]["RotationPeriodInDays"], 365)
        self.assertEqual(last["ListResourceTags"]["Tags"], [])
        # The material a blob names is the key's current one, and a rotation makes another.
        rotated = kms.describe_key(KeyId=key)["KeyMetadata"]["CurrentKeyMaterialId"]
        self.assertRegex(rotated, "^[0-9a-f]{64}$")
        self.assertNotEqual(rotated, described["KeyMetadata"]["CurrentKeyMaterialId"])
        self.assertEqual(last["Decrypt"]["KeyMaterialId"], rotated)
        self.assertEqual(last["GenerateDataKey"]["KeyMaterialId"], rotated)
        self.assertEqual(refusal(self, lambda: kms.list_resource_tags(KeyId=str(uuid.uuid4()))),
                         (404, "NotFoundException", "Key not found"))


class KmsNukeTest(ServerTestCase):
    """aws-nuke (Debian's package) pointed at the server through its custom endpoints lists the
    account's keys and schedules the deletion of every customer key it may remove; a key already
    pending deletion is left as it is and fails nothing."""

    def test_aws_nuke_schedules_the_deletion_of_the_customer_keys(self):
        if not shutil.which("aws-nuke"):
            (self.fail if in_ci() else self.skipTest)("aws-nuke is not installed")
        # aws-nuke refuses an account without an alias or a config without a blocklist.
        self.server.client("iam").create_account_alias(AccountAlias="quoravin-nuke")
        kms = self.server.client("kms")
        enabled = kms.create_key()["KeyMetadata"]["KeyId"]
        disabled = kms.create_key()["KeyMetadata"]["KeyId"]
        kms.disable_key(KeyId=disabled)
        pending = kms.create_key()["KeyMetadata"]["KeyId"]
        before = kms.schedule_key_deletion(KeyId=pending, PendingWindowInDays=30)["DeletionDate"]

        region, endpoint = REGIONS[0], self.server.endpoint
        # Every call goes to the server: aws-nuke opens its account session (GetCallerIdentity,
        # ListAccountAliases) for the service named "" of the default region, so that name
        # needs an endpoint too, listed last (aws-nuke serves no resource type from the entries
        # after it).
        services = "".join(f'      - service: "{name}"\n        url: {endpoint}\n'
                           for name in ("sts", "iam", "kms", ""))
        config = (f"regions:\n  - {region}\naccount-blocklist:\n  - \"999999999999\"\n"
                  f"accounts:\n  \"{ACCOUNT_ID}\": {{}}\n"
                  f"resource-types:\n  targets:\n    - KMSKey\n"
                  f"endpoints:\n  - region: {region}\n    services:\n{services}")
        home = tempfile.mkdtemp(prefix="quoravin-nuke-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        with open(os.path.join(home, "nuke.yaml"), "w") as out:
            out.write(config)
        env = {name: value for name, value in os.environ.items() if not name.startswith("AWS_")}
        # The credentials through the environment, never on the command line.
        env.update(HOME=home, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key)
        done = subprocess.run(
            ["aws-nuke", "--config", os.path.join(home, "nuke.yaml"), "--default-region", region,
             "--force", "--force-sleep", "3", "--no-dry-run"],
            env=env, cwd=home, stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=180)
        report = f"aws-nuke:\n{done.stdout}\n{done.stderr}\nserver:\n{self.server.output()[-4000:]}"
        self.assertEqual(done.returncode, 0, report)
        # A lister that fails is logged, not fatal: the outcome is read from the summary.
        self.assertNotIn("Listing KMSKey failed", done.stdout + done.stderr, report)
        self.assertIn("Nuke complete: 0 failed, 0 skipped, 2 finished.", done.stdout, report)
        for key in (enabled, disabled):
            self.assertRegex(done.stdout, f"KMSKey - {key} - .* - removed", report)
        self.assertNotIn(pending, done.stdout, report)

        now = datetime.datetime.now(datetime.timezone.utc)
        for key in (enabled, disabled):
            described = kms.describe_key(KeyId=key)["KeyMetadata"]
            self.assertEqual(described["KeyState"], "PendingDeletion")
            ahead = described["DeletionDate"] - now
            self.assertLess(abs(ahead - datetime.timedelta(days=7)),
                            datetime.timedelta(minutes=5), key)
        self.assertEqual(kms.describe_key(KeyId=pending)["KeyMetadata"]["DeletionDate"], before)


class KmsAuthorizationTest(unittest.TestCase):
    """Key policies and IAM policies decided together under enforcement "all"."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(config={"iam": iam_settings("all")}).start()
        iam = cls.server.client("iam")
        cls.keys = {}
        for name in ("alice", "bob"):
            iam.create_user(UserName=name)
            cls.keys[name] = iam.create_access_key(UserName=name)["AccessKey"]
        iam.put_user_policy(UserName="alice", PolicyName="kms", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": ["kms:Encrypt", "kms:Decrypt"], "Resource": "*"}]}))
        iam.create_role(RoleName="other", AssumeRolePolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Principal": {"AWS": ROOT_ARN}, "Action": "sts:AssumeRole"}]}))
        cls.kms = cls.server.client("kms")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def as_user(self, name):
        key = self.keys[name]
        import botocore.config
        return session().client(
            "kms", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

    def key_with(self, policy):
        key_id = self.kms.create_key()["KeyMetadata"]["KeyId"]
        if policy is not None:
            self.kms.put_key_policy(KeyId=key_id, PolicyName="default", Policy=json.dumps(policy))
        return key_id

    @staticmethod
    def naming(principal, effect="Allow", action="kms:*"):
        return {"Version": "2012-10-17", "Statement": [
            {"Effect": effect, "Principal": {"AWS": principal}, "Action": action,
             "Resource": "*"}]}

    def test_key_policies_and_iam_policies(self):
        alice, bob = self.as_user("alice"), self.as_user("bob")
        user = f"arn:aws:iam::{ACCOUNT_ID}:user/"
        plain = secrets.token_bytes(32)
        # Alice's IAM policy allows Encrypt: under a key without policy and under the usual text.
        for policy in (None, self.naming(ROOT_ARN)):
            key_id = self.key_with(policy)
            blob = alice.encrypt(KeyId=key_id, Plaintext=plain)["CiphertextBlob"]
            self.assertEqual(alice.decrypt(CiphertextBlob=blob)["Plaintext"], plain)
        # A key policy naming Bob lets him decrypt without any IAM policy.
        named = self.key_with(self.naming([ROOT_ARN, user + "bob"]))
        blob = self.kms.encrypt(KeyId=named, Plaintext=plain)["CiphertextBlob"]
        self.assertEqual(bob.decrypt(CiphertextBlob=blob)["Plaintext"], plain)
        # The usual root text gives Bob nothing: his IAM policies allow nothing.
        usual = self.key_with(self.naming(ROOT_ARN))
        denied = (403, "AccessDeniedException", "KMS access denied")
        self.assertEqual(refusal(self, lambda: bob.encrypt(KeyId=usual, Plaintext=plain)), denied)
        # An IAM Deny beats the key policy.
        self.server.client("iam").put_user_policy(
            UserName="bob", PolicyName="deny", PolicyDocument=json.dumps({
                "Version": "2012-10-17", "Statement": [
                    {"Effect": "Deny", "Action": "kms:Decrypt", "Resource": "*"}]}))
        self.assertEqual(refusal(self, lambda: bob.decrypt(CiphertextBlob=blob)), denied)
        # A policy naming only another role denies Alice, whom IAM allows.
        other = self.key_with(self.naming(f"arn:aws:iam::{ACCOUNT_ID}:role/other"))
        self.assertEqual(refusal(self, lambda: alice.encrypt(KeyId=other, Plaintext=plain)),
                         denied)

    def test_an_unsigned_call_needs_a_verified_identity(self):
        status, _, body = self.server.request(
            "POST", "/", body=b"{}",
            headers={"x-amz-target": "TrentService.ListKeys",
                     "content-type": "application/x-amz-json-1.1",
                     "x-quoravin-verified-arn": ROOT_ARN})
        self.assertEqual(status, 403)
        self.assertEqual(json.loads(body)["message"], "Verified identity required")


class KmsKillTest(unittest.TestCase):
    """SIGKILL while keys are created and rotated: every acknowledged key exists, every blob
    returned decrypts, and the data directory holds no material or plaintext in the clear."""

    def test_acknowledged_keys_and_blobs_survive_sigkill(self):
        plain = secrets.token_bytes(32)
        with Server() as server:
            base = server.client("kms").create_key()["KeyMetadata"]["KeyId"]

            def write(kms, name):
                key_id = kms.create_key()["KeyMetadata"]["KeyId"]
                kms.rotate_key_on_demand(KeyId=key_id)
                kms.rotate_key_on_demand(KeyId=base)
                blob = kms.encrypt(KeyId=key_id, Plaintext=plain,
                                   EncryptionContext={"n": name})["CiphertextBlob"]
                old = kms.encrypt(KeyId=base, Plaintext=plain)["CiphertextBlob"]
                return key_id, blob, old

            acknowledged = kill_during_writes(server, "kms", write, writers=4, per_writer=200,
                                              kill_after=40)
            kms = server.client("kms")
            listed = {key["KeyId"] for key in kms.list_keys()["Keys"]}
            for name, (key_id, blob, old) in acknowledged.items():
                self.assertIn(key_id, listed)
                self.assertEqual(kms.decrypt(CiphertextBlob=blob,
                                             EncryptionContext={"n": name})["Plaintext"], plain)
                self.assertEqual(kms.decrypt(CiphertextBlob=old)["Plaintext"], plain)
            server.stop()
            # The catalog's members, the plaintext and its base64 appear nowhere: not in the
            # data directory, not in what the server logged.
            clear = [plain, base64.b64encode(plain), b"versions", b"rotate_at"]
            stored_files = [os.path.join(folder, name)
                            for folder, _, files in os.walk(server.data_dir) for name in files]
            self.assertTrue(any("kms" in path for path in stored_files), stored_files)
            for path in stored_files:
                with open(path, "rb") as stored:
                    content = stored.read()
                for text in clear:
                    self.assertNotIn(text, content, path)
            self.assertNotIn(base64.b64encode(plain).decode(), server.output())


if __name__ == "__main__":
    unittest.main()
