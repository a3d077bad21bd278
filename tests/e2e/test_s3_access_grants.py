"""S3 Access Grants through their real clients: the AWS CLI v1 and boto3 reach S3 Control with
the server as their HTTP proxy. Instances per region, locations with a role that trusts S3
Access Grants, grants on scopes inside them, the instance resource policy, tags, the Identity
Center association with a local directory, a restart and a SIGKILL; bad input is refused
without storing anything."""

import base64
import json
import re
import threading
import unittest
import uuid

import botocore.exceptions

from harness import (ACCOUNT_ID, REGIONS, Server, ServerTestCase, kill_during_writes, poll)
from iam_cli import CliError
from test_s3control import control_client, proxied_cli, refusal

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
SERVICE = "access-grants.s3.amazonaws.com"
DIRECTORY_ARN = "arn:aws:sso:::instance/ssoins-7223ba5b3a1ebf7c"
DIRECTORY_USER = "8a2b5c6d-1e2f-4a3b-9c4d-5e6f7a8b9c0d"
OTHER_REGION = "eu-west-1"
BAD_INPUT_REGION = "us-west-2"


def instance_arn(region=REGIONS[0]):
    return f"arn:aws:s3:{region}:{ACCOUNT_ID}:access-grants/default"


def make_role(server, name, service=SERVICE):
    """The ARN of a new role whose trust policy lets `service` assume it."""
    trust = {"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Principal": {"Service": service}, "Action": "sts:AssumeRole"}]}
    return server.client("iam").create_role(
        RoleName=name, AssumeRolePolicyDocument=json.dumps(trust))["Role"]["Arn"]


def cli(server, *arguments, region=REGIONS[0]):
    return proxied_cli(server, "s3control", *arguments, "--account-id", ACCOUNT_ID,
                       "--region", region)


def ensure_instance(control):
    try:
        control.create_access_grants_instance(AccountId=ACCOUNT_ID)
    except control.exceptions.ClientError as error:
        if error.response["Error"]["Code"] != "AccessGrantsInstanceAlreadyExists":
            raise


