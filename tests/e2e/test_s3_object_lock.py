"""S3 Object Lock end to end with the AWS CLI and boto3: a bucket created with Object Lock is
versioned, its default retention dates new versions, explicit lock headers override it, retention
and legal holds are read and changed under the GOVERNANCE and COMPLIANCE rules, and locked
versions cannot be deleted before their time; bad lock input is refused and changes nothing;
MFA Delete with the account root's device, whose codes are computed here from its seed.
"""

import base64
import datetime
import hashlib
import hmac
import json
import struct
import time
import unittest
import shutil

import botocore.exceptions

from harness import ACCOUNT_ID, class_server, close_class_server
from test_s3_buckets import BucketServer

ROOT_SERIAL = f"arn:aws:iam::{ACCOUNT_ID}:mfa/root-device"
ROOT_SEED = base64.b32encode(bytes(range(1, 21))).decode()


def totp(step):
    """The six-digit RFC 6238 code of the root device for the 30-second step."""
    digest = hmac.new(base64.b32decode(ROOT_SEED), struct.pack(">Q", step), hashlib.sha1).digest()
    offset = digest[19] & 0x0F
    value = struct.unpack(">I", digest[offset:offset + 4])[0] & 0x7FFFFFFF
    return f"{value % 1000000:06d}"


def now():
    return datetime.datetime.now(datetime.timezone.utc)


