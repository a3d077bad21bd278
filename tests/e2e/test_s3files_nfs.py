"""S3 Files served over NFS end to end: a file system over fsb/data/ with one mount target. The
libnfs tools and the test client tests/drivers/nfs_client read and change its tree: objects put
through S3 are read as files (the access point's root mounted on its own), files written over
NFS read back byte for byte, renames keep bytes never read, a write past the end leaves zeros,
truncation, the refusals of bad input with nothing changed, and every acknowledged write of a
copy cut short by SIGKILL still there after the restart.
"""

import json
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import unittest

import nfs_rpc
from harness import BUILD_DIR, class_server, close_class_server, poll
from test_s3files import BUCKET, NFS, TRUST

CLIENT = os.path.join(BUILD_DIR, "drivers", "nfs_client")
ACTIONS = {"s3:ListBucket": "arn:aws:s3:::fsb", "s3:GetObject": "arn:aws:s3:::fsb/*",
           "s3:PutObject": "arn:aws:s3:::fsb/*", "s3:DeleteObject": "arn:aws:s3:::fsb/*"}
NFS3ERR_ACCES, NFS3ERR_INVAL, NFS3ERR_STALE, NFS3ERR_NOTSUPP = 13, 22, 70, 10004
MNT3ERR_IO, MNT3ERR_INVAL = 5, 22


def run(*command, data=None):
    return subprocess.run(command, input=data, capture_output=True, timeout=120)


class NfsServer:
    """A server with the NFS provider settings, the versioned bucket fsb, the role fsrole that
    may list, read, write and delete in it, a file system over "data/" and its mount target on
    `port`."""

    @classmethod
    def setUpClass(cls):
        for tool in ("nfs-cat", "nfs-cp", "nfs-ls"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(f"{tool} is not installed (scripts/bootstrap)")
        with class_server(cls, "quoravin-s3files-nfs-", s3=NFS):
            cls.server.start()
        cls.s3 = cls.server.client("s3")
        cls.s3.create_bucket(Bucket="fsb")
        cls.s3.put_bucket_versioning(Bucket="fsb",
                                     VersioningConfiguration={"Status": "Enabled"})
        iam = cls.server.client("iam")
        role = iam.create_role(RoleName="fsrole", AssumeRolePolicyDocument=TRUST)["Role"]["Arn"]
        iam.put_role_policy(RoleName="fsrole", PolicyName="bucket", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": action, "Resource": resource}
                for action, resource in ACTIONS.items()]}))
        files = cls.server.client("s3files")
        cls.fs = files.create_file_system(bucket=BUCKET, prefix="data/",
                                          roleArn=role)["fileSystemId"]
        target = files.create_mount_target(fileSystemId=cls.fs, subnetId="subnet-0123abcd",
                                           securityGroups=["sg-0123abcd"])
        cls.port = int(target["ResponseMetadata"]["HTTPHeaders"]["x-quoravin-nfs-port"])

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def url(self, path):
        return f"nfs://127.0.0.1/{path}?nfsport={self.port}&mountport={self.port}"

    def client(self, op, *args, data=None, export="/"):
        return run(CLIENT, str(self.port), export, op, *map(str, args), data=data)

    def ok(self, op, *args, data=None):
        done = self.client(op, *args, data=data)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def refused(self, op, *args, data=None):
        """The status name the test client printed for a refusal."""
        done = self.client(op, *args, data=data)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        return done.stdout.decode().strip()

    def copy_in(self, name, data):
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "local.bin")
            with open(source, "wb") as out:
                out.write(data)
            copied = run("nfs-cp", source, self.url("/" + name))
            self.assertEqual(copied.returncode, 0, copied.stderr)

    def cat(self, name):
        return run("nfs-cat", self.url("/" + name))

    def read(self, name, size):
        return self.ok("pread", "/" + name, 0, size)


