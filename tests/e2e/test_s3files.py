"""S3 Files end to end with boto3 and the AWS CLI: file systems over a prefix of the versioned
bucket fsb under the role fsrole, access points with their root directories, file-system
policies, tags and synchronisation rules; paging with tokens bound to the region; deletion with
and without force; bad input refused with its exact error and nothing stored; the decision under
enforcement "all" (iam:PassRole, a file-system policy); everything read back after a restart, and
every acknowledged change after SIGKILL.
"""

import json
import os
import shutil
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

from harness import (ACCOUNT_ID, REGIONS, Server, class_server, close_class_server, error_of,
                     kill_during_writes, session)
import warm_cli
from test_authorization import iam_settings

NFS = {"files_nfs": {
    "bind_ip": "127.0.0.1", "advertised_ipv4": "127.0.0.1",
    "subnets": {"subnet-0123abcd": {"vpc_id": "vpc-0123abcd", "availability_zone_id": "use1-az1",
                                    "security_groups": {"sg-0123abcd": ["127.0.0.1"]}}}}}
TRUST = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Principal": {"Service": "s3files.amazonaws.com"},
     "Action": "sts:AssumeRole"}]})
BUCKET = "arn:aws:s3:::fsb"
ROOT_DIRECTORY = "path=/a/b,creationPermissions={ownerUid=65534,ownerGid=65534,permissions=750}"
ONE_RULE = {"importDataRules": [{"prefix": "", "trigger": "ON_FILE_ACCESS",
                                 "sizeLessThan": 1048576}],
            "expirationDataRules": [{"daysAfterLastAccess": 30}]}


def role_policy(actions):
    resources = {"s3:ListBucket": "arn:aws:s3:::fsb", "s3:GetObject": "arn:aws:s3:::fsb/*"}
    return json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Action": action, "Resource": resources[action]}
        for action in actions]})


def allow(actions, resource="*", condition=None):
    statement = {"Effect": "Allow", "Action": actions, "Resource": resource}
    if condition:
        statement["Condition"] = condition
    return statement


def document(*statements):
    return json.dumps({"Version": "2012-10-17", "Statement": list(statements)})