class AccessGrantsCatalogTest(ServerTestCase):
    """The catalog operations under the shipped configuration, without a local directory."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.role = make_role(cls.server, "grants-loc")
        cls.role2 = make_role(cls.server, "grants-loc2")
        cls.lambda_role = make_role(cls.server, "grants-lambda", "lambda.amazonaws.com")

    def test_catalog_through_the_cli_and_a_restart(self):
        created = cli(self.server, "create-access-grants-instance")
        self.assertEqual(created["AccessGrantsInstanceArn"], instance_arn())
        with self.assertRaises(CliError) as again:
            cli(self.server, "create-access-grants-instance")
        self.assertIn("Instance already exists", again.exception.stderr)
        other = cli(self.server, "create-access-grants-instance", region=OTHER_REGION)
        self.assertEqual(other["AccessGrantsInstanceArn"], instance_arn(OTHER_REGION))

        everything = cli(self.server, "create-access-grants-location", "--location-scope",
                         "s3://", "--iam-role-arn", self.role)
        self.assertEqual(everything["AccessGrantsLocationId"], "default")
        data = cli(self.server, "create-access-grants-location", "--location-scope",
                   "s3://bucket/data", "--iam-role-arn", self.role)
        self.assertRegex(data["AccessGrantsLocationId"], UUID)
        self.assertEqual(data["LocationScope"], "s3://bucket/data/")
        with self.assertRaises(CliError) as twice:
            cli(self.server, "create-access-grants-location", "--location-scope",
                "s3://bucket/data/", "--iam-role-arn", self.role)
        self.assertIn("Location already registered", twice.exception.stderr)

        self._alice()
        grant = cli(self.server, "create-access-grant", "--access-grants-location-id", "default",
                    "--access-grants-location-configuration", "S3SubPrefix=bucket/data/*",
                    "--grantee",
                    f"GranteeType=IAM,GranteeIdentifier=arn:aws:iam::{ACCOUNT_ID}:user/alice",
                    "--permission", "READ")
        self.assertEqual(grant["GrantScope"], "s3://bucket/data/*")
        got = cli(self.server, "get-access-grant", "--access-grant-id", grant["AccessGrantId"])
        self.assertEqual(got["GrantScope"], "s3://bucket/data/*")
        self.assertEqual(got["Grantee"]["GranteeType"], "IAM")
        self.assertEqual(got["Permission"], "READ")

        control = control_client(self.server)
        self.assertEqual(refusal(lambda: control.delete_access_grants_location(
            AccountId=ACCOUNT_ID, AccessGrantsLocationId="default")),
            (409, "Conflict", "Location has grants"))

        policy = json.dumps({"Version": "2012-10-17", "Statement": [
            {"Effect": "Allow", "Principal": {"AWS": ACCOUNT_ID},
             "Action": "s3:GetDataAccess", "Resource": instance_arn()}]})
        cli(self.server, "put-access-grants-instance-resource-policy", "--policy", policy)
        self.assertEqual(cli(self.server, "get-access-grants-instance-resource-policy")["Policy"],
                         policy)
        for_prefix = cli(self.server, "get-access-grants-instance-for-prefix", "--s3-prefix",
                         "s3://bucket/data")
        self.assertEqual(for_prefix["AccessGrantsInstanceArn"], instance_arn())
        control.tag_resource(AccountId=ACCOUNT_ID, ResourceArn=grant["AccessGrantArn"],
                             Tags=[{"Key": "team", "Value": "data"}])
        self.assertEqual(control.list_tags_for_resource(
            AccountId=ACCOUNT_ID, ResourceArn=grant["AccessGrantArn"])["Tags"],
            [{"Key": "team", "Value": "data"}])
        updated = cli(self.server, "update-access-grants-location", "--access-grants-location-id",
                      data["AccessGrantsLocationId"], "--iam-role-arn", self.role2)
        self.assertEqual(updated["IAMRoleArn"], self.role2)
        self.assertEqual(updated["CreatedAt"], data["CreatedAt"])

        self.server.stop()
        self.server.start()
        self.assertEqual(cli(self.server, "get-access-grants-location",
                             "--access-grants-location-id",
                             data["AccessGrantsLocationId"])["IAMRoleArn"], self.role2)
        self.assertEqual(cli(self.server, "get-access-grant", "--access-grant-id",
                             grant["AccessGrantId"])["GrantScope"], "s3://bucket/data/*")
        self.assertEqual(cli(self.server, "get-access-grants-instance",
                             region=OTHER_REGION)["AccessGrantsInstanceArn"],
                         instance_arn(OTHER_REGION))

        cli(self.server, "delete-access-grants-instance-resource-policy")
        cli(self.server, "delete-access-grant", "--access-grant-id", grant["AccessGrantId"])
        cli(self.server, "delete-access-grants-location", "--access-grants-location-id", "default")
        cli(self.server, "delete-access-grants-location", "--access-grants-location-id",
            data["AccessGrantsLocationId"])
        with self.assertRaises(CliError) as gone:
            cli(self.server, "get-access-grant", "--access-grant-id", grant["AccessGrantId"])
        self.assertIn("does not exist", gone.exception.stderr)

    def _alice(self):
        iam = self.server.client("iam")
        try:
            iam.create_user(UserName="alice")
        except iam.exceptions.EntityAlreadyExistsException:
            pass

    def test_bad_input_is_refused_and_stores_nothing(self):
        # A region of its own: the catalog test owns us-east-1's and eu-west-1's instances.
        control = self.server.client("s3control", region=BAD_INPUT_REGION,
                                     proxies={"http": self.server.endpoint})
        ensure_instance(control)
        self.assertEqual(refusal(lambda: control_client(self.server).create_access_grants_instance(
            AccountId="111111111111"))[0], 403)
        bucket = "bad-" + uuid.uuid4().hex[:8]
        for scope, message in [
                ("S3://b/x", "S3 scope must start with s3://"),
                ("s3://Bucket/x", "Invalid scope bucket"),
                ("s3://b/a*b", "Only a trailing scope wildcard is supported"),
                ("s3://b/../c", "Invalid S3 scope"),
                ("s3://b/" + "k" * 2042, "Invalid S3 scope")]:
            self.assertEqual(refusal(lambda: control.create_access_grants_location(
                AccountId=ACCOUNT_ID, LocationScope=scope, IAMRoleArn=self.role)),
                (400, "InvalidRequest", message), scope[:30])
        scope = f"s3://{bucket}/"
        self.assertEqual(refusal(lambda: control.create_access_grants_location(
            AccountId=ACCOUNT_ID, LocationScope=scope, IAMRoleArn=self.lambda_role)),
            (403, "AccessDenied", "Location role does not trust S3 Access Grants"))
        # Nothing was registered for the scope: it registers now.
        location = control.create_access_grants_location(
            AccountId=ACCOUNT_ID, LocationScope=scope, IAMRoleArn=self.role)
        self._alice()
        base = {"AccountId": ACCOUNT_ID,
                "AccessGrantsLocationId": location["AccessGrantsLocationId"],
                "Grantee": {"GranteeType": "IAM",
                            "GranteeIdentifier": f"arn:aws:iam::{ACCOUNT_ID}:user/alice"},
                "Permission": "READ"}
        for change, expected in [
                ({"Permission": "read"}, (400, "InvalidRequest", "Invalid Permission")),
                ({"AccessGrantsLocationConfiguration": {"S3SubPrefix": "/abs"}},
                 (400, "InvalidRequest", "Subprefix must be relative to its location")),
                ({"AccessGrantsLocationConfiguration": {"S3SubPrefix": "s3://b/x"}},
                 (400, "InvalidRequest", "Subprefix must be relative to its location")),
                ({"S3PrefixType": "Prefix"}, (400, "InvalidRequest", "Invalid S3PrefixType")),
                ({"ApplicationArn": f"arn:aws:sso::{ACCOUNT_ID}:application/ssoins-1/apl-1"},
                 (501, "NotImplemented", "Application-bound hosted federation is unavailable"))]:
            self.assertEqual(refusal(lambda: control.create_access_grant(**{**base, **change})),
                             expected, change)
        self.assertEqual(refusal(lambda: control.associate_access_grants_identity_center(
            AccountId=ACCOUNT_ID, IdentityCenterArn=DIRECTORY_ARN)),
            (501, "NotImplemented", "No local Identity Center directory is configured"))
        # No grant names the location: it can go.
        control.delete_access_grants_location(
            AccountId=ACCOUNT_ID, AccessGrantsLocationId=location["AccessGrantsLocationId"])


class AccessGrantsDirectoryTest(unittest.TestCase):
    """A local directory whose user acts as a role that is missing when the server loads."""

    def test_directory_grants_and_the_association(self):
        config = {"s3": {"access_grants_directory": {
            "directory_arn": DIRECTORY_ARN,
            "users": {DIRECTORY_USER: f"arn:aws:iam::{ACCOUNT_ID}:role/dir-role"}}}}
        with Server(config=config) as server:
            poll(lambda: DIRECTORY_USER in server.output() and "matches nobody" in server.output())
            self.assertEqual(server.output().count("matches nobody"), 1)
            role = make_role(server, "dir-role")
            control = control_client(server)
            control.create_access_grants_instance(AccountId=ACCOUNT_ID)
            control.create_access_grants_location(AccountId=ACCOUNT_ID, LocationScope="s3://",
                                                  IAMRoleArn=role)
            proxied_cli(server, "s3control", "associate-access-grants-identity-center",
                        "--account-id", ACCOUNT_ID, "--identity-center-arn", DIRECTORY_ARN)
            grant = control.create_access_grant(
                AccountId=ACCOUNT_ID, AccessGrantsLocationId="default",
                AccessGrantsLocationConfiguration={"S3SubPrefix": "bucket/*"},
                Grantee={"GranteeType": "DIRECTORY_USER", "GranteeIdentifier": DIRECTORY_USER},
                Permission="READWRITE")
            self.assertEqual(grant["GrantScope"], "s3://bucket/*")
            self.assertEqual(refusal(lambda: control.dissociate_access_grants_identity_center(
                AccountId=ACCOUNT_ID)),
                (409, "Conflict", "Delete directory grants before changing association"))
            server.stop()
            server.start()
            self.assertEqual(control_client(server).get_access_grants_instance(
                AccountId=ACCOUNT_ID)["IdentityCenterArn"], DIRECTORY_ARN)

    def test_a_malformed_directory_stops_the_start(self):
        config = {"s3": {"access_grants_directory": {
            "directory_arn": "arn:aws:sso:::instance/other-1"}}}
        server = Server(config=config)
        try:
            with self.assertRaises(AssertionError):
                server.start(attempts=1)
            self.assertIn("s3.access_grants_directory.directory_arn must be an Identity Center "
                          "instance ARN (arn:aws:sso:::instance/ssoins-…) of at most 256 bytes",
                          server.output())
        finally:
            server.close()


class LocationQuotaTest(ServerTestCase):
    """A region holds at most 1,000 locations; another region still takes them."""

    def test_the_thousand_and_first_location_is_refused(self):
        role = make_role(self.server, "grants-quota")
        control = control_client(self.server)
        ensure_instance(control)
        for number in range(1000):
            control.create_access_grants_location(
                AccountId=ACCOUNT_ID, LocationScope=f"s3://quota/{number}/", IAMRoleArn=role)
        self.assertEqual(refusal(lambda: control.create_access_grants_location(
            AccountId=ACCOUNT_ID, LocationScope="s3://quota/more/", IAMRoleArn=role)),
            (400, "TooManyAccessGrantsLocations", "Location quota exceeded"))
        other = self.server.client("s3control", region=OTHER_REGION,
                                   proxies={"http": self.server.endpoint})
        ensure_instance(other)
        other.create_access_grants_location(AccountId=ACCOUNT_ID,
                                            LocationScope="s3://quota/more/", IAMRoleArn=role)


class AccessGrantsPagingTest(ServerTestCase):
    """Continuation tokens walk a listing once and are read only as they were issued."""

    def test_tokens_walk_the_listing_and_an_edited_one_is_refused(self):
        role = make_role(self.server, "grants-paging")
        control = control_client(self.server)
        ensure_instance(control)
        for name in ("a", "b", "c"):
            control.create_access_grants_location(
                AccountId=ACCOUNT_ID, LocationScope=f"s3://paging/{name}/", IAMRoleArn=role)
        seen, tokens, arguments = [], [], {"AccountId": ACCOUNT_ID, "MaxResults": 1}
        while True:
            page = control.list_access_grants_locations(**arguments)
            seen += [each["LocationScope"] for each in page["AccessGrantsLocationsList"]]
            if "NextToken" not in page:
                break
            tokens.append(page["NextToken"])
            arguments["NextToken"] = page["NextToken"]
        self.assertEqual(sorted(seen), [f"s3://paging/{name}/" for name in ("a", "b", "c")])

        # The first token with every number in it moved on by one: no longer a token of ours.
        fields = json.loads(base64.urlsafe_b64decode(tokens[0] + "=" * (-len(tokens[0]) % 4)))
        edited = {name: value + 1 if isinstance(value, int) else value
                  for name, value in fields.items()}
        forged = base64.urlsafe_b64encode(
            json.dumps(edited, separators=(",", ":")).encode()).rstrip(b"=").decode()
        mismatch = (400, "InvalidRequest", "Continuation token does not match filters or identity")
        for what, change in [("edited", {"NextToken": forged}),
                             ("other filter", {"LocationScope": "s3://paging/b"})]:
            self.assertEqual(refusal(lambda: control.list_access_grants_locations(
                AccountId=ACCOUNT_ID, MaxResults=1, **{"NextToken": tokens[0], **change})),
                mismatch, what)


class KilledAccessGrantsTest(ServerTestCase):
    """Locations and their grants created by eight threads until SIGKILL."""

    def test_every_acknowledged_record_survives(self):
        role = make_role(self.server, "grants-killed")
        ensure_instance(control_client(self.server))
        local = threading.local()

        def write(_client, name):
            if not hasattr(local, "control"):
                local.control = control_client(self.server)
            location = local.control.create_access_grants_location(
                AccountId=ACCOUNT_ID, LocationScope=f"s3://killed/{name}/", IAMRoleArn=role)
            grant = local.control.create_access_grant(
                AccountId=ACCOUNT_ID, AccessGrantsLocationId=location["AccessGrantsLocationId"],
                Grantee={"GranteeType": "IAM",
                         "GranteeIdentifier": role},
                Permission="READ")
            return location["AccessGrantsLocationId"], grant["AccessGrantId"]

        acknowledged = kill_during_writes(self.server, "s3control", write, writers=8,
                                          per_writer=1000, kill_after=80)
        control = control_client(self.server)
        for name, (location_id, grant_id) in acknowledged.items():
            got = control.get_access_grant(AccountId=ACCOUNT_ID, AccessGrantId=grant_id)
            self.assertEqual(got["AccessGrantsLocationId"], location_id, name)
            self.assertEqual(control.get_access_grants_location(
                AccountId=ACCOUNT_ID, AccessGrantsLocationId=location_id)["LocationScope"],
                f"s3://killed/{name}/")


if __name__ == "__main__":
    unittest.main()
