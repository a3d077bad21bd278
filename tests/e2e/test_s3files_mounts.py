"""S3 Files mount targets end to end with boto3: creation answers "available" with the NFS port
in "x-quoravin-nfs-port", the port speaks portmap, MOUNT and NFS over ONC RPC to the clients its
security groups admit (a refused client is closed without a byte, the 33rd connection at once),
an update of the groups cuts a client no longer admitted, a deletion refuses new connections
and cuts open ones; the saved port listens again after a restart, and a saved target that
cannot listen stops the server; bad input is refused with nothing stored; after SIGKILL during
creations no target stays "creating".
"""

import json
import shutil
import socket
import subprocess
import threading
import unittest

import nfs_rpc
from harness import (class_server, close_class_server, error_of, in_ci, kill_during_writes,
                     poll)
from test_s3files import BUCKET, TRUST, role_policy

GROUP = "sg-0123abcd"
WIDE = "sg-89abcdef"
SUBNET = "subnet-0123abcd"
NFS = {"files_nfs": {
    "bind_ip": "127.0.0.1", "advertised_ipv4": "127.0.0.1",
    "subnets": {SUBNET: {"vpc_id": "vpc-0123abcd", "availability_zone_id": "use1-az1",
                         "security_groups": {GROUP: ["127.0.0.1"], WIDE: ["127.0.0.3"]}}}}}


def port_of(reply):
    """The NFS port a reply names in its header (boto3 keeps no member it does not model)."""
    return int(reply["ResponseMetadata"]["HTTPHeaders"]["x-quoravin-nfs-port"])


def connect(port, source="127.0.0.1", timeout=5.0):
    return nfs_rpc.connect(port, timeout=timeout, source=source)


def served(sock):
    """Whether a NULL call of MOUNT 3 is answered on the connection."""
    try:
        reply = nfs_rpc.exchange(sock, nfs_rpc.call_body(nfs_rpc.MOUNT, 3, 0))
    except (ConnectionError, OSError):
        return False
    return reply.accepted and reply.stat == 0