class NfsFilesTest(NfsServer, unittest.TestCase):

    def test_objects_put_through_s3_are_read_as_files(self):
        self.s3.put_object(Bucket="fsb", Key="data/hello.txt", Body=b"hello over nfs\n")
        big = os.urandom(3 * 1024 * 1024)
        self.s3.put_object(Bucket="fsb", Key="data/big.bin", Body=big)
        poll(lambda: self.cat("hello.txt").stdout == b"hello over nfs\n", deadline=5)
        listed = run("nfs-ls", self.url(""))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertRegex(listed.stdout.decode(), r"(?m) hello\.txt$")
        poll(lambda: self.cat("big.bin").returncode == 0, deadline=5)
        self.assertTrue(self.cat("big.bin").stdout == big, "nfs-cat differs from the object")
        got = self.s3.get_object(Bucket="fsb", Key="data/big.bin")["Body"].read()
        self.assertTrue(got == big, "get-object differs from what was put")

    def test_an_access_points_root_is_mounted_on_its_own(self):
        files = self.server.client("s3files")
        point = files.create_access_point(
            fileSystemId=self.fs,
            rootDirectory={"path": "/pt", "creationPermissions": {
                "ownerUid": 65534, "ownerGid": 65534, "permissions": "755"}})["accessPointId"]
        self.ok("mkdir", "/pt/inside")
        listed = run("nfs-ls", f"nfs://127.0.0.1/{point}?nfsport={self.port}"
                               f"&mountport={self.port}")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual([line.split()[-1] for line in listed.stdout.decode().splitlines()],
                         ["inside"])

    def test_an_access_point_mount_reaches_nothing_outside_its_root(self):
        files = self.server.client("s3files")
        point = files.create_access_point(
            fileSystemId=self.fs,
            rootDirectory={"path": "/pub", "creationPermissions": {
                "ownerUid": 65534, "ownerGid": 65534, "permissions": "755"}})["accessPointId"]
        self.copy_in("outside.txt", b"not for the access point")
        self.copy_in("pub/inside.txt", b"for the access point")
        mounted = nfs_rpc.mount_handle(self.port, point.encode())
        inside = self.lookup(mounted, b"inside.txt")[1]
        self.assertEqual(self.read_handle(inside), (0, b"for the access point"))
        outside = self.lookup(nfs_rpc.mount_handle(self.port), b"outside.txt")[1]
        # File ids sit at bytes 9 to 16 of a handle: the mount's handle with another id.
        forged_root = mounted[:9] + struct.pack(">Q", 1) + mounted[17:]
        forged_file = mounted[:9] + outside[9:17] + mounted[17:]
        no_attributes = struct.pack(">6I", 0, 0, 0, 0, 0, 0)
        cases = [
            ("READDIR of the root", 16, nfs_rpc.xdr_opaque(forged_root) +
             struct.pack(">Q", 0) + b"\0" * 8 + struct.pack(">I", 4096)),
            ("READ of a file outside", 6, nfs_rpc.xdr_opaque(forged_file) +
             struct.pack(">QI", 0, 100)),
            ("CREATE in the root", 8, nfs_rpc.xdr_opaque(forged_root) +
             nfs_rpc.xdr_opaque(b"planted.txt") + struct.pack(">I", 0) + no_attributes),
        ]
        for what, procedure, args in cases:
            with self.subTest(what):
                self.assertEqual(self.nfs(procedure, args), NFS3ERR_STALE)
        self.assertEqual(self.lookup(mounted, b"..")[0], NFS3ERR_ACCES)
        self.assertEqual(self.refused("pread", "/planted.txt", 0, 1), "NFS3ERR_NOENT")
        self.assertEqual(self.read("outside.txt", 100), b"not for the access point")

    def read_handle(self, handle):
        """(nfsstat3, the bytes) of a READ of the first 100 bytes."""
        reply = nfs_rpc.rpc_call(self.port, nfs_rpc.NFS, 3, 6,
                                 nfs_rpc.xdr_opaque(handle) + struct.pack(">QI", 0, 100))
        status = reply.word()
        if status != 0:
            return status, None
        # post_op_attr (TRUE and 84 bytes), count, eof, then the data.
        (length,) = struct.unpack(">I", reply.rest[4 + 4 + 84 + 8:4 + 4 + 84 + 12])
        return status, reply.rest[4 + 4 + 84 + 12:4 + 4 + 84 + 12 + length]

    def test_files_written_over_nfs_read_back_identical(self):
        data = os.urandom(3 * 1024 * 1024)
        self.copy_in("copied.bin", data)
        back = self.cat("copied.bin")
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertTrue(back.stdout == data, "the bytes read back differ from those written")

    def test_the_test_clients_changes(self):
        self.ok("mkdir", "/c")
        self.ok("pwrite", "/c/f", 0, data=b"0123456789")
        # A write 10 bytes past the end: the gap reads back as zeros.
        self.ok("pwrite", "/c/f", 20, data=b"end")
        self.assertEqual(self.read("c/f", 100), b"0123456789" + b"\0" * 10 + b"end")
        self.ok("truncate", "/c/f", 4)
        self.assertEqual(self.read("c/f", 100), b"0123")
        self.ok("truncate", "/c/f", 0)
        self.assertEqual(self.read("c/f", 100), b"")
        self.ok("pwrite", "/c/g", 0, data=b"moved bytes")
        self.ok("rename", "/c/g", "/c/h")
        self.assertEqual(self.read("c/h", 100), b"moved bytes")
        self.assertEqual(self.refused("pread", "/c/g", 0, 1), "NFS3ERR_NOENT")
        self.ok("remove", "/c/h")
        self.ok("remove", "/c/f")
        self.ok("remove", "/c")
        self.assertEqual(self.refused("pread", "/c/f", 0, 1), "NFS3ERR_NOENT")

    def test_a_rename_of_a_file_never_read_keeps_its_bytes(self):
        self.s3.put_object(Bucket="fsb", Key="data/unread.txt", Body=b"never read here")
        poll(lambda: self.client("rename", "/unread.txt", "/moved.txt").returncode == 0,
             deadline=5)
        self.assertEqual(self.read("moved.txt", 100), b"never read here")
        poll(lambda: self.object("data/moved.txt") == b"never read here", deadline=5)

    def object(self, key):
        try:
            return self.s3.get_object(Bucket="fsb", Key=key)["Body"].read()
        except self.s3.exceptions.NoSuchKey:
            return None

    def test_bad_input_is_refused_and_changes_nothing(self):
        self.ok("mkdir", "/bad")
        self.ok("pwrite", "/bad/f", 0, data=b"kept")
        cases = [
            (("pwrite", "/bad/f", 32 * 1024 * 1024), b"x", "NFS3ERR_NOSPC"),
            (("rename", "/bad", "/bad2"), None, "NFS3ERR_NOTSUPP"),
            (("remove", "/bad"), None, "NFS3ERR_NOTEMPTY"),
            (("pread", "/bad", 0, 1), None, "NFS3ERR_ISDIR"),
        ]
        for args, data, status in cases:
            with self.subTest(args=args):
                self.assertEqual(self.refused(*args, data=data), status)
        self.assertEqual(self.read("bad/f", 100), b"kept")
        # What the test client cannot send, sent as raw calls.
        root = nfs_rpc.mount_handle(self.port)
        file = self.lookup(self.lookup(root, b"bad")[1], b"f")[1]
        self.assertEqual(self.lookup(root, b"..")[0], NFS3ERR_ACCES)
        setuid = struct.pack(">2I", 1, 0o4755) + struct.pack(">5I", 0, 0, 0, 0, 0)
        self.assertEqual(self.nfs(2, nfs_rpc.xdr_opaque(file) + setuid + struct.pack(">I", 0)),
                         NFS3ERR_INVAL)
        no_attributes = struct.pack(">6I", 0, 0, 0, 0, 0, 0)
        self.assertEqual(self.nfs(10, nfs_rpc.xdr_opaque(root) + nfs_rpc.xdr_opaque(b"link") +
                                  no_attributes + nfs_rpc.xdr_opaque(b"bad/f")), NFS3ERR_NOTSUPP)
        for path, status in ((b"/a/../b", MNT3ERR_IO), (b"/\xff\xfe", MNT3ERR_INVAL)):
            reply = nfs_rpc.rpc_call(self.port, nfs_rpc.MOUNT, 3, 1, nfs_rpc.xdr_opaque(path))
            self.assertEqual((reply.accepted, reply.stat, reply.word()), (True, 0, status))
        self.assertEqual(self.read("bad/f", 100), b"kept")
        mode = self.attributes(file)[1]
        self.assertEqual(mode, 0o666)

    def test_the_kernel_mounts_copies_moves_and_removes(self):
        reason = nfs_rpc.kernel_mount_refusal()
        if reason:
            self.skipTest(reason)
        with tempfile.TemporaryDirectory() as scratch:
            target = os.path.join(scratch, "mnt")
            os.mkdir(target)
            options = nfs_rpc.kernel_mount_options(self.port)
            mounted = run("mount", "-t", "nfs", "-o", options, "127.0.0.1:/", target)
            self.assertEqual(mounted.returncode, 0, mounted.stderr)
            try:
                source = os.path.join(scratch, "k.txt")
                with open(source, "wb") as out:
                    out.write(b"through the kernel")
                self.assertEqual(run("cp", source, os.path.join(target, "k.txt")).returncode, 0)
                self.assertEqual(run("mv", os.path.join(target, "k.txt"),
                                     os.path.join(target, "k2.txt")).returncode, 0)
                with open(os.path.join(target, "k2.txt"), "rb") as back:
                    self.assertEqual(back.read(), b"through the kernel")
                self.assertEqual(run("rm", os.path.join(target, "k2.txt")).returncode, 0)
                self.assertNotIn("k2.txt", os.listdir(target))
            finally:
                run("umount", "-l", target)

    def nfs(self, procedure, args):
        reply = nfs_rpc.rpc_call(self.port, nfs_rpc.NFS, 3, procedure, args)
        self.assertTrue(reply.accepted and reply.stat == 0)
        return reply.word()

    def lookup(self, directory, name):
        """(nfsstat3, the handle found)."""
        reply = nfs_rpc.rpc_call(self.port, nfs_rpc.NFS, 3, 3,
                                 nfs_rpc.xdr_opaque(directory) + nfs_rpc.xdr_opaque(name))
        status = reply.word()
        if status != 0:
            return status, None
        (length,) = struct.unpack(">I", reply.rest[4:8])
        return status, reply.rest[8:8 + length]

    def attributes(self, handle):
        """(type, mode) of GETATTR."""
        reply = nfs_rpc.rpc_call(self.port, nfs_rpc.NFS, 3, 1, nfs_rpc.xdr_opaque(handle))
        self.assertEqual(reply.word(), 0)
        return reply.word(1), reply.word(2)


