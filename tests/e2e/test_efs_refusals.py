"""EFS's refusals through boto3, the AWS CLI and signed raw requests (for what the SDKs will not
send): each answers its code, message and status, and stores nothing."""
import os
import unittest

from efs_rest import DEFAULT_NETWORK, NOT_FOUND, backing, default_subnets, signed
from harness import ServerTestCase, error_of
from iam_cli import CliError, aws_cli

BAD = 400


class EfsRefusalsTest(ServerTestCase):
    server_env = DEFAULT_NETWORK

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.efs = cls.server.client("efs")
        cls.fs = cls.efs.create_file_system(CreationToken="kept")["FileSystemId"]

    def file_systems(self):
        return sorted(f["FileSystemId"] for f in self.efs.describe_file_systems()["FileSystems"])

    def test_sdk_calls_refused_with_their_messages(self):
        efs, fs = self.efs, self.fs
        subnets, _ = default_subnets(self.server.client("ec2"))
        many_tags = [{"Key": f"k{n}", "Value": "v"} for n in range(51)]
        cases = [
            (lambda: efs.create_file_system(CreationToken="t", Encrypted=True),
             ("UnsupportedOperation", "Encrypted filesystems require an encrypted backend", BAD)),
            (lambda: efs.create_file_system(CreationToken="t", ThroughputMode="provisioned"),
             ("BadRequest", "Provisioned throughput must be 1 to 3414 MiBps", BAD)),
            (lambda: efs.create_file_system(CreationToken="t", Tags=many_tags),
             ("ValidationException", "At most 50 tags are supported per resource", BAD)),
            (lambda: efs.create_access_point(FileSystemId=fs, RootDirectory={
                "Path": "/a", "CreationInfo": {"OwnerUid": 0, "OwnerGid": 0,
                                               "Permissions": "0o755"}}),
             ("BadRequest", "Invalid octal Permissions", BAD)),
            (lambda: efs.create_access_point(FileSystemId=fs, RootDirectory={
                "Path": "/a", "CreationInfo": {"OwnerUid": 0, "OwnerGid": 0,
                                               "Permissions": "1000"}}),
             ("BadRequest", "Permissions cannot exceed 0777", BAD)),
            (lambda: efs.create_access_point(FileSystemId=fs, PosixUser={
                "Uid": 1, "Gid": 1, "SecondaryGids": list(range(17))}),
             ("BadRequest", "Invalid SecondaryGids", BAD)),
            (lambda: efs.create_access_point(FileSystemId=fs, RootDirectory={"Path": "/a/../b"}),
             ("BadRequest", "Path traversal is prohibited", BAD)),
            (lambda: efs.create_mount_target(FileSystemId=fs, SubnetId=subnets["us-east-1a"],
                                             SecurityGroups=[f"sg-{n:017x}" for n in range(6)]),
             ("BadRequest", "At most five security groups", BAD)),
            (lambda: efs.create_mount_target(FileSystemId=fs, SubnetId="subnet-00000000000000000"),
             ("InvalidSubnetID.NotFound",
              "The subnet ID 'subnet-00000000000000000' does not exist", 404)),
            (lambda: efs.put_file_system_policy(FileSystemId=fs, Policy="{}"),
             ("UnsupportedOperation",
              "Resource policy enforcement requires IAM/NFS authorization backend", BAD)),
            (lambda: efs.put_backup_policy(FileSystemId=fs, BackupPolicy={"Status": "ENABLED"}),
             ("UnsupportedOperation", "Automatic backup requires AWS Backup", BAD)),
            (lambda: efs.tag_resource(ResourceId=fs, Tags=many_tags),
             ("ValidationException", "At most 50 tags are supported per resource", BAD)),
            (lambda: efs.describe_file_systems(FileSystemId="fs-0123456789abcdef0"),
             ("FileSystemNotFound", NOT_FOUND, 404)),
            (lambda: efs.describe_file_system_policy(FileSystemId=fs),
             ("PolicyNotFound", NOT_FOUND, 404)),
        ]
        for call, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(error_of(call), expected)
        self.assertEqual(self.file_systems(), [fs])
        self.assertEqual(efs.describe_access_points(FileSystemId=fs)["AccessPoints"], [])
        self.assertEqual(efs.describe_mount_targets(FileSystemId=fs)["MountTargets"], [])
        self.assertEqual(efs.list_tags_for_resource(ResourceId=fs)["Tags"], [])

    def test_a_reused_token_names_the_file_system_that_holds_it(self):
        try:
            self.efs.create_file_system(CreationToken="kept")
        except self.efs.exceptions.FileSystemAlreadyExists as error:
            self.assertEqual(error.response["Error"]["Message"], "CreationToken already exists")
            self.assertEqual(error.response["FileSystemId"], self.fs)
            self.assertEqual(error.response["ResponseMetadata"]["HTTPStatusCode"], 409)
        else:
            self.fail("a reused token was accepted")
        with self.assertRaises(CliError) as refused:
            aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                    "efs", "create-file-system", "--creation-token", "kept", "--encrypted")
        self.assertIn("Encrypted filesystems require an encrypted backend",
                      refused.exception.stderr)
        self.assertEqual(self.file_systems(), [self.fs])

    def test_raw_requests_refused_before_any_operation(self):
        fs = self.fs
        base = "/2015-02-01"
        cases = [
            ("GET", "/2014-01-01/file-systems", None, ("BadRequest", "Invalid EFS API version")),
            ("POST", base + "/file-systems", b"{not json", ("BadRequest", "Malformed JSON")),
            ("POST", base + "/file-systems", b"[1]", ("BadRequest", "Expected JSON object")),
            ("PUT", f"{base}/file-systems/{fs}/backup-policy", b"{}",
             ("BadRequest", "Setting is required")),
            ("POST", base + "/mount-targets",
             {"FileSystemId": fs, "SubnetId": "subnet-1", "IpAddress": None},
             ("UnsupportedOperation",
              "Option requires unavailable encryption or network backend")),
            ("POST", f"{base}/file-systems/{fs}/policy", b"{}",
             ("UnsupportedOperation", "Unsupported method")),
            ("PATCH", f"{base}/file-systems/{fs}/replication-configuration", None,
             ("UnsupportedOperation",
              "Replication requires a configured continuous data-copy backend")),
            ("GET", base + "/mount-targets/fsmt-1", None,
             ("UnsupportedOperation", "EFS operation unavailable")),
            ("GET", base + "/file-systems", None, ("BadRequest", "MaxItems must be 1 to 100"),
             "MaxItems=101"),
            ("GET", base + "/file-systems", None, ("BadRequest", "Invalid Marker"),
             "Marker=MQ%3D%3D"),
        ]
        for method, path, body, (code, message), *query in cases:
            with self.subTest(method=method, path=path, code=code):
                status, headers, reply = signed(self.server, method, path, body,
                                                query=query[0] if query else "")
                self.assertEqual((status, reply), (400, {"ErrorCode": code, "Message": message}))
                self.assertEqual(headers["x-amzn-errortype"], code)
                self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(self.file_systems(), [fs])

    def test_a_backing_directory_replaced_by_a_link_is_refused(self):
        fs = self.efs.create_file_system(CreationToken="linked")["FileSystemId"]
        directory = backing(self.server, fs)
        moved = directory + ".moved"
        os.rename(directory, moved)
        os.symlink(moved, directory)

        def put_back():
            os.unlink(directory)
            os.rename(moved, directory)
            self.efs.delete_file_system(FileSystemId=fs)
        self.addCleanup(put_back)
        link = ("AccessDenied", "Symlinks are prohibited in EFS paths", 403)
        self.assertEqual(error_of(lambda: self.efs.delete_file_system(FileSystemId=fs)), link)
        self.assertEqual(error_of(lambda: self.efs.describe_file_systems(FileSystemId=fs)), link)
        self.assertTrue(os.path.islink(directory))
        self.assertTrue(os.path.isdir(moved))


if __name__ == "__main__":
    unittest.main()