def nfs_ls_lists(port):
    """Whether nfs-ls lists the root of the export on `port`."""
    try:
        done = subprocess.run(["nfs-ls", f"nfs://127.0.0.1/?nfsport={port}&mountport={port}"],
                              capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        return False
    return done.returncode == 0


class MountsServer:
    """A server with the NFS provider settings (sg-0123abcd admits 127.0.0.1, sg-89abcdef
    127.0.0.3), the versioned bucket fsb, the role fsrole and one file system over it."""

    SETTINGS = NFS

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-s3files-mounts-", s3=cls.SETTINGS):
            cls.server.start()
        s3 = cls.server.client("s3")
        s3.create_bucket(Bucket="fsb")
        s3.put_bucket_versioning(Bucket="fsb", VersioningConfiguration={"Status": "Enabled"})
        iam = cls.server.client("iam")
        cls.role = iam.create_role(RoleName="fsrole",
                                   AssumeRolePolicyDocument=TRUST)["Role"]["Arn"]
        iam.put_role_policy(RoleName="fsrole", PolicyName="bucket",
                            PolicyDocument=role_policy(["s3:ListBucket", "s3:GetObject"]))
        cls.fs = cls.files().create_file_system(bucket=BUCKET, prefix="m/",
                                                roleArn=cls.role)["fileSystemId"]

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    @classmethod
    def files(cls):
        return cls.server.client("s3files")

    def create(self, groups=(GROUP,)):
        return self.files().create_mount_target(fileSystemId=self.fs, subnetId=SUBNET,
                                                securityGroups=list(groups))

    def port(self, target):
        return port_of(self.files().get_mount_target(mountTargetId=target))

    def delete_quietly(self, target):
        try:
            self.files().delete_mount_target(mountTargetId=target)
        except Exception:  # gone already
            pass

    def listed(self):
        pages = self.files().get_paginator("list_mount_targets").paginate(
            fileSystemId=self.fs, PaginationConfig={"PageSize": 1})
        return {item["mountTargetId"]: item for page in pages for item in page["mountTargets"]}


class MountTargetsTest(MountsServer, unittest.TestCase):

    def test_create_admit_update_and_delete(self):
        created = self.create()
        target, port = created["mountTargetId"], port_of(created)
        self.addCleanup(self.delete_quietly, target)
        self.assertEqual(created["status"], "available")
        self.assertEqual(nfs_rpc.getport(port, nfs_rpc.NFS, 3), port)
        self.assertEqual(nfs_rpc.getport(port, nfs_rpc.MOUNT, 3), port)
        self.assertEqual(nfs_rpc.getport(port, nfs_rpc.NFS, 4), 0)
        # MOUNT of "/" passes the export's gate and gives the root's handle.
        self.assertEqual(len(nfs_rpc.mount_handle(port)), 33)
        with connect(port, "127.0.0.3") as refused:
            self.assertTrue(nfs_rpc.closed_without_reply(refused))
        with connect(port) as kept, connect(port) as idle:
            self.assertTrue(served(kept))
            updated = self.files().update_mount_target(mountTargetId=target,
                                                       securityGroups=[WIDE])
            self.assertEqual((updated["securityGroups"], port_of(updated)), ([WIDE], port))
            kept.settimeout(1.0)
            idle.settimeout(1.0)
            self.assertTrue(nfs_rpc.closed_without_reply(kept))
            self.assertTrue(nfs_rpc.closed_without_reply(idle))
        with connect(port) as refused:
            self.assertTrue(nfs_rpc.closed_without_reply(refused))
        with connect(port, "127.0.0.3") as admitted:
            self.assertTrue(served(admitted))
            self.files().delete_mount_target(mountTargetId=target)
            self.assertTrue(nfs_rpc.closed_without_reply(admitted))
        with self.assertRaises(ConnectionRefusedError):
            connect(port, "127.0.0.3")
        self.assertNotIn(target, self.listed())

    def test_the_33rd_connection_is_closed_at_once(self):
        created = self.create([WIDE])
        target, port = created["mountTargetId"], port_of(created)
        self.addCleanup(self.delete_quietly, target)
        clients = [connect(port, "127.0.0.3") for _ in range(32)]
        try:
            for sock in clients:
                self.assertTrue(served(sock))
            with connect(port, "127.0.0.3") as extra:
                self.assertTrue(nfs_rpc.closed_without_reply(extra))
            clients.pop().close()
            # Once the ended connection's slot is free, the next one is served again.
            def one_served():
                with connect(port, "127.0.0.3") as sock:
                    return served(sock)
            self.assertTrue(poll(one_served, deadline=10))
        finally:
            for sock in clients:
                sock.close()

    def test_listing_pages_through_every_target(self):
        made = [self.create()["mountTargetId"] for _ in range(3)]
        for target in made:
            self.addCleanup(self.delete_quietly, target)
        listed = self.listed()
        for target in made:
            self.assertEqual(listed[target]["status"], "available")
        ports = {self.port(target) for target in made}
        self.assertEqual(len(ports), 3)

    def test_bad_input_stores_nothing(self):
        before = set(self.listed())
        files = self.files()
        cases = [
            (dict(ipAddressType="DUAL_STACK"),
             ("NotImplemented", "Only configured provider IPv4 address supported")),
            (dict(securityGroups=[]), ("NotImplemented", "Unconfigured security group")),
            (dict(subnetId="subnet-99999999"),
             ("NotImplemented", "Subnet has no local NFS mapping")),
            (dict(securityGroups=["sg-77777777"]),
             ("NotImplemented", "Unconfigured security group")),
        ]
        for extra, expected in cases:
            with self.subTest(extra=extra):
                arguments = dict(fileSystemId=self.fs, subnetId=SUBNET, securityGroups=[GROUP])
                arguments.update(extra)
                self.assertEqual(error_of(lambda: files.create_mount_target(**arguments)),
                                 (*expected, 501))
        self.assertEqual(
            error_of(lambda: files.update_mount_target(mountTargetId="fsmt-0123456789abcdef0",
                                                       securityGroups=[GROUP])),
            ("ResourceNotFoundException", "S3 Files resource not found", 404))
        self.assertEqual(set(self.listed()), before)

    def test_a_restart_listens_on_the_saved_port(self):
        created = self.create()
        target, port = created["mountTargetId"], port_of(created)
        self.addCleanup(self.delete_quietly, target)
        root = nfs_rpc.mount_handle(port)
        self.server.stop()
        self.server.start()
        got = self.files().get_mount_target(mountTargetId=target)
        self.assertEqual((got["status"], port_of(got)), ("available", port))
        with connect(port) as sock:
            self.assertTrue(served(sock))
        # A client's handle from before the restart still names the root (GETATTR).
        reply = nfs_rpc.rpc_call(port, nfs_rpc.NFS, 3, 1, nfs_rpc.xdr_opaque(root))
        self.assertEqual((reply.accepted, reply.stat, reply.word()), (True, 0, 0))


class StartFailureTest(MountsServer, unittest.TestCase):
    """A saved target that cannot listen again stops the server with its error."""

    def assert_start_stops(self, text):
        try:
            self.server.start()
        except AssertionError:
            pass
        self.assertEqual(self.server.process.wait(timeout=60), 1)
        self.assertIn(text, self.server.output())

    def test_saved_targets_that_cannot_listen_stop_the_start(self):
        port = port_of(self.create())
        self.server.stop()
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", port))
        holder.listen(1)
        try:
            self.assert_start_stops("InternalFailure: NFS public bind failed")
        finally:
            holder.close()
        with open(self.server.config_path) as kept:
            settings = json.load(kept)
        settings["s3"]["files_nfs"]["subnets"]["subnet-4567cdef"] = (
            settings["s3"]["files_nfs"]["subnets"].pop(SUBNET))
        with open(self.server.config_path, "w") as out:
            json.dump(settings, out)
        self.assert_start_stops("NotImplemented: Saved target subnet mapping unavailable")


class KillDuringCreationTest(MountsServer, unittest.TestCase):
    """SIGKILL while four threads create mount targets: after the restart every target listed
    is "available" and listens, on its acknowledged port for an acknowledged one."""

    def test_no_target_stays_creating(self):
        def write(client, name):
            created = client.create_mount_target(fileSystemId=self.fs, subnetId=SUBNET,
                                                 securityGroups=[GROUP])
            return created["mountTargetId"], port_of(created)

        acknowledged = kill_during_writes(self.server, "s3files", write, writers=4,
                                          per_writer=10, kill_after=8)
        listed = self.listed()
        for target, port in acknowledged.values():
            self.assertEqual(self.port(target), port)
        for target, record in listed.items():
            self.assertEqual(record["status"], "available", target)
            with connect(self.port(target)) as sock:
                self.assertTrue(served(sock), target)


class IdleClientsTest(MountsServer, unittest.TestCase):
    """Connections that wait on their clients for a second, or make only NULL calls for that
    long, give their slots to new ones."""

    SETTINGS = {"files_nfs": dict(NFS["files_nfs"], client_idle_seconds=1)}

    def require_nfs_ls(self):
        """nfs-ls, which scripts/bootstrap installs: missing in CI is a failure."""
        if shutil.which("nfs-ls") is None:
            if in_ci():
                self.fail("nfs-ls is not installed (scripts/bootstrap)")
            self.skipTest("nfs-ls is not installed (scripts/bootstrap)")

    def test_32_silent_connections_shut_no_client_out(self):
        self.require_nfs_ls()
        created = self.create([GROUP, WIDE])
        target, port = created["mountTargetId"], port_of(created)
        self.addCleanup(self.delete_quietly, target)
        silent = [connect(port, "127.0.0.3") for _ in range(32)]
        try:
            # Each of the client's connections takes the slot of one silent past the limit.
            self.assertTrue(poll(lambda: nfs_ls_lists(port), deadline=20))
            def closed(sock):
                sock.settimeout(0.5)
                try:
                    return nfs_rpc.closed_without_reply(sock)
                except TimeoutError:
                    return False
            self.assertTrue(any([closed(sock) for sock in silent]))
        finally:
            for sock in silent:
                sock.close()

    def test_32_connections_making_only_null_calls_shut_no_client_out(self):
        self.require_nfs_ls()
        created = self.create([GROUP, WIDE])
        target, port = created["mountTargetId"], port_of(created)
        self.addCleanup(self.delete_quietly, target)
        # Each makes a NULL call every 0.25 s, four times as often as the idle limit: none of
        # them reaches the file system, so each stays idle from its admission.
        chatty = [connect(port, "127.0.0.3") for _ in range(32)]
        self.addCleanup(lambda: [sock.close() for sock in chatty])
        self.assertTrue(all(served(sock) for sock in chatty))
        stop = threading.Event()
        closed = set()

        def chatter():
            while not stop.wait(0.25):
                for number, sock in enumerate(chatty):
                    if number not in closed and not served(sock):
                        closed.add(number)

        talking = threading.Thread(target=chatter)
        talking.start()
        self.addCleanup(talking.join)
        self.addCleanup(stop.set)
        self.assertTrue(poll(lambda: nfs_ls_lists(port), deadline=20))
        # The client's connections took the slots of some of them.
        poll(lambda: closed, deadline=10)
        self.assertTrue(talking.is_alive())


if __name__ == "__main__":
    unittest.main()
