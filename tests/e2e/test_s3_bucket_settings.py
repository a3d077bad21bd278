"""S3 bucket settings end to end, root and an IAM user under "all": versioning with the AWS CLI
and boto3, MFA Delete refused without the account root's verified code, bucket tagging, public
access block, ownership controls, request payment, acceleration, bucket policies and the
delivery configurations are stored and read back; configurations whose rules are not held yet
are refused with 501 and their reads answer as absent. A bucket policy is checked before it is
stored, and a public one is refused under BlockPublicPolicy. The tags a tagging request asks
for are condition keys of its authorization. A general-purpose bucket reached through an
express host is refused. Bodies a client would not send are signed
with botocore's S3SigV4Auth and sent raw.
"""

import json
import shutil
import unittest

import botocore.exceptions

from test_s3_buckets import BucketServer

NS = 'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"'
ALLOW_S3 = {"Version": "2012-10-17",
            "Statement": [{"Effect": "Allow", "Action": "s3:*", "Resource": "*"}]}

BLOCKED_TEAM = {"Version": "2012-10-17", "Statement": [
    {"Effect": "Deny", "Action": "s3:PutBucketTagging", "Resource": "*",
     "Condition": {"StringEquals": {"aws:RequestTag/team": "blocked"}}}]}


def anyone_gets(bucket):
    return {"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
            "Resource": f"arn:aws:s3:::{bucket}/*"}


def policy_of(*statements):
    return {"Version": "2012-10-17", "Statement": list(statements)}


