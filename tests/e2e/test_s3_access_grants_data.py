"""S3 Access Grants data access through the real clients under full IAM enforcement: a grantee
asks S3 Control for credentials with GetDataAccess (AWS CLI v1 and boto3, the server as their
proxy), uses them on S3 within the grant's scope only, and loses them at the next request once
the grant, the location's role or the grantee changes; the caller's own and the administrators'
listings page with filters; bad input is refused without a session; a SIGKILL right after
issuance keeps the credentials."""

import json
import unittest
import uuid

import botocore.config
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, Server, ServerTestCase, session
from iam_cli import CliError, aws_cli
from test_s3_access_grants import make_role
from test_s3control import refusal

ENFORCED = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}
DIRECTORY_ARN = "arn:aws:sso:::instance/ssoins-7223ba5b3a1ebf7c"
DIRECTORY_USER = "8a2b5c6d-1e2f-4a3b-9c4d-5e6f7a8b9c0d"
DIRECTORY_GROUP = "1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7a8b"
BUCKET_POLICY_NAME = "bucket-all"


def client(server, service, key, validate=True):
    """A boto3 client signed with `key` (an access key or GetDataAccess credentials)."""
    settings = {"retries": {"max_attempts": 1, "mode": "standard"},
                "parameter_validation": validate}
    if service == "s3control":
        settings["proxies"] = {"http": server.endpoint}
    return session().client(
        service, region_name=REGIONS[0], endpoint_url=server.endpoint,
        aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
        aws_session_token=key.get("SessionToken"),
        config=botocore.config.Config(**settings))


def cli(server, key, *arguments):
    """The AWS CLI v1 through the server as proxy, signed with `key`."""
    env = {"HTTP_PROXY": server.endpoint, "NO_PROXY": "", "http_proxy": server.endpoint,
           "no_proxy": ""}
    if key.get("SessionToken"):
        env["AWS_SESSION_TOKEN"] = key["SessionToken"]
    return aws_cli(server.endpoint, key["AccessKeyId"], key["SecretAccessKey"], *arguments,
                   env=env)


def status_of(call):
    try:
        call()
    except botocore.exceptions.ClientError as error:
        return error.response["ResponseMetadata"]["HTTPStatusCode"]
    return 200


class GrantsWorld:
    """The instance, location "default" over a role allowed everything on `bucket`, and users
    allowed s3:GetDataAccess and the caller listing, nothing on the bucket."""

    def __init__(self, server):
        self.server = server
        self.root = server.client("s3control", proxies={"http": server.endpoint})
        self.iam = server.client("iam")
        self.bucket = "grants-" + uuid.uuid4().hex[:8]
        server.client("s3").create_bucket(Bucket=self.bucket)
        server.client("s3").put_object(Bucket=self.bucket, Key="data/x.txt", Body=b"x")
        server.client("s3").put_object(Bucket=self.bucket, Key="other.txt", Body=b"o")
        self.role = self.location_role("grants-loc")
        self.role2 = self.location_role("grants-loc2")
        self.root.create_access_grants_instance(AccountId=ACCOUNT_ID)
        self.root.create_access_grants_location(AccountId=ACCOUNT_ID, LocationScope="s3://",
                                                IAMRoleArn=self.role)

    def location_role(self, name):
        arn = make_role(self.server, name)
        self.iam.put_role_policy(RoleName=name, PolicyName=BUCKET_POLICY_NAME,
                                 PolicyDocument=json.dumps({
                                     "Version": "2012-10-17", "Statement": [{
                                         "Effect": "Allow", "Action": "s3:*", "Resource": [
                                             f"arn:aws:s3:::{self.bucket}",
                                             f"arn:aws:s3:::{self.bucket}/*"]}]}))
        return arn

    def user(self, name):
        """A new user `name` with its key."""
        self.iam.create_user(UserName=name)
        self.iam.put_user_policy(UserName=name, PolicyName="data-access",
                                 PolicyDocument=json.dumps({
                                     "Version": "2012-10-17", "Statement": [{
                                         "Effect": "Allow",
                                         "Action": ["s3:GetDataAccess",
                                                    "s3:ListCallerAccessGrants"],
                                         "Resource": "*"}]}))
        return self.iam.create_access_key(UserName=name)["AccessKey"]

    def remove_user(self, name):
        for key in self.iam.list_access_keys(UserName=name)["AccessKeyMetadata"]:
            self.iam.delete_access_key(UserName=name, AccessKeyId=key["AccessKeyId"])
        self.iam.delete_user_policy(UserName=name, PolicyName="data-access")
        self.iam.delete_user(UserName=name)

    def grant(self, name, sub_prefix, permission="READ", location="default"):
        return self.root.create_access_grant(
            AccountId=ACCOUNT_ID, AccessGrantsLocationId=location,
            AccessGrantsLocationConfiguration={"S3SubPrefix": sub_prefix},
            Grantee={"GranteeType": "IAM",
                     "GranteeIdentifier": f"arn:aws:iam::{ACCOUNT_ID}:user/{name}"},
            Permission=permission)["AccessGrantId"]

    def data_access(self, key, target, **extra):
        return client(self.server, "s3control", key).get_data_access(
            AccountId=ACCOUNT_ID, Target=target, Permission="READ", **extra)

    def get(self, credentials, key="data/x.txt"):
        return status_of(lambda: client(self.server, "s3", credentials).get_object(
            Bucket=self.bucket, Key=key))