class FilesServer:
    """A server with the local NFS provider settings, the versioned bucket fsb, the unversioned
    bucket plain, and the roles fsrole (s3:ListBucket and s3:GetObject on fsb) and
    listless (s3:GetObject only), both trusting S3 Files."""

    enforcement = "record"

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-s3files-", s3=NFS,
                          iam=iam_settings(cls.enforcement)):
            cls.server.start()
        s3 = cls.server.client("s3")
        s3.create_bucket(Bucket="fsb")
        s3.put_bucket_versioning(Bucket="fsb", VersioningConfiguration={"Status": "Enabled"})
        s3.create_bucket(Bucket="plain")
        cls.role = cls.make_role("fsrole", ["s3:ListBucket", "s3:GetObject"])
        cls.listless = cls.make_role("listless", ["s3:GetObject"])

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    @classmethod
    def make_role(cls, name, actions):
        iam = cls.server.client("iam")
        arn = iam.create_role(RoleName=name, AssumeRolePolicyDocument=TRUST)["Role"]["Arn"]
        iam.put_role_policy(RoleName=name, PolicyName="bucket", PolicyDocument=role_policy(actions))
        return arn

    def files(self, region=REGIONS[0]):
        return self.server.client("s3files", region=region)

    def create(self, prefix="data/", **extra):
        return self.files().create_file_system(bucket=BUCKET, prefix=prefix, roleArn=self.role,
                                               **extra)

    def aws(self, *arguments, region=REGIONS[0]):
        """The AWS CLI against the server as the root; (exit status, parsed output or the
        standard error)."""
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=region,
                   AWS_MAX_ATTEMPTS="1", AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, *arguments],
                            env=env, capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            return done.returncode, done.stderr
        return 0, json.loads(done.stdout) if done.stdout.strip() else None


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class FileSystemsTest(FilesServer, unittest.TestCase):

    def test_cli_create_is_idempotent_by_client_token(self):
        common = ["s3files", "create-file-system", "--bucket", BUCKET, "--role-arn", self.role,
                  "--client-token", "cli-t1"]
        status, created = self.aws(*common, "--prefix", "data/")
        self.assertEqual(status, 0, created)
        self.assertRegex(created["fileSystemId"], r"^fs-[0-9a-f]{17}$")
        self.assertEqual((created["status"], created["tags"]), ("available", []))
        status, again = self.aws(*common, "--prefix", "data/")
        self.assertEqual((status, again["fileSystemId"]), (0, created["fileSystemId"]))
        status, err = self.aws(*common, "--prefix", "other/")
        self.assertNotEqual(status, 0)
        self.assertIn("ConflictException", err)
        self.assertIn("Idempotency token parameters changed", err)

    def test_cli_access_point_with_its_root_directory(self):
        fs = self.create(clientToken="ap-root")["fileSystemId"]
        status, point = self.aws("s3files", "create-access-point", "--file-system-id", fs,
                                 "--root-directory", ROOT_DIRECTORY)
        self.assertEqual(status, 0, point)
        self.assertEqual(point["rootDirectory"], {"path": "/a/b"})
        self.assertEqual(self.files().get_access_point(accessPointId=point["accessPointId"])
                         ["rootDirectory"], {"path": "/a/b"})

    def test_synchronization_versions(self):
        files = self.files()
        fs = self.create(clientToken="sync")["fileSystemId"]
        self.assertEqual(
            files.get_synchronization_configuration(fileSystemId=fs)["latestVersionNumber"], 1)
        files.put_synchronization_configuration(fileSystemId=fs, latestVersionNumber=1, **ONE_RULE)
        got = files.get_synchronization_configuration(fileSystemId=fs)
        self.assertEqual(got["latestVersionNumber"], 2)
        self.assertEqual(got["importDataRules"], ONE_RULE["importDataRules"])
        self.assertEqual(got["expirationDataRules"], ONE_RULE["expirationDataRules"])
        self.assertEqual(error_of(lambda: files.put_synchronization_configuration(
            fileSystemId=fs, latestVersionNumber=1, **ONE_RULE)),
            ("ConflictException", "Synchronization version changed", 409))
        # Without a version the put wins, and still counts.
        files.put_synchronization_configuration(fileSystemId=fs, **ONE_RULE)
        self.assertEqual(
            files.get_synchronization_configuration(fileSystemId=fs)["latestVersionNumber"], 3)

    def test_policy_put_get_delete(self):
        files = self.files()
        fs = self.create(clientToken="policy")["fileSystemId"]
        text = document(allow("s3files:*", "*") | {"Principal": {"AWS": ACCOUNT_ID}})
        files.put_file_system_policy(fileSystemId=fs, policy=text)
        got = files.get_file_system_policy(fileSystemId=fs)
        got.pop("ResponseMetadata")
        self.assertEqual(got, {"fileSystemId": fs, "policy": text})
        self.assertEqual(error_of(lambda: files.put_file_system_policy(fileSystemId=fs,
                                                                       policy="not a policy")),
                         ("ValidationException", "Invalid filesystem policy", 400))
        self.assertEqual(files.get_file_system_policy(fileSystemId=fs)["policy"], text)
        files.delete_file_system_policy(fileSystemId=fs)
        files.delete_file_system_policy(fileSystemId=fs)
        self.assertEqual(error_of(lambda: files.get_file_system_policy(fileSystemId=fs)),
                         ("PolicyNotFoundException", "Policy not found", 404))

    def test_tags_merge_in_order(self):
        files = self.files()
        fs = self.create(clientToken="tags", tags=[{"key": "a", "value": "0"},
                                                   {"key": "c", "value": "3"}])["fileSystemId"]
        files.tag_resource(resourceId=fs, tags=[{"key": "a", "value": "1"},
                                                {"key": "b", "value": "2"}])
        self.assertEqual(files.list_tags_for_resource(resourceId=fs)["tags"],
                         [{"key": "c", "value": "3"}, {"key": "a", "value": "1"},
                          {"key": "b", "value": "2"}])
        self.assertEqual(files.get_file_system(fileSystemId=fs)["tags"][0], {"key": "c",
                                                                             "value": "3"})
        files.untag_resource(resourceId=fs, tagKeys=["c", "nothing"])
        self.assertEqual([t["key"] for t in files.list_tags_for_resource(resourceId=fs)["tags"]],
                         ["a", "b"])

    def test_paginators_yield_each_item_once(self):
        files = self.files()
        made = [self.create(prefix=f"pages{n}/", clientToken=f"pages{n}")["fileSystemId"]
                for n in range(3)]
        for n in range(3):
            files.create_access_point(fileSystemId=made[0], clientToken=f"page-ap{n}")
        files.tag_resource(resourceId=made[0], tags=[{"key": f"k{n}", "value": "v"}
                                                     for n in range(3)])
        pages = {"list_file_systems": ({}, "fileSystems", "fileSystemId"),
                 "list_access_points": ({"fileSystemId": made[0]}, "accessPoints",
                                        "accessPointId"),
                 "list_tags_for_resource": ({"resourceId": made[0]}, "tags", "key")}
        for name, (arguments, member, key) in pages.items():
            with self.subTest(name=name):
                listed = [item[key] for page in files.get_paginator(name).paginate(
                    **arguments, PaginationConfig={"PageSize": 1}) for item in page[member]]
                self.assertEqual(len(listed), len(set(listed)))
                whole = files.get_paginator(name).paginate(**arguments).build_full_result()
                self.assertEqual(listed, [item[key] for item in whole[member]])
                self.assertGreaterEqual(len(listed), 3)
        token = files.list_file_systems(maxResults=1)["nextToken"]
        self.assertEqual(error_of(lambda: self.files(REGIONS[1]).list_file_systems(
            maxResults=1, nextToken=token)), ("ValidationException", "Token scope mismatch", 400))

    def test_delete_needs_force_while_an_access_point_stands(self):
        files = self.files()
        fs = self.create(prefix="doomed/", clientToken="doomed")["fileSystemId"]
        files.create_access_point(fileSystemId=fs)
        code, message, status = error_of(lambda: files.delete_file_system(fileSystemId=fs))
        self.assertEqual((code, status), ("ConflictException", 409))
        reply = files.delete_file_system(fileSystemId=fs, forceDelete=True)
        self.assertEqual(reply["ResponseMetadata"]["HTTPStatusCode"], 204)
        self.assertEqual(error_of(lambda: files.get_file_system(fileSystemId=fs))[2], 404)
        self.assertEqual(error_of(lambda: self.create(prefix="doomed/", clientToken="doomed")),
                         ("ResourceNotFoundException", "S3 Files resource not found", 404))

    def test_another_region_sees_region_mismatch(self):
        fs = self.create(prefix="regional/", clientToken="regional")["fileSystemId"]
        self.assertEqual(error_of(lambda: self.files(REGIONS[1]).get_file_system(fileSystemId=fs)),
                         ("AccessDeniedException", "Region mismatch", 403))