def lock_configuration(mode, **period):
    return {"ObjectLockEnabled": "Enabled",
            "Rule": {"DefaultRetention": {"Mode": mode, **period}}}


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class ObjectLockTest(BucketServer, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-s3-lock-") as _:
            cls.server.env.update({"QUORAVIN_IAM_ROOT_MFA_SERIAL": ROOT_SERIAL,
                                   "QUORAVIN_IAM_ROOT_MFA_BASE32_SEED": ROOT_SEED})
            cls.server.start()

    def setUp(self):
        self.s3 = self.client("s3")

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def cli(self, *arguments):
        status, out, err = self.aws(*arguments)
        self.assertEqual(status, 0, err)
        return json.loads(out) if out.strip() else None

    def cli_refusal(self, *arguments):
        status, _, err = self.aws(*arguments)
        self.assertNotEqual(status, 0)
        return err

    def locked_bucket(self, name, configuration=None):
        self.s3.create_bucket(Bucket=name, ObjectLockEnabledForBucket=True)
        if configuration:
            self.s3.put_object_lock_configuration(Bucket=name,
                                                  ObjectLockConfiguration=configuration)

    def test_default_governance_retention_from_the_cli(self):
        self.cli("s3api", "create-bucket", "--bucket", "cli-lock",
                 "--object-lock-enabled-for-bucket")
        self.assertEqual(self.cli("s3api", "get-bucket-versioning", "--bucket", "cli-lock"),
                         {"Status": "Enabled"})
        self.cli("s3api", "put-object-lock-configuration", "--bucket", "cli-lock",
                 "--object-lock-configuration",
                 json.dumps(lock_configuration("GOVERNANCE", Days=1)))
        self.assertEqual(
            self.cli("s3api", "get-object-lock-configuration", "--bucket", "cli-lock")
            ["ObjectLockConfiguration"], lock_configuration("GOVERNANCE", Days=1))
        written = now()
        version = self.cli("s3api", "put-object", "--bucket", "cli-lock", "--key", "doc",
                           "--body", __file__)["VersionId"]
        head = self.cli("s3api", "head-object", "--bucket", "cli-lock", "--key", "doc")
        self.assertEqual(head["ObjectLockMode"], "GOVERNANCE")
        until = datetime.datetime.fromisoformat(head["ObjectLockRetainUntilDate"])
        self.assertLess(abs((until - written - datetime.timedelta(days=1)).total_seconds()), 120)
        err = self.cli_refusal("s3api", "delete-object", "--bucket", "cli-lock", "--key", "doc",
                               "--version-id", version)
        self.assertIn("AccessDenied", err)
        self.cli("s3api", "delete-object", "--bucket", "cli-lock", "--key", "doc",
                 "--version-id", version, "--bypass-governance-retention")
        self.assertNotIn("Versions", self.s3.list_object_versions(Bucket="cli-lock"))

    def test_compliance_retention_cannot_be_shortened(self):
        self.locked_bucket("compliance")
        version = self.s3.put_object(Bucket="compliance", Key="k", Body=b"kept")["VersionId"]
        self.assertNotIn("ObjectLockMode", self.s3.head_object(Bucket="compliance", Key="k"))
        until = (now() + datetime.timedelta(days=2)).replace(microsecond=0)
        self.cli("s3api", "put-object-retention", "--bucket", "compliance", "--key", "k",
                 "--retention", json.dumps({"Mode": "COMPLIANCE",
                                            "RetainUntilDate": until.isoformat()}))
        shorter = json.dumps({"Mode": "COMPLIANCE",
                              "RetainUntilDate": (until - datetime.timedelta(days=1)).isoformat()})
        for extra in ([], ["--bypass-governance-retention"]):
            with self.subTest(extra=extra):
                err = self.cli_refusal("s3api", "put-object-retention", "--bucket", "compliance",
                                       "--key", "k", "--retention", shorter, *extra)
                self.assertIn("AccessDenied", err)
        for change in ({"Mode": "GOVERNANCE", "RetainUntilDate": until}, {}):
            with self.subTest(change=change):
                self.assertEqual(self.error_code(lambda: self.s3.put_object_retention(
                    Bucket="compliance", Key="k", Retention=change,
                    BypassGovernanceRetention=True)), "AccessDenied")
        retention = self.s3.get_object_retention(Bucket="compliance", Key="k")["Retention"]
        self.assertEqual(retention, {"Mode": "COMPLIANCE", "RetainUntilDate": until})
        status, _, body = self.signed("GET", "/compliance/k?retention")
        self.assertEqual(status, 200, body)
        self.assertIn(until.strftime("%Y-%m-%dT%H:%M:%S+00:00").encode(), body)
        self.assertEqual(self.error_code(lambda: self.s3.delete_object(
            Bucket="compliance", Key="k", VersionId=version, BypassGovernanceRetention=True)),
            "AccessDenied")
        # The same date again, and a later one, are accepted.
        for later in (until, until + datetime.timedelta(days=1)):
            self.s3.put_object_retention(Bucket="compliance", Key="k",
                                         Retention={"Mode": "COMPLIANCE", "RetainUntilDate": later})

    def test_governance_extends_freely_and_shortens_with_bypass(self):
        self.locked_bucket("governance")
        version = self.s3.put_object(Bucket="governance", Key="k", Body=b"g")["VersionId"]
        until = now() + datetime.timedelta(days=3)
        self.s3.put_object_retention(Bucket="governance", Key="k",
                                     Retention={"Mode": "GOVERNANCE", "RetainUntilDate": until})
        earlier = {"Mode": "GOVERNANCE", "RetainUntilDate": until - datetime.timedelta(days=1)}
        self.assertEqual(self.error_code(lambda: self.s3.put_object_retention(
            Bucket="governance", Key="k", Retention=earlier)), "AccessDenied")
        self.s3.put_object_retention(Bucket="governance", Key="k", Retention=earlier,
                                     BypassGovernanceRetention=True)
        self.assertEqual(self.error_code(lambda: self.s3.put_object_retention(
            Bucket="governance", Key="k", Retention={})), "AccessDenied")
        self.s3.put_object_retention(Bucket="governance", Key="k", Retention={},
                                     BypassGovernanceRetention=True)
        self.assertEqual(self.s3.get_object_retention(Bucket="governance", Key="k")["Retention"],
                         {})
        self.s3.delete_object(Bucket="governance", Key="k", VersionId=version)

    def test_legal_hold_blocks_deletion_until_released(self):
        self.locked_bucket("held")
        version = self.s3.put_object(Bucket="held", Key="k", Body=b"h")["VersionId"]
        self.cli("s3api", "put-object-legal-hold", "--bucket", "held", "--key", "k",
                 "--legal-hold", "Status=ON")
        self.assertEqual(self.cli("s3api", "get-object-legal-hold", "--bucket", "held",
                                  "--key", "k"), {"LegalHold": {"Status": "ON"}})
        self.assertEqual(self.s3.get_object_retention(Bucket="held", Key="k")["Retention"], {})
        for bypass in (False, True):
            with self.subTest(bypass=bypass):
                self.assertEqual(self.error_code(lambda: self.s3.delete_object(
                    Bucket="held", Key="k", VersionId=version,
                    BypassGovernanceRetention=bypass)), "AccessDenied")
        self.s3.put_object_legal_hold(Bucket="held", Key="k", LegalHold={"Status": "OFF"})
        self.s3.delete_object(Bucket="held", Key="k", VersionId=version)

    def test_explicit_headers_override_the_default(self):
        self.locked_bucket("explicit", lock_configuration("COMPLIANCE", Years=1))
        until = (now() + datetime.timedelta(hours=5)).replace(microsecond=0)
        self.s3.put_object(Bucket="explicit", Key="own", Body=b"o",
                           ObjectLockMode="GOVERNANCE", ObjectLockRetainUntilDate=until,
                           ChecksumAlgorithm="CRC32")
        head = self.s3.head_object(Bucket="explicit", Key="own")
        self.assertEqual((head["ObjectLockMode"], head["ObjectLockRetainUntilDate"]),
                         ("GOVERNANCE", until))
        self.assertNotIn("ObjectLockLegalHoldStatus", head)
        self.s3.put_object(Bucket="explicit", Key="held", Body=b"h",
                           ObjectLockLegalHoldStatus="ON", ChecksumAlgorithm="CRC32")
        head = self.s3.head_object(Bucket="explicit", Key="held")
        self.assertEqual(head["ObjectLockMode"], "COMPLIANCE")
        self.assertGreater(head["ObjectLockRetainUntilDate"], now() + datetime.timedelta(days=364))
        self.assertEqual(head["ObjectLockLegalHoldStatus"], "ON")
        self.assertNotIn("x-amz-object-lock", json.dumps(head["Metadata"]))

    def test_copies_and_multipart_uploads_take_lock_headers(self):
        self.locked_bucket("carried")
        until = (now() + datetime.timedelta(days=2)).replace(microsecond=0)
        self.s3.put_object(Bucket="carried", Key="source", Body=b"s")
        self.s3.copy_object(Bucket="carried", Key="copy", CopySource="carried/source",
                            ObjectLockMode="COMPLIANCE", ObjectLockRetainUntilDate=until,
                            ObjectLockLegalHoldStatus="ON")
        upload = self.s3.create_multipart_upload(Bucket="carried", Key="parts",
                                                 ObjectLockMode="GOVERNANCE",
                                                 ObjectLockRetainUntilDate=until)["UploadId"]
        part = self.s3.upload_part(Bucket="carried", Key="parts", UploadId=upload, PartNumber=1,
                                   Body=b"p" * 1024)
        self.s3.complete_multipart_upload(
            Bucket="carried", Key="parts", UploadId=upload,
            MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": part["ETag"]}]})
        for key, mode, hold in (("copy", "COMPLIANCE", "ON"), ("parts", "GOVERNANCE", None)):
            with self.subTest(key):
                head = self.s3.head_object(Bucket="carried", Key=key)
                self.assertEqual((head["ObjectLockMode"], head["ObjectLockRetainUntilDate"],
                                  head.get("ObjectLockLegalHoldStatus")), (mode, until, hold))
        self.assertNotIn("ObjectLockMode", self.s3.head_object(Bucket="carried", Key="source"))

    def test_bad_lock_input_changes_nothing(self):
        self.s3.create_bucket(Bucket="plain")
        self.locked_bucket("strict")
        soon = (now() + datetime.timedelta(days=1)).strftime("%Y-%m-%dT%H:%M:%SZ")
        md5 = {"content-md5": base64.b64encode(hashlib.md5(b"x").digest()).decode()}
        refusals = [
            ("lock headers without Object Lock", "PUT", "/plain/k",
             {**md5, "x-amz-object-lock-legal-hold": "ON"}, b"x", 400,
             b"Bucket Object Lock is not enabled"),
            ("a mode without a date", "PUT", "/strict/k",
             {**md5, "x-amz-object-lock-mode": "GOVERNANCE"}, b"x", 400,
             b"Invalid Object Lock configuration or retention"),
            ("a date in the past", "PUT", "/strict/k",
             {**md5, "x-amz-object-lock-mode": "GOVERNANCE",
              "x-amz-object-lock-retain-until-date": "2020-01-01T00:00:00Z"}, b"x", 400,
             b"Invalid Object Lock configuration or retention"),
            ("a date past 100 years", "PUT", "/strict/k",
             {**md5, "x-amz-object-lock-mode": "GOVERNANCE",
              "x-amz-object-lock-retain-until-date": "2200-01-01T00:00:00Z"}, b"x", 400,
             b"Invalid Object Lock configuration or retention"),
            ("an unknown lock header", "PUT", "/strict/k",
             {**md5, "x-amz-object-lock-foo": "1"}, b"x", 400,
             b"Invalid Object Lock configuration or retention"),
            ("lock headers without a checksum", "PUT", "/strict/k",
             {"x-amz-object-lock-mode": "GOVERNANCE",
              "x-amz-object-lock-retain-until-date": soon}, b"x", 400,
             b"Object Lock uploads require Content-MD5 or a supported checksum"),
            ("a bypass flag of yes", "PUT", "/strict/k?legal-hold",
             {"x-amz-bypass-governance-retention": "yes"},
             b"<LegalHold><Status>ON</Status></LegalHold>", 400,
             b"Invalid governance bypass flag"),
            ("retention read without Object Lock", "GET", "/plain/seed?retention", {}, b"", 400,
             b"Bucket Object Lock is not enabled"),
            ("a lowercase mode", "PUT", "/strict/seed?retention", {},
             b"<Retention><Mode>governance</Mode><RetainUntilDate>" + soon.encode() +
             b"</RetainUntilDate></Retention>", 400,
             b"Invalid Object Lock configuration or retention"),
            ("a configuration without ObjectLockEnabled", "PUT", "/strict?object-lock", {},
             b"<ObjectLockConfiguration><Rule><DefaultRetention><Mode>GOVERNANCE</Mode>"
             b"<Days>1</Days></DefaultRetention></Rule></ObjectLockConfiguration>", 400,
             b"Invalid Object Lock configuration or retention"),
            ("suspending versioning", "PUT", "/strict?versioning", {},
             b"<VersioningConfiguration><Status>Suspended</Status></VersioningConfiguration>",
             400, b"InvalidBucketState"),
        ]
        self.s3.put_object(Bucket="plain", Key="seed", Body=b"s")
        self.s3.put_object(Bucket="strict", Key="seed", Body=b"s")
        marker = self.s3.delete_object(Bucket="strict", Key="gone")
        self.s3.put_object(Bucket="strict", Key="gone", Body=b"g")
        marker = self.s3.delete_object(Bucket="strict", Key="gone")["VersionId"]
        refusals.append(("retention on a delete marker", "PUT",
                         f"/strict/gone?retention&versionId={marker}", {},
                         b"<Retention><Mode>GOVERNANCE</Mode><RetainUntilDate>" + soon.encode() +
                         b"</RetainUntilDate></Retention>", 405,
                         b"MethodNotAllowed"))
        before = {bucket: self.s3.list_object_versions(Bucket=bucket).get("Versions")
                  for bucket in ("plain", "strict")}
        for label, method, path, headers, body, status, text in refusals:
            with self.subTest(label):
                got, _, reply = self.signed(method, path, body=body, headers=headers)
                self.assertEqual(got, status, reply)
                self.assertIn(text, reply)
        for bucket in ("plain", "strict"):
            self.assertEqual(self.s3.list_object_versions(Bucket=bucket).get("Versions"),
                             before[bucket])
        self.assertEqual(self.s3.get_bucket_versioning(Bucket="strict")["Status"], "Enabled")
        self.assertEqual(self.s3.get_object_retention(Bucket="strict", Key="seed")["Retention"],
                         {})
        self.assertEqual(self.error_code(lambda: self.s3.get_object_lock_configuration(
            Bucket="plain")), "ObjectLockConfigurationNotFoundError")

    def test_mfa_delete_with_the_root_device(self):
        self.s3.create_bucket(Bucket="mfa-delete")
        self.s3.put_bucket_versioning(Bucket="mfa-delete",
                                      VersioningConfiguration={"Status": "Enabled"})
        version = self.s3.put_object(Bucket="mfa-delete", Key="k", Body=b"m")["VersionId"]
        step = int(time.time()) // 30
        if time.time() % 30 > 20:
            time.sleep(30 - time.time() % 30 + 0.5)
            step = int(time.time()) // 30
        self.cli("s3api", "put-bucket-versioning", "--bucket", "mfa-delete",
                 "--mfa", f"{ROOT_SERIAL} {totp(step)}",
                 "--versioning-configuration", "Status=Enabled,MFADelete=Enabled")
        versioning = self.s3.get_bucket_versioning(Bucket="mfa-delete")
        self.assertEqual((versioning["Status"], versioning["MFADelete"]), ("Enabled", "Enabled"))
        # Lifecycle would expire what MFA Delete protects: no configuration is stored.
        with self.assertRaises(botocore.exceptions.ClientError) as refused:
            self.s3.put_bucket_lifecycle_configuration(
                Bucket="mfa-delete", LifecycleConfiguration={"Rules": [
                    {"Status": "Enabled", "Filter": {"Prefix": ""},
                     "Expiration": {"Days": 1}}]})
        self.assertEqual((refused.exception.response["Error"]["Code"],
                          refused.exception.response["Error"]["Message"]),
                         ("InvalidBucketState",
                          "MFA Delete cannot be combined with lifecycle configuration"))
        self.assertEqual(self.error_code(lambda: self.s3.get_bucket_lifecycle_configuration(
            Bucket="mfa-delete")), "NoSuchLifecycleConfiguration")
        err = self.cli_refusal("s3api", "delete-object", "--bucket", "mfa-delete", "--key", "k",
                               "--version-id", version)
        self.assertIn("AccessDenied", err)
        # The code used once is refused again.
        err = self.cli_refusal("s3api", "delete-object", "--bucket", "mfa-delete", "--key", "k",
                               "--version-id", version, "--mfa", f"{ROOT_SERIAL} {totp(step)}")
        self.assertIn("AccessDenied", err)
        self.cli("s3api", "delete-object", "--bucket", "mfa-delete", "--key", "k",
                 "--version-id", version, "--mfa", f"{ROOT_SERIAL} {totp(step + 1)}")
        self.assertNotIn("Versions", self.s3.list_object_versions(Bucket="mfa-delete"))


if __name__ == "__main__":
    unittest.main()