class DataAccessTest(ServerTestCase):
    server_config = ENFORCED

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.world = GrantsWorld(cls.server)
        cls.alice = cls.world.user("alice")
        cls.bob = cls.world.user("bob")

    def test_credentials_follow_the_grant_the_role_and_the_grantee(self):
        world = self.world
        world.grant("alice", f"{world.bucket}/data/*")
        answer = cli(self.server, self.alice, "s3control", "get-data-access", "--account-id",
                     ACCOUNT_ID, "--target", f"s3://{world.bucket}/data/*", "--permission",
                     "READ", "--region", REGIONS[0])
        credentials = answer["Credentials"]
        self.assertTrue(credentials["AccessKeyId"].startswith("ASIA"))
        self.assertIn("Expiration", credentials)
        self.assertEqual(answer["MatchedGrantTarget"], f"s3://{world.bucket}/data/*")
        got = cli(self.server, credentials, "s3api", "get-object", "--bucket", world.bucket,
                  "--key", "data/x.txt", "/dev/null")
        self.assertEqual(got["ContentLength"], 1)
        with self.assertRaises(CliError) as other:
            cli(self.server, credentials, "s3api", "get-object", "--bucket", world.bucket,
                "--key", "other.txt", "/dev/null")
        self.assertIn("AccessDenied", other.exception.stderr)
        s3 = client(self.server, "s3", credentials)
        self.assertEqual(status_of(lambda: s3.put_object(Bucket=world.bucket, Key="data/y",
                                                         Body=b"y")), 403)
        listed = s3.list_objects_v2(Bucket=world.bucket, Prefix="data/")
        self.assertEqual([item["Key"] for item in listed["Contents"]], ["data/x.txt"])
        # Alice's own key reaches nothing on the bucket.
        self.assertEqual(world.get(self.alice), 403)

        # The grant deleted: the same credentials fail at once; a new grant serves again.
        grant_id = world.root.list_access_grants(
            AccountId=ACCOUNT_ID, GrantScope=f"s3://{world.bucket}/data/")[
                "AccessGrantsList"][0]["AccessGrantId"]
        world.root.delete_access_grant(AccountId=ACCOUNT_ID, AccessGrantId=grant_id)
        self.assertEqual(world.get(credentials), 403)
        grant_id = world.grant("alice", f"{world.bucket}/data/*")
        fresh = world.data_access(self.alice, f"s3://{world.bucket}/data/*")["Credentials"]
        self.assertEqual(world.get(fresh), 200)

        # The location's role changed: the older credentials fail, newer ones work.
        world.root.update_access_grants_location(
            AccountId=ACCOUNT_ID, AccessGrantsLocationId="default", IAMRoleArn=world.role2)
        self.assertEqual(world.get(fresh), 403)
        fresh = world.data_access(self.alice, f"s3://{world.bucket}/data/*")["Credentials"]
        self.assertEqual(world.get(fresh), 200)
        world.root.delete_access_grant(AccountId=ACCOUNT_ID, AccessGrantId=grant_id)

    def test_the_longest_grant_wins_and_objects_are_targets(self):
        world = self.world
        ids = [world.grant("bob", f"{world.bucket}/*"),
               world.grant("bob", f"{world.bucket}/data/*")]
        try:
            answer = world.data_access(self.bob, f"s3://{world.bucket}/data/x.txt",
                                       TargetType="Object")
            self.assertEqual(answer["MatchedGrantTarget"], f"s3://{world.bucket}/data/x.txt")
            self.assertEqual(world.get(answer["Credentials"]), 200)
            self.assertEqual(world.get(answer["Credentials"], "data/other"), 403)
            # Both grants cover the prefix: the session's binding names the longer, so deleting
            # the shorter leaves it working.
            prefix = world.data_access(self.bob, f"s3://{world.bucket}/data/")["Credentials"]
            world.root.delete_access_grant(AccountId=ACCOUNT_ID, AccessGrantId=ids.pop(0))
            self.assertEqual(world.get(prefix), 200)
        finally:
            for grant_id in ids:
                world.root.delete_access_grant(AccountId=ACCOUNT_ID, AccessGrantId=grant_id)

    def test_listings_filter_and_page(self):
        world = self.world
        carol = world.user("carol")
        ids = [world.grant("carol", f"{world.bucket}/c1/*"),
               world.grant("carol", f"{world.bucket}/c2/*", "WRITE")]
        try:
            listed = cli(self.server, carol, "s3control", "list-caller-access-grants",
                         "--account-id", ACCOUNT_ID, "--region", REGIONS[0])
            self.assertEqual(sorted(item["GrantScope"] for item in listed[
                "CallerAccessGrantsList"]), [f"s3://{world.bucket}/c1/*",
                                             f"s3://{world.bucket}/c2/*"])
            dave = world.user("dave")
            none = cli(self.server, dave, "s3control", "list-caller-access-grants",
                       "--account-id", ACCOUNT_ID, "--region", REGIONS[0])
            self.assertEqual(none.get("CallerAccessGrantsList", []), [])

            seen, token = [], None
            while True:
                extra = {"NextToken": token} if token else {}
                page = world.root.list_access_grants(AccountId=ACCOUNT_ID, MaxResults=1, **extra)
                seen += [item["AccessGrantId"] for item in page["AccessGrantsList"]]
                token = page.get("NextToken")
                if not token:
                    break
            self.assertEqual(sorted(seen), sorted(set(seen)))
            self.assertTrue(set(ids) <= set(seen))
            writes = world.root.list_access_grants(AccountId=ACCOUNT_ID, Permission="WRITE")
            self.assertEqual([item["AccessGrantId"] for item in writes["AccessGrantsList"]],
                             [ids[1]])
            first = world.root.list_access_grants(AccountId=ACCOUNT_ID, MaxResults=1)
            self.assertEqual(refusal(lambda: world.root.list_access_grants(
                AccountId=ACCOUNT_ID, Permission="WRITE", NextToken=first["NextToken"])),
                (400, "InvalidRequest", "Continuation token does not match filters or identity"))
            world.root.create_access_grants_location(
                AccountId=ACCOUNT_ID, LocationScope=f"s3://{world.bucket}/data/",
                IAMRoleArn=world.role)
            scoped = world.root.list_access_grants_locations(
                AccountId=ACCOUNT_ID, LocationScope=f"s3://{world.bucket}/da")
            self.assertEqual([item["LocationScope"] for item in scoped[
                "AccessGrantsLocationsList"]], [f"s3://{world.bucket}/data/"])
        finally:
            for grant_id in ids:
                world.root.delete_access_grant(AccountId=ACCOUNT_ID, AccessGrantId=grant_id)

    def test_a_deleted_grantee_is_skipped_and_a_recreated_one_loses_its_sessions(self):
        world = self.world
        erin = world.user("erin")
        frank = world.user("frank")
        ids = [world.grant("frank", f"{world.bucket}/data/*"),
               world.grant("erin", f"{world.bucket}/data/*")]
        try:
            world.remove_user("frank")
            answer = world.data_access(erin, f"s3://{world.bucket}/data/*")
            self.assertEqual(world.get(answer["Credentials"]), 200)
            self.assertEqual(len(client(self.server, "s3control", erin).list_caller_access_grants(
                AccountId=ACCOUNT_ID)["CallerAccessGrantsList"]), 1)
            world.remove_user("erin")
            world.user("erin")
            self.assertEqual(world.get(answer["Credentials"]), 403)
        finally:
            for grant_id in ids:
                world.root.delete_access_grant(AccountId=ACCOUNT_ID, AccessGrantId=grant_id)
        del frank

    def test_bad_input_is_refused_without_a_session(self):
        world = self.world
        gina = world.user("gina")
        grant_id = world.grant("gina", f"{world.bucket}/data/*")
        control = client(self.server, "s3control", gina, validate=False)
        base = {"AccountId": ACCOUNT_ID, "Target": f"s3://{world.bucket}/data/*",
                "Permission": "READ"}
        try:
            for change, expected in [
                    ({"Target": "s3://"},
                     (400, "InvalidRequest", "A grant cannot cover all S3 locations")),
                    ({"Permission": "read"}, (400, "InvalidRequest", "Invalid Permission")),
                    ({"TargetType": "Prefix"}, (400, "InvalidRequest", "Invalid TargetType")),
                    ({"AuditContext": "job-1"},
                     (501, "NotImplemented", "Hosted identity audit context is unavailable")),
                    ({"DurationSeconds": 600},
                     (400, "InvalidRequest", "DurationSeconds exceeds the location role limit"))]:
                self.assertEqual(refusal(lambda: control.get_data_access(**{**base, **change})),
                                 expected, change)
            unchecked = self.server.client("s3control", proxies={"http": self.server.endpoint},
                                           parameter_validation=False)
            self.assertEqual(refusal(lambda: unchecked.list_access_grants(
                AccountId=ACCOUNT_ID, MaxResults=0)),
                (400, "InvalidRequest", "MaxResults must be between 1 and 1000"))
            self.assertEqual(refusal(lambda: world.root.get_data_access(**base))[0], 403)
        finally:
            world.root.delete_access_grant(AccountId=ACCOUNT_ID, AccessGrantId=grant_id)