class BadInputTest(FilesServer, unittest.TestCase):
    """Every refusal names its error and leaves the state as it was."""

    def stored(self):
        files = self.files()
        systems = files.list_file_systems()["fileSystems"]
        return {fs["fileSystemId"]: (files.list_tags_for_resource(resourceId=fs["fileSystemId"])
                                     ["tags"],
                                     files.get_synchronization_configuration(
                                         fileSystemId=fs["fileSystemId"])["latestVersionNumber"],
                                     len(files.list_access_points(
                                         fileSystemId=fs["fileSystemId"])["accessPoints"]))
                for fs in systems}

    def assert_refused(self, call, expected):
        before = self.stored()
        self.assertEqual(error_of(call), expected)
        self.assertEqual(self.stored(), before)

    def test_refusals(self):
        files = self.files()
        fs = self.create(clientToken="bad-base")["fileSystemId"]
        bounded = "Only bounded file/directory access import rules are supported"
        rule = ONE_RULE["importDataRules"][0]
        cases = {
            "unversioned bucket": (
                lambda: files.create_file_system(bucket="arn:aws:s3:::plain", prefix="d/",
                                                 roleArn=self.role),
                ("ValidationException", "Backing bucket must have versioning enabled", 400)),
            "prefix without a slash": (
                lambda: self.create(prefix="data"),
                ("ValidationException", "Prefix must end in slash", 400)),
            "prefix of 1,025 bytes": (
                lambda: self.create(prefix="p" * 1024 + "/"),
                ("ValidationException", "Prefix exceeds 1024 bytes", 400)),
            "kms key": (
                lambda: self.create(kmsKeyId="alias/mine"),
                ("NotImplemented",
                 "File-cache KMS key overrides unavailable; cache uses encrypted catalog key",
                 501)),
            "role without s3:ListBucket": (
                lambda: files.create_file_system(bucket=BUCKET, prefix="d/",
                                                 roleArn=self.listless),
                ("AccessDenied", "Service role permission denied", 403)),
            "posixUser uid 0": (
                lambda: files.create_access_point(fileSystemId=fs,
                                                  posixUser={"uid": 0, "gid": 65534}),
                ("NotImplemented", "Local NFS exports support fixed nobody POSIX identity only",
                 501)),
            "366 days": (
                lambda: files.put_synchronization_configuration(
                    fileSystemId=fs, importDataRules=[rule],
                    expirationDataRules=[{"daysAfterLastAccess": 366}]),
                ("ValidationException", "Cache expiration days must be 1..365", 400)),
            "11 import rules": (
                lambda: files.put_synchronization_configuration(
                    fileSystemId=fs, importDataRules=[rule] * 11,
                    expirationDataRules=ONE_RULE["expirationDataRules"]),
                ("NotImplemented",
                 "One to ten import rules and one expiration rule are required", 501)),
            "unbounded rule": (
                lambda: files.put_synchronization_configuration(
                    fileSystemId=fs, importDataRules=[dict(rule, sizeLessThan=0)],
                    expirationDataRules=ONE_RULE["expirationDataRules"]),
                ("NotImplemented", bounded, 501)),
            "no policy": (
                lambda: files.put_file_system_policy(fileSystemId=fs, policy="{\"nope\": 1}"),
                ("ValidationException", "Invalid filesystem policy", 400)),
            "51 tags": (
                lambda: files.tag_resource(resourceId=fs, tags=[
                    {"key": f"k{n}", "value": "v"} for n in range(51)]),
                ("ValidationException", "Maximum 50 tags", 400)),
            "aws: key": (
                lambda: files.tag_resource(resourceId=fs, tags=[{"key": "aws:x", "value": "v"}]),
                ("ValidationException", "Invalid or duplicate tag", 400)),
            "unknown file system": (
                lambda: files.get_file_system(fileSystemId="fs-0123456789abcdef0"),
                ("ResourceNotFoundException", "S3 Files resource not found", 404)),
        }
        for label, (call, expected) in cases.items():
            with self.subTest(label):
                self.assert_refused(call, expected)

    def raw(self, path, query):
        """A GET signed for s3files by botocore's SigV4Auth, sent as it stands."""
        url = self.server.endpoint + path + "?" + query
        request = botocore.awsrequest.AWSRequest(method="GET", url=url)
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(
            self.server.access_key, self.server.secret_key), "s3files", REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        status, headers, body = self.server.request("GET", path + "?" + query,
                                                    headers=dict(prepared.headers))
        return status, headers.get("x-amzn-errortype"), json.loads(body).get("message")

    def test_raw_paging_parameters(self):
        for query, message in (("maxResults=0", "maxResults must be 1..100"),
                               ("nextToken=%25%25garbled", "Invalid token"),
                               ("nextToken=" + "e30%3D", "Invalid token")):
            with self.subTest(query=query):
                self.assertEqual(self.raw("/file-systems", query),
                                 (400, "ValidationException", message))


