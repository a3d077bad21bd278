"""EFS through the AWS CLI and boto3: file systems backed by host directories with their live
size, access points and their paging, mount targets in the default VPC's subnets with their
security groups, settings and tags, deletion refused while in use; all of it again after a
restart; and under enforcement "all" a user allowed only to describe."""
import json
import os
import unittest

import boto3
import botocore.config

from efs_rest import DEFAULT_NETWORK, FS_ID, backing, default_subnets, efs_server
from harness import ACCOUNT_ID, REGIONS, ServerTestCase, error_of
from iam_cli import CliError, aws_cli


class EfsLifecycleTest(ServerTestCase):
    """One server through the whole life of a few file systems, restarted in the middle."""

    server_env = DEFAULT_NETWORK

    def cli(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "--region", REGIONS[0], "efs", *arguments)

    def efs(self):
        return self.server.client("efs")

    def test_file_systems_access_points_targets_settings_and_tags_outlive_a_restart(self):
        efs = self.efs()
        # A file system with a Name tag, empty at first, then measured from its directory.
        made = self.cli("create-file-system", "--creation-token", "t1",
                        "--tags", "Key=Name,Value=data")
        fs = made["FileSystemId"]
        self.assertRegex(fs, f"^{FS_ID}$")
        self.assertEqual((made["LifeCycleState"], made["Name"], made["ThroughputMode"],
                          made["PerformanceMode"], made["Encrypted"]),
                         ("available", "data", "bursting", "generalPurpose", False))
        self.assertEqual(made["FileSystemArn"],
                         f"arn:aws:elasticfilesystem:{REGIONS[0]}:{ACCOUNT_ID}:file-system/{fs}")
        self.assertEqual(made["SizeInBytes"]["Value"], 0)
        self.assertNotIn("Timestamp", made["SizeInBytes"])
        again = efs.create_file_system(CreationToken="t2")
        self.assertEqual(again["ResponseMetadata"]["HTTPStatusCode"], 201)
        third = efs.create_file_system(CreationToken="t3", ThroughputMode="provisioned",
                                       ProvisionedThroughputInMibps=100)["FileSystemId"]
        with open(os.path.join(backing(self.server, fs), "ten"), "wb") as out:
            out.write(b"0123456789")
        described = efs.describe_file_systems(FileSystemId=fs)["FileSystems"][0]
        self.assertEqual(described["SizeInBytes"]["Value"], 10)
        self.assertIsInstance(described["SizeInBytes"]["Timestamp"].year, int)
        listed = self.cli("describe-file-systems", "--page-size", "2")["FileSystems"]
        self.assertEqual(sorted(f["FileSystemId"] for f in listed),
                         sorted([fs, again["FileSystemId"], third]))

        # Access points: one with a root directory and an identity, then 101 paged by 50.
        point = efs.create_access_point(
            FileSystemId=fs, PosixUser={"Uid": 1000, "Gid": 1000, "SecondaryGids": [10, 20]},
            RootDirectory={"Path": "/app", "CreationInfo": {
                "OwnerUid": 1000, "OwnerGid": 1000, "Permissions": "750"}},
            Tags=[{"Key": "Name", "Value": "web"}])
        self.assertEqual((point["Name"], point["LifeCycleState"], point["RootDirectory"]["Path"],
                          point["PosixUser"]["SecondaryGids"]), ("web", "available", "/app",
                                                                 [10, 20]))
        self.assertTrue(point["ClientToken"])
        for _ in range(100):
            efs.create_access_point(FileSystemId=again["FileSystemId"])
        pages = efs.get_paginator("describe_access_points").paginate(
            PaginationConfig={"PageSize": 50})
        sizes = [len(page["AccessPoints"]) for page in pages]
        self.assertEqual(sizes, [50, 50, 1])
        # With no page size the paginators follow NextToken from the service's first page of 100.
        self.assertEqual(sum(len(page["AccessPoints"]) for page in
                             efs.get_paginator("describe_access_points").paginate()), 101)
        self.assertEqual(len(self.cli("describe-access-points")["AccessPoints"]), 101)

        # Mount targets: two zones of the default VPC; a second in a served zone conflicts.
        ec2 = self.server.client("ec2")
        subnets, vpc = default_subnets(ec2)
        group = ec2.describe_security_groups(Filters=[
            {"Name": "vpc-id", "Values": [vpc]}, {"Name": "group-name", "Values": ["default"]}])[
            "SecurityGroups"][0]["GroupId"]
        first = self.cli("create-mount-target", "--file-system-id", fs, "--subnet-id",
                         subnets["us-east-1a"], "--security-groups", group)
        self.assertEqual((first["VpcId"], first["AvailabilityZoneName"], first["SubnetId"]),
                         (vpc, "us-east-1a", subnets["us-east-1a"]))
        self.assertNotIn("SecurityGroups", first)
        efs.create_mount_target(FileSystemId=fs, SubnetId=subnets["us-east-1b"])
        extra = ec2.create_subnet(VpcId=vpc, CidrBlock="172.31.200.0/24",
                                  AvailabilityZone="us-east-1a")["Subnet"]["SubnetId"]
        self.assertEqual(error_of(lambda: efs.create_mount_target(FileSystemId=fs,
                                                                  SubnetId=extra)),
                         ("MountTargetConflict",
                          "Targets require one VPC and one target per availability zone", 409))
        targets = self.cli("describe-mount-targets", "--file-system-id", fs)["MountTargets"]
        self.assertEqual(sorted(t["AvailabilityZoneName"] for t in targets),
                         ["us-east-1a", "us-east-1b"])
        other = ec2.create_security_group(GroupName="efs", Description="efs", VpcId=vpc)["GroupId"]
        self.cli("modify-mount-target-security-groups", "--mount-target-id",
                 first["MountTargetId"], "--security-groups", group, other)
        self.assertEqual(efs.describe_mount_target_security_groups(
            MountTargetId=first["MountTargetId"])["SecurityGroups"], [group, other])
        self.assertEqual(efs.describe_file_systems(FileSystemId=fs)["FileSystems"][0][
            "NumberOfMountTargets"], 2)

        # Settings and tags.
        self.cli("put-lifecycle-configuration", "--file-system-id", fs, "--lifecycle-policies",
                 "TransitionToIA=AFTER_30_DAYS", "TransitionToPrimaryStorageClass=AFTER_1_ACCESS")
        self.cli("put-backup-policy", "--file-system-id", fs, "--backup-policy", "Status=DISABLED")
        protection = efs.update_file_system_protection(FileSystemId=fs,
                                                       ReplicationOverwriteProtection="DISABLED")
        self.assertEqual(protection["ReplicationOverwriteProtection"], "DISABLED")
        arn = made["FileSystemArn"]
        efs.tag_resource(ResourceId=fs, Tags=[{"Key": "team", "Value": "a"},
                                              {"Key": "tier", "Value": "gold"}])
        efs.untag_resource(ResourceId=fs, TagKeys=["tier"])
        tags = self.cli("list-tags-for-resource", "--resource-id", fs)["Tags"]
        self.assertEqual(tags, [{"Key": "Name", "Value": "data"}, {"Key": "team", "Value": "a"}])
        self.assertTrue(arn.endswith(fs))

        def state():
            return {
                "file systems": sorted((f["FileSystemId"], f.get("Name"), f["ThroughputMode"],
                                        f.get("ProvisionedThroughputInMibps"),
                                        f["FileSystemProtection"][
                                            "ReplicationOverwriteProtection"])
                                       for f in efs.describe_file_systems()["FileSystems"]),
                "points": len([p for page in efs.get_paginator("describe_access_points")
                               .paginate() for p in page["AccessPoints"]]),
                "point": efs.describe_access_points(AccessPointId=point["AccessPointId"])[
                    "AccessPoints"][0]["RootDirectory"],
                "targets": sorted(t["MountTargetId"] for t in efs.describe_mount_targets(
                    FileSystemId=fs)["MountTargets"]),
                "groups": efs.describe_mount_target_security_groups(
                    MountTargetId=first["MountTargetId"])["SecurityGroups"],
                "lifecycle": efs.describe_lifecycle_configuration(FileSystemId=fs)[
                    "LifecyclePolicies"],
                "backup": efs.describe_backup_policy(FileSystemId=fs)["BackupPolicy"],
                "tags": efs.list_tags_for_resource(ResourceId=fs)["Tags"],
            }

        before = state()
        self.assertEqual(before["lifecycle"], [{"TransitionToIA": "AFTER_30_DAYS"},
                                               {"TransitionToPrimaryStorageClass":
                                                "AFTER_1_ACCESS"}])
        self.assertEqual(before["backup"], {"Status": "DISABLED"})
        self.server.stop()
        self.server.start()
        efs = self.efs()
        self.assertEqual(state(), before)
        self.assertEqual(efs.describe_file_systems(FileSystemId=fs)["FileSystems"][0][
            "SizeInBytes"]["Value"], 10)

        # Deletion waits for the access points and mount targets to go.
        self.assertEqual(error_of(lambda: efs.delete_file_system(FileSystemId=fs)),
                         ("FileSystemInUse",
                          "Filesystem has active mounts, targets or access points", 409))
        self.assertTrue(os.path.isdir(backing(self.server, fs)))
        efs.delete_access_point(AccessPointId=point["AccessPointId"])
        for target in before["targets"]:
            self.cli("delete-mount-target", "--mount-target-id", target)
        gone = efs.delete_file_system(FileSystemId=fs)
        self.assertEqual(gone["ResponseMetadata"]["HTTPStatusCode"], 204)
        self.assertFalse(os.path.exists(backing(self.server, fs)))
        self.assertEqual(error_of(lambda: efs.describe_file_systems(FileSystemId=fs))[0],
                         "FileSystemNotFound")
        self.server.stop()
        self.server.start()
        self.assertEqual(sorted(f["FileSystemId"] for f in
                                self.efs().describe_file_systems()["FileSystems"]),
                         sorted([again["FileSystemId"], third]))