def tag_set(count):
    return {"TagSet": [{"Key": f"k{i}", "Value": str(i)} for i in range(count)]}


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class BucketSettingsTest(BucketServer, unittest.TestCase):
    with_user = True

    def test_versioning_from_the_cli_and_boto3(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="ver")
        status, out, err = self.aws("s3api", "get-bucket-versioning", "--bucket", "ver")
        self.assertEqual((status, out.strip()), (0, ""), err)
        self.assertNotIn("Status", s3.get_bucket_versioning(Bucket="ver"))

        status, _, err = self.aws("s3api", "put-bucket-versioning", "--bucket", "ver",
                                  "--versioning-configuration", "Status=Enabled")
        self.assertEqual(status, 0, err)
        status, out, err = self.aws("s3api", "get-bucket-versioning", "--bucket", "ver")
        self.assertEqual(json.loads(out), {"Status": "Enabled"})
        s3.put_bucket_versioning(Bucket="ver", VersioningConfiguration={"Status": "Suspended"})
        self.assertEqual(s3.get_bucket_versioning(Bucket="ver")["Status"], "Suspended")

        # The stored document is the normalised one, whatever the request's spacing.
        status, _, body = self.signed("GET", "/ver?versioning")
        self.assertEqual((status, body.decode()),
                         (200, f"<VersioningConfiguration {NS}><Status>Suspended</Status>"
                               "</VersioningConfiguration>"))

        bad = [
            ("an empty configuration", b"<VersioningConfiguration/>", 400, b"MalformedXML"),
            ("an unknown status", b"<VersioningConfiguration><Status>On</Status>"
             b"</VersioningConfiguration>", 400, b"Invalid versioning configuration"),
            ("MFA Delete without a code", b"<VersioningConfiguration><MfaDelete>Disabled"
             b"</MfaDelete></VersioningConfiguration>", 403,
             b"Verified account-root MFA is required"),
        ]
        for label, body, expected, text in bad:
            with self.subTest(label):
                status, _, reply = self.signed("PUT", "/ver?versioning", body=body)
                self.assertEqual(status, expected, reply)
                self.assertIn(text, reply)
        # The root's code passes the header checks; no MFA device can verify it yet.
        status, _, reply = self.signed(
            "PUT", "/ver?versioning", headers={"x-amz-mfa": "arn:aws:iam::mfa/root 123456"},
            body=b"<VersioningConfiguration><Status>Enabled</Status><MfaDelete>Enabled"
                 b"</MfaDelete></VersioningConfiguration>")
        self.assertEqual(status, 501, reply)
        self.assertIn(b"Account-root MFA provider is not configured", reply)
        self.assertEqual(s3.get_bucket_versioning(Bucket="ver")["Status"], "Suspended")

    def test_a_users_versioning_change_naming_mfa_delete_is_refused(self):
        self.client("iam").put_user_policy(UserName="ursula", PolicyName="s3",
                                           PolicyDocument=json.dumps(ALLOW_S3))
        s3 = self.client("s3", caller=self.user)
        s3.create_bucket(Bucket="ver-user")
        s3.put_bucket_versioning(Bucket="ver-user",
                                 VersioningConfiguration={"Status": "Enabled"})
        status, _, err = self.aws(
            "s3api", "put-bucket-versioning", "--bucket", "ver-user",
            "--mfa", "arn:aws:iam::mfa/root 123456",
            "--versioning-configuration", "Status=Enabled,MFADelete=Disabled", caller=self.user)
        self.assertNotEqual(status, 0)
        self.assertIn("AccessDenied", err)
        self.assertIn("Verified account-root MFA is required", err)
        kept = s3.get_bucket_versioning(Bucket="ver-user")
        self.assertEqual(kept["Status"], "Enabled")
        self.assertNotIn("MFADelete", kept)

    def test_a_users_bucket_tags_are_decided_by_the_tags_it_asks_for(self):
        iam = self.client("iam")
        iam.put_user_policy(UserName="ursula", PolicyName="s3",
                            PolicyDocument=json.dumps(ALLOW_S3))
        iam.put_user_policy(UserName="ursula", PolicyName="no-blocked-team",
                            PolicyDocument=json.dumps(BLOCKED_TEAM))
        s3 = self.client("s3", caller=self.user)
        s3.create_bucket(Bucket="tags-user")
        s3.put_bucket_tagging(Bucket="tags-user",
                              Tagging={"TagSet": [{"Key": "team", "Value": "core"}]})
        self.assertEqual(self.error_code(lambda: s3.put_bucket_tagging(
            Bucket="tags-user", Tagging={"TagSet": [{"Key": "team", "Value": "blocked"}]})),
            "AccessDenied")
        self.assertEqual(s3.get_bucket_tagging(Bucket="tags-user")["TagSet"],
                         [{"Key": "team", "Value": "core"}])

    def test_tagging_from_the_cli(self):
        self.client("s3").create_bucket(Bucket="tagged")
        status, _, err = self.aws("s3api", "put-bucket-tagging", "--bucket", "tagged",
                                  "--tagging", json.dumps({"TagSet": [
                                      {"Key": "team", "Value": "core"},
                                      {"Key": "tier", "Value": ""}]}))
        self.assertEqual(status, 0, err)
        status, out, err = self.aws("s3api", "get-bucket-tagging", "--bucket", "tagged")
        self.assertEqual(json.loads(out)["TagSet"],
                         [{"Key": "team", "Value": "core"}, {"Key": "tier", "Value": ""}])
        status, _, err = self.aws("s3api", "delete-bucket-tagging", "--bucket", "tagged")
        self.assertEqual(status, 0, err)
        status, _, err = self.aws("s3api", "get-bucket-tagging", "--bucket", "tagged")
        self.assertNotEqual(status, 0)
        self.assertIn("NoSuchTagSet", err)

    def test_settings_are_stored_read_and_deleted(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="settled")
        s3.put_bucket_tagging(Bucket="settled", Tagging=tag_set(50))
        self.assertEqual(len(s3.get_bucket_tagging(Bucket="settled")["TagSet"]), 50)

        block = {"BlockPublicAcls": True, "IgnorePublicAcls": False,
                 "BlockPublicPolicy": True, "RestrictPublicBuckets": False}
        s3.put_public_access_block(Bucket="settled", PublicAccessBlockConfiguration=block)
        self.assertEqual(s3.get_public_access_block(
            Bucket="settled")["PublicAccessBlockConfiguration"], block)
        s3.delete_public_access_block(Bucket="settled")
        self.assertEqual(self.error_code(lambda: s3.get_public_access_block(Bucket="settled")),
                         "NoSuchPublicAccessBlockConfiguration")

        s3.put_bucket_ownership_controls(
            Bucket="settled",
            OwnershipControls={"Rules": [{"ObjectOwnership": "BucketOwnerEnforced"}]})
        self.assertEqual(s3.get_bucket_ownership_controls(Bucket="settled")[
            "OwnershipControls"]["Rules"], [{"ObjectOwnership": "BucketOwnerEnforced"}])
        s3.delete_bucket_ownership_controls(Bucket="settled")
        self.assertEqual(self.error_code(
            lambda: s3.get_bucket_ownership_controls(Bucket="settled")),
            "OwnershipControlsNotFoundError")

        self.assertEqual(s3.get_bucket_request_payment(Bucket="settled")["Payer"], "BucketOwner")
        s3.put_bucket_request_payment(Bucket="settled",
                                      RequestPaymentConfiguration={"Payer": "Requester"})
        self.assertEqual(s3.get_bucket_request_payment(Bucket="settled")["Payer"], "Requester")
        self.assertNotIn("Status", s3.get_bucket_accelerate_configuration(Bucket="settled"))
        s3.put_bucket_accelerate_configuration(Bucket="settled",
                                               AccelerateConfiguration={"Status": "Enabled"})
        self.assertEqual(s3.get_bucket_accelerate_configuration(Bucket="settled")["Status"],
                         "Enabled")

        # Delivery configurations: empty documents, an absent replication, its delete.
        self.assertNotIn("LoggingEnabled", s3.get_bucket_logging(Bucket="settled"))
        status, _, body = self.signed("GET", "/settled?notification")
        self.assertEqual((status, body.decode()), (200, f"<NotificationConfiguration {NS}/>"))
        self.assertEqual(self.error_code(lambda: s3.get_bucket_replication(Bucket="settled")),
                         "ReplicationConfigurationNotFoundError")
        s3.delete_bucket_replication(Bucket="settled")
        # The sealed store encrypts at rest: the default encryption reads AES256.
        rules = s3.get_bucket_encryption(Bucket="settled")[
            "ServerSideEncryptionConfiguration"]["Rules"]
        self.assertEqual(rules[0]["ApplyServerSideEncryptionByDefault"]["SSEAlgorithm"], "AES256")

    def test_bucket_policies_are_stored_read_and_deleted(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="guarded")
        text = json.dumps(policy_of({"Effect": "Deny", "Principal": "*",
                                     "Action": "s3:GetObject",
                                     "Resource": "arn:aws:s3:::guarded/secret/*"}), indent=1)
        s3.put_bucket_policy(Bucket="guarded", Policy=text)
        self.assertEqual(s3.get_bucket_policy(Bucket="guarded")["Policy"], text)
        status, out, err = self.aws("s3api", "get-bucket-policy", "--bucket", "guarded")
        self.assertEqual((status, json.loads(out)["Policy"]), (0, text), err)
        status, _, err = self.aws("s3api", "delete-bucket-policy", "--bucket", "guarded")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.error_code(lambda: s3.get_bucket_policy(Bucket="guarded")),
                         "NoSuchBucketPolicy")

        public = json.dumps(policy_of(anyone_gets("guarded")))
        status, _, err = self.aws("s3api", "put-bucket-policy", "--bucket", "guarded",
                                  "--policy", public)
        self.assertEqual(status, 0, err)
        self.assertEqual(s3.get_bucket_policy(Bucket="guarded")["Policy"], public)
        self.assertEqual(s3.get_bucket_policy_status(Bucket="guarded")["PolicyStatus"],
                         {"IsPublic": True})
        status, out, err = self.aws("s3api", "get-bucket-policy-status", "--bucket", "guarded")
        self.assertEqual((status, json.loads(out)), (0, {"PolicyStatus": {"IsPublic": True}}),
                         err)

        # An IAM user allowed S3 puts and reads a policy of its own.
        self.client("iam").put_user_policy(UserName="ursula", PolicyName="s3",
                                           PolicyDocument=json.dumps(ALLOW_S3))
        user = self.client("s3", caller=self.user)
        own = json.dumps(policy_of(dict(anyone_gets("guarded"), Principal={
            "AWS": self.user["arn"]})))
        user.put_bucket_policy(Bucket="guarded", Policy=own)
        self.assertEqual(user.get_bucket_policy(Bucket="guarded")["Policy"], own)
        self.assertEqual(user.get_bucket_policy_status(Bucket="guarded")["PolicyStatus"],
                         {"IsPublic": False})

    def test_bad_bucket_policies_change_nothing(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="kept")
        stored = json.dumps(policy_of(anyone_gets("kept")))
        s3.put_bucket_policy(Bucket="kept", Policy=stored)
        gets = {"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject"}
        cases = [
            ("NotResource", policy_of(dict(gets, Resource="arn:aws:s3:::kept/*",
                                           NotResource="arn:aws:s3:::kept/x"))),
            ("the bucket ARN then a star", policy_of(dict(gets, Resource="arn:aws:s3:::kept*"))),
            ("another bucket's objects", policy_of(dict(gets, Resource="arn:aws:s3:::keptx/*"))),
            ("an empty Statement", {"Version": "2012-10-17", "Statement": []}),
            ("no principal", policy_of({"Effect": "Allow", "Action": "s3:GetObject",
                                        "Resource": "arn:aws:s3:::kept/*"})),
            ("not JSON", "{"),
        ]
        for label, document in cases:
            with self.subTest(label):
                text = document if isinstance(document, str) else json.dumps(document)
                with self.assertRaises(botocore.exceptions.ClientError) as caught:
                    s3.put_bucket_policy(Bucket="kept", Policy=text)
                error = caught.exception.response["Error"]
                self.assertEqual((error["Code"], error["Message"]),
                                 ("MalformedPolicy", "Invalid or unsupported bucket policy"))
                self.assertEqual(s3.get_bucket_policy(Bucket="kept")["Policy"], stored)

        # With BlockPublicPolicy on, a public policy is refused and a narrowed one stored.
        s3.put_public_access_block(Bucket="kept", PublicAccessBlockConfiguration={
            "BlockPublicPolicy": True})
        self.assertEqual(self.error_code(lambda: s3.put_bucket_policy(
            Bucket="kept", Policy=json.dumps(policy_of(dict(anyone_gets("kept"), Sid="again"))))),
            "AccessDenied")
        self.assertEqual(s3.get_bucket_policy(Bucket="kept")["Policy"], stored)
        narrowed = json.dumps(policy_of(dict(anyone_gets("kept"), Condition={
            "StringEquals": {"aws:SourceAccount": "111122223333"}})))
        s3.put_bucket_policy(Bucket="kept", Policy=narrowed)
        self.assertEqual(s3.get_bucket_policy(Bucket="kept")["Policy"], narrowed)

    def test_bad_settings_change_nothing(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="strict")
        s3.put_bucket_tagging(Bucket="strict", Tagging=tag_set(1))
        cases = [
            ("51 tags", lambda: s3.put_bucket_tagging(Bucket="strict", Tagging=tag_set(51)),
             "InvalidTag"),
            ("a repeated key", lambda: s3.put_bucket_tagging(Bucket="strict", Tagging={
                "TagSet": [{"Key": "a", "Value": "1"}, {"Key": "a", "Value": "2"}]}),
             "InvalidTag"),
            ("CORS with PATCH", lambda: s3.put_bucket_cors(Bucket="strict", CORSConfiguration={
                "CORSRules": [{"AllowedMethods": ["PATCH"], "AllowedOrigins": ["*"]}]}),
             "InvalidRequest"),
            ("a policy for every resource", lambda: s3.put_bucket_policy(
                Bucket="strict", Policy=json.dumps(ALLOW_S3)), "MalformedPolicy"),
            ("a missing bucket", lambda: s3.put_bucket_tagging(Bucket="absent",
                                                              Tagging=tag_set(1)),
             "NoSuchBucket"),
        ]
        for label, call, code in cases:
            with self.subTest(label):
                self.assertEqual(self.error_code(call), code)
        self.assertEqual(self.error_code(lambda: s3.get_bucket_cors(Bucket="strict")),
                         "NoSuchCORSConfiguration")
        self.assertEqual(self.error_code(lambda: s3.get_bucket_policy(Bucket="strict")),
                         "NoSuchBucketPolicy")

        raw = [
            ("too many tags, in words", "/strict?tagging",
             "<Tagging><TagSet>" + "".join(f"<Tag><Key>k{i}</Key></Tag>" for i in range(51))
             + "</TagSet></Tagging>", 400, b"Too many tags"),
            ("two ObjectOwnership", "/strict?ownershipControls",
             "<OwnershipControls><Rule><ObjectOwnership>ObjectWriter</ObjectOwnership>"
             "<ObjectOwnership>ObjectWriter</ObjectOwnership></Rule></OwnershipControls>",
             400, b"Invalid ownership control"),
            ("a flag in capitals", "/strict?publicAccessBlock",
             "<PublicAccessBlockConfiguration><BlockPublicAcls>TRUE</BlockPublicAcls>"
             "</PublicAccessBlockConfiguration>", 400, b"MalformedXML"),
        ]
        for label, path, body, expected, text in raw:
            with self.subTest(label):
                status, _, reply = self.signed("PUT", path, body=body.encode())
                self.assertEqual(status, expected, reply)
                self.assertIn(text, reply)
        self.assertEqual(s3.get_bucket_tagging(Bucket="strict")["TagSet"],
                         [{"Key": "k0", "Value": "0"}])
        self.assertEqual(self.error_code(
            lambda: s3.get_bucket_ownership_controls(Bucket="strict")),
            "OwnershipControlsNotFoundError")

    def test_express_addressing_of_a_general_purpose_bucket_is_refused(self):
        self.client("s3").create_bucket(Bucket="plain")
        for host in ["plain.s3express-use1-az4.localhost", "plain.s3.localhost"]:
            with self.subTest(host):
                status, _, body = self.signed("GET", "/?location", headers={"Host": host})
                if "s3express" in host:
                    self.assertEqual(status, 400, body)
                    self.assertIn(b"Express endpoint requires a directory bucket", body)
                else:
                    self.assertEqual(status, 200, body)


if __name__ == "__main__":
    unittest.main()