class KillDuringCopyTest(NfsServer, unittest.TestCase):

    def test_every_acknowledged_write_survives_sigkill(self):
        data = os.urandom(16 * 1024 * 1024)
        writer = subprocess.Popen([CLIENT, str(self.port), "/", "pwrite", "/cut.bin", "0"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        feeder = threading.Thread(target=self.feed, args=(writer, data))
        feeder.start()
        acknowledged = 0
        for line in writer.stderr:
            if line.startswith(b"acknowledged "):
                acknowledged = int(line.split()[1])
            if acknowledged >= 4 * 1024 * 1024:
                break
        self.server.process.kill()
        self.server.process.wait()
        # libnfs would wait for the server to come back: the copy ends here.
        writer.kill()
        writer.wait(timeout=60)
        feeder.join(timeout=60)
        rest = writer.stderr.read()
        writer.stderr.close()
        writer.stdout.close()
        for line in rest.splitlines():
            if line.startswith(b"acknowledged "):
                acknowledged = int(line.split()[1])
        self.server.start()
        held = poll(lambda: (read := self.client("pread", "/cut.bin", 0, len(data))).returncode
                    == 0 and read, deadline=10)
        self.assertGreaterEqual(len(held.stdout), acknowledged)
        self.assertTrue(held.stdout[:acknowledged] == data[:acknowledged],
                        "an acknowledged write was lost")
        # The file goes back to the bucket once quiet: one version, the file as held.
        poll(lambda: self.versions("data/cut.bin"), deadline=10)
        self.assertEqual(len(self.versions("data/cut.bin")), 1)
        self.assertTrue(self.latest("data/cut.bin") == held.stdout, "the version is not the file")

    def versions(self, key):
        listed = self.s3.list_object_versions(Bucket="fsb", Prefix=key)
        return [v for v in listed.get("Versions", []) if v["Key"] == key]

    def latest(self, key):
        return self.s3.get_object(Bucket="fsb", Key=key)["Body"].read()

    @staticmethod
    def feed(process, data):
        try:
            process.stdin.write(data)
            process.stdin.close()
        except (BrokenPipeError, OSError):
            pass


if __name__ == "__main__":
    unittest.main()