class EfsUnderEnforcementTest(unittest.TestCase):
    def test_a_user_allowed_to_describe_lists_and_cannot_create(self):
        server = efs_server(config={"iam": {"enforcement": "all",
                                            "workloads": {"credentials": "off"}}})
        self.addCleanup(server.close)
        server.start()
        server.client("efs").create_file_system(CreationToken="root-made")
        iam = server.client("iam")
        iam.create_user(UserName="reader")
        iam.put_user_policy(UserName="reader", PolicyName="p", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": "elasticfilesystem:Describe*", "Resource": "*"}]}))
        key = iam.create_access_key(UserName="reader")["AccessKey"]
        reader = boto3.client(
            "efs", endpoint_url=server.endpoint, region_name=REGIONS[0],
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        listed = reader.describe_file_systems()["FileSystems"]
        self.assertEqual([f["CreationToken"] for f in listed], ["root-made"])
        code, _, status = error_of(lambda: reader.create_file_system(CreationToken="no"))
        self.assertEqual((code, status), ("AccessDeniedException", 403))
        self.assertEqual(len(server.client("efs").describe_file_systems()["FileSystems"]), 1)
        with self.assertRaises(CliError):
            aws_cli(server.endpoint, key["AccessKeyId"], key["SecretAccessKey"],
                    "efs", "create-file-system", "--creation-token", "cli")
        code, _, status = error_of(
            lambda: reader.delete_file_system(FileSystemId=listed[0]["FileSystemId"]))
        self.assertEqual((code, status), ("AccessDeniedException", 403))


if __name__ == "__main__":
    unittest.main()