class DirectoryDataAccessTest(unittest.TestCase):
    """A directory group whose member acts as a role: that role's session gets data access."""

    def test_a_group_grant_serves_the_mapped_role(self):
        config = {"iam": ENFORCED["iam"], "s3": {"access_grants_directory": {
            "directory_arn": DIRECTORY_ARN,
            "users": {DIRECTORY_USER: f"arn:aws:iam::{ACCOUNT_ID}:role/dir-role"},
            "groups": {DIRECTORY_GROUP: [DIRECTORY_USER]}}}}
        with Server(config=config) as server:
            world = GrantsWorld(server)
            alice = world.user("alice")
            trust = {"Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:root"},
                 "Action": "sts:AssumeRole"}]}
            world.iam.create_role(RoleName="dir-role", AssumeRolePolicyDocument=json.dumps(trust))
            world.iam.put_role_policy(RoleName="dir-role", PolicyName="data", PolicyDocument=json.dumps({
                "Version": "2012-10-17", "Statement": [{
                    "Effect": "Allow", "Action": "s3:GetDataAccess", "Resource": "*"}]}))
            world.root.associate_access_grants_identity_center(
                AccountId=ACCOUNT_ID, IdentityCenterArn=DIRECTORY_ARN)
            world.root.create_access_grant(
                AccountId=ACCOUNT_ID, AccessGrantsLocationId="default",
                AccessGrantsLocationConfiguration={"S3SubPrefix": f"{world.bucket}/data/*"},
                Grantee={"GranteeType": "DIRECTORY_GROUP", "GranteeIdentifier": DIRECTORY_GROUP},
                Permission="READ")
            assumed = server.client("sts").assume_role(
                RoleArn=f"arn:aws:iam::{ACCOUNT_ID}:role/dir-role",
                RoleSessionName="dir")["Credentials"]
            answer = world.data_access(assumed, f"s3://{world.bucket}/data/*")
            self.assertEqual(world.get(answer["Credentials"]), 200)
            self.assertEqual(refusal(lambda: world.data_access(
                alice, f"s3://{world.bucket}/data/*"))[:2], (403, "AccessDenied"))