class NoProviderTest(unittest.TestCase):
    """Without files_nfs nothing is created."""

    def test_create_needs_the_provider(self):
        with Server() as server:
            s3 = server.client("s3")
            s3.create_bucket(Bucket="fsb")
            s3.put_bucket_versioning(Bucket="fsb", VersioningConfiguration={"Status": "Enabled"})
            files = server.client("s3files")
            role = f"arn:aws:iam::{ACCOUNT_ID}:role/fsrole"
            self.assertEqual(error_of(lambda: files.create_file_system(
                bucket=BUCKET, prefix="data/", roleArn=role)),
                ("NotImplemented", "Configure a local NFS provider first", 501))
            self.assertEqual(files.list_file_systems()["fileSystems"], [])


class EnforcedTest(FilesServer, unittest.TestCase):
    """Under "all" a user creates only with iam:PassRole for S3 Files, and a file-system policy
    that denies a read denies it."""

    enforcement = "all"

    def user(self, name, policy):
        iam = self.server.client("iam")
        iam.create_user(UserName=name)
        iam.put_user_policy(UserName=name, PolicyName="files", PolicyDocument=policy)
        key = iam.create_access_key(UserName=name)["AccessKey"]
        return session().client(
            "s3files", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

    def test_pass_role_and_the_file_system_policy_decide(self):
        without = self.user("nopass", document(allow("s3files:*")))
        before = self.files().list_file_systems()["fileSystems"]
        self.assertEqual(error_of(lambda: without.create_file_system(
            bucket=BUCKET, prefix="enforced/", roleArn=self.role)),
            ("AccessDeniedException", "Caller is not authorized to perform this operation", 403))
        self.assertEqual(self.files().list_file_systems()["fileSystems"], before)
        passing = self.user("passer", document(
            allow("s3files:*"),
            allow("iam:PassRole", self.role,
                  {"StringEquals": {"iam:PassedToService": "s3files.amazonaws.com"}})))
        fs = passing.create_file_system(bucket=BUCKET, prefix="enforced/",
                                        roleArn=self.role)["fileSystemId"]
        self.assertEqual(passing.get_file_system(fileSystemId=fs)["fileSystemId"], fs)
        arn = f"arn:aws:iam::{ACCOUNT_ID}:user/passer"
        self.files().put_file_system_policy(fileSystemId=fs, policy=document(
            {"Effect": "Deny", "Principal": {"AWS": arn}, "Action": "s3files:GetFileSystem",
             "Resource": "*"}))
        self.assertEqual(error_of(lambda: passing.get_file_system(fileSystemId=fs))[2], 403)
        # Other operations stay allowed.
        passing.list_tags_for_resource(resourceId=fs)

    def test_an_access_point_is_decided_with_its_file_systems_policy_and_tags(self):
        fs = self.create(prefix="tagged/", clientToken="tagged",
                         tags=[{"key": "team", "value": "blue"}])["fileSystemId"]
        point = self.files().create_access_point(fileSystemId=fs)["accessPointId"]
        other = self.create(prefix="untagged/", clientToken="untagged")["fileSystemId"]
        other_point = self.files().create_access_point(fileSystemId=other)["accessPointId"]
        reader = self.user("reader", document(allow(
            "s3files:GetAccessPoint", "*",
            {"StringEquals": {"aws:ResourceTag/team": "blue"}})))
        self.assertEqual(reader.get_access_point(accessPointId=point)["accessPointId"], point)
        self.assertEqual(error_of(lambda: reader.get_access_point(accessPointId=other_point))[2],
                         403)
        arn = f"arn:aws:iam::{ACCOUNT_ID}:user/reader"
        self.files().put_file_system_policy(fileSystemId=fs, policy=document(
            {"Effect": "Deny", "Principal": {"AWS": arn}, "Action": "s3files:GetAccessPoint",
             "Resource": "*"}))
        self.assertEqual(error_of(lambda: reader.get_access_point(accessPointId=point))[2], 403)


class RestartTest(FilesServer, unittest.TestCase):
    """Everything reads back after a restart."""

    def test_state_survives_a_restart(self):
        files = self.files()
        kept = {"prefix": "kept/", "clientToken": "kept", "tags": [{"key": "k", "value": "v"}]}
        fs = self.create(**kept)["fileSystemId"]
        point = files.create_access_point(fileSystemId=fs, clientToken="kept-ap")
        text = document(allow("s3files:*", "*") | {"Principal": {"AWS": ACCOUNT_ID}})
        files.put_file_system_policy(fileSystemId=fs, policy=text)
        files.put_synchronization_configuration(fileSystemId=fs, latestVersionNumber=1,
                                                **ONE_RULE)
        files.tag_resource(resourceId=point["accessPointId"], tags=[{"key": "p", "value": "1"}])
        before = files.get_file_system(fileSystemId=fs)
        before.pop("ResponseMetadata")
        self.server.stop()
        self.server.start()
        files = self.files()
        after = files.get_file_system(fileSystemId=fs)
        after.pop("ResponseMetadata")
        self.assertEqual(after, before)
        self.assertEqual(files.get_file_system_policy(fileSystemId=fs)["policy"], text)
        self.assertEqual(
            files.get_synchronization_configuration(fileSystemId=fs)["latestVersionNumber"], 2)
        self.assertEqual(files.list_tags_for_resource(resourceId=point["accessPointId"])["tags"],
                         [{"key": "p", "value": "1"}])
        # The idempotency entry too: the same request answers the same file system.
        self.assertEqual(self.create(**kept)["fileSystemId"], fs)


class KillTest(FilesServer, unittest.TestCase):
    """Five rounds of SIGKILL while eight threads create and tag access points: every
    acknowledged change is there after the restart."""

    def test_acknowledged_changes_survive_sigkill(self):
        fs = self.create(prefix="killed/", clientToken="killed")["fileSystemId"]
        for round_number in range(5):
            with self.subTest(round=round_number):
                def write(client, name, round_number=round_number):
                    token = f"r{round_number}-{name}"
                    point = client.create_access_point(fileSystemId=fs, clientToken=token)
                    client.tag_resource(resourceId=point["accessPointId"],
                                        tags=[{"key": "writer", "value": token}])
                    return point["accessPointId"], token

                acknowledged = kill_during_writes(self.server, "s3files", write, writers=8,
                                                  per_writer=30, kill_after=24)
                files = self.files()
                for point, token in acknowledged.values():
                    self.assertEqual(files.list_tags_for_resource(resourceId=point)["tags"],
                                     [{"key": "writer", "value": token}])


if __name__ == "__main__":
    unittest.main()