class PassedRoleTest(ServerTestCase):
    """A user who may pass only her weak role gets no other role into a location: neither by
    creating it with the root's grants-admin role nor by updating her own location to it, so
    a grant she gives herself vends only what the weak role reads."""
    server_config = ENFORCED

    def test_a_location_takes_only_roles_she_may_pass_create_and_update_alike(self):
        s3 = self.server.client("s3")
        s3.create_bucket(Bucket="payroll-private")
        s3.put_object(Bucket="payroll-private", Key="salaries.csv", Body=b"name,salary\n")
        iam = self.server.client("iam")
        admin = make_role(self.server, "grants-admin")
        iam.put_role_policy(RoleName="grants-admin", PolicyName=BUCKET_POLICY_NAME,
                            PolicyDocument=json.dumps({"Version": "2012-10-17", "Statement": [{
                                "Effect": "Allow", "Action": "s3:*", "Resource": [
                                    "arn:aws:s3:::payroll-private",
                                    "arn:aws:s3:::payroll-private/*"]}]}))
        weak = make_role(self.server, "grants-weak")
        root = self.server.client("s3control", proxies={"http": self.server.endpoint})
        root.create_access_grants_instance(AccountId=ACCOUNT_ID)
        iam.create_user(UserName="mallory")
        mallory_arn = f"arn:aws:iam::{ACCOUNT_ID}:user/mallory"

        def may_pass(*roles):
            iam.put_user_policy(UserName="mallory", PolicyName="grants", PolicyDocument=json.dumps({
                "Version": "2012-10-17", "Statement": [
                    {"Effect": "Allow", "Resource": "*", "Action": [
                        "s3:CreateAccessGrantsLocation", "s3:UpdateAccessGrantsLocation",
                        "s3:GetAccessGrantsLocation", "s3:CreateAccessGrant",
                        "s3:GetDataAccess"]},
                    {"Effect": "Allow", "Action": "iam:PassRole", "Resource": list(roles)}]}))

        may_pass(weak)
        key = iam.create_access_key(UserName="mallory")["AccessKey"]
        mine = client(self.server, "s3control", key)
        scope = "s3://payroll-private/"
        self.assertEqual(refusal(lambda: mine.create_access_grants_location(
            AccountId=ACCOUNT_ID, LocationScope=scope, IAMRoleArn=admin))[:2],
            (403, "AccessDenied"))
        location = mine.create_access_grants_location(
            AccountId=ACCOUNT_ID, LocationScope=scope, IAMRoleArn=weak)["AccessGrantsLocationId"]
        self.assertEqual(refusal(lambda: mine.update_access_grants_location(
            AccountId=ACCOUNT_ID, AccessGrantsLocationId=location, IAMRoleArn=admin))[:2],
            (403, "AccessDenied"))
        self.assertEqual(root.get_access_grants_location(
            AccountId=ACCOUNT_ID, AccessGrantsLocationId=location)["IAMRoleArn"], weak)

        mine.create_access_grant(
            AccountId=ACCOUNT_ID, AccessGrantsLocationId=location,
            AccessGrantsLocationConfiguration={"S3SubPrefix": "*"},
            Grantee={"GranteeType": "IAM", "GranteeIdentifier": mallory_arn}, Permission="READ")

        def read_with(credentials):
            return status_of(lambda: client(self.server, "s3", credentials).get_object(
                Bucket="payroll-private", Key="salaries.csv"))

        vended = mine.get_data_access(AccountId=ACCOUNT_ID, Target="s3://payroll-private/*",
                                      Permission="READ")["Credentials"]
        self.assertEqual(read_with(vended), 403)
        self.assertEqual(read_with(key), 403)

        # Allowed to pass grants-admin too, she may swap it in, and the grant then reads.
        may_pass(weak, admin)
        mine.update_access_grants_location(
            AccountId=ACCOUNT_ID, AccessGrantsLocationId=location, IAMRoleArn=admin)
        vended = mine.get_data_access(AccountId=ACCOUNT_ID, Target="s3://payroll-private/*",
                                      Permission="READ")["Credentials"]
        self.assertEqual(read_with(vended), 200)


class KilledAfterIssueTest(ServerTestCase):
    """SIGKILL right after GetDataAccess answered: the credentials outlive the process."""
    server_config = ENFORCED

    def test_credentials_survive_until_their_grant_goes(self):
        world = GrantsWorld(self.server)
        hana = world.user("hana")
        grant_id = world.grant("hana", f"{world.bucket}/data/*")
        credentials = world.data_access(hana, f"s3://{world.bucket}/data/*")["Credentials"]
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        self.assertEqual(world.get(credentials), 200)
        world.root.delete_access_grant(AccountId=ACCOUNT_ID, AccessGrantId=grant_id)
        self.assertEqual(world.get(credentials), 403)


if __name__ == "__main__":
    unittest.main()
