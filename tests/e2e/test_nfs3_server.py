"""The NFSv3 server (portmap, MOUNT and NFS over one TCP port) against real NFS clients: rpcinfo
of rpcbind, the libnfs tools and, where the kernel can, a kernel mount. The server is the test
driver nfs_fake_server, which serves an in-memory tree holding "many/" with 1,500 empty files."""

import os
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import harness
import nfs_rpc

FAKE_SERVER = os.path.join(harness.BUILD_DIR, "drivers", "nfs_fake_server")
RPCINFO = os.path.join(harness.BUILD_DIR, "rpcbind", "usr", "sbin", "rpcinfo")
LISTENING = re.compile(rb"nfs3 listening on 127\.0\.0\.1:(\d+)")


def start_fake_server():
    """The started driver and its port."""
    process = subprocess.Popen([FAKE_SERVER, "0"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    line = b""
    deadline = time.monotonic() + 30
    while b"\n" not in line and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 1.0)
        if ready:
            chunk = os.read(process.stdout.fileno(), 256)
            if not chunk:
                break
            line += chunk
    found = LISTENING.search(line)
    if not found:
        process.kill()
        process.wait()
        raise AssertionError(f"nfs_fake_server did not start: {line!r}")
    return process, int(found.group(1))


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.stdout.close()


def url(port, path="/"):
    return f"nfs://127.0.0.1{path}?nfsport={port}&mountport={port}"


def run(*command, stdin=None, timeout=120):
    return subprocess.run(command, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)


class Nfs3Server(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.process, cls.port = start_fake_server()

    @classmethod
    def tearDownClass(cls):
        stop(cls.process)

    def require(self, *programs):
        for program in programs:
            if not (os.path.isfile(program) or shutil.which(program)):
                if harness.in_ci():
                    self.fail(f"{program} is missing: run scripts/bootstrap")
                self.skipTest(f"{program} is missing: run scripts/bootstrap")

    def assert_still_serving(self, sock):
        reply = nfs_rpc.exchange(sock, nfs_rpc.call_body(nfs_rpc.NFS, 3, 0, xid=99))
        self.assertEqual((reply.xid, reply.accepted, reply.stat), (99, True, 0))

    def test_rpcinfo_finds_portmap_mount_and_nfs_3(self):
        # rpcinfo asks rpcbind on port 111 where a program listens even when told the port, so
        # it runs in a network namespace of its own with a stand-in there that points it at the
        # server; nothing listens on the host's port 111.
        self.require(RPCINFO, "unshare", "ip")
        script = r"""
            ip link set lo up || exit 97
            out=$(mktemp)
            "$1" 0 > "$out" 2>&1 &
            server=$!
            for _ in $(seq 600); do grep -q "listening on" "$out" && break; sleep 0.1; done
            port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out")
            # The stand-in's output has a file of its own: in the server's, the wait below could
            # find the server's "listening on" before the stand-in listened.
            said=$(mktemp)
            python3 "$3" "$port" > "$said" 2>&1 &
            standin=$!
            for _ in $(seq 600); do grep -q listening "$said" && break; sleep 0.1; done
            for call in "100000 2" "100005 3" "100003 3" "100003 4"; do
                echo "== $call"
                "$2" -n "$port" -t 127.0.0.1 $call 2>&1
            done
            kill $standin $server
            rm -f "$out" "$said"
        """
        standin = os.path.join(harness.SOURCE_DIR, "tests", "standins", "rpcbind.py")
        result = run("unshare", "-n", "sh", "-c", script, "sh", FAKE_SERVER, RPCINFO, standin)
        if result.returncode == 97 or b"unshare failed" in result.stderr:
            self.skipTest(f"no private network namespace here: {result.stderr.decode()}")
        answers = dict(
            (part.split("\n", 1)[0].strip(), part.split("\n", 1)[1])
            for part in result.stdout.decode().split("== ")[1:])
        for call, program in (("100000 2", 100000), ("100005 3", 100005), ("100003 3", 100003)):
            self.assertIn(f"program {program} version {call[-1]} ready and waiting", answers[call])
        self.assertIn("low version = 3, high version = 3", answers["100003 4"])
        self.assertIn("program 100003 version 4 is not available", answers["100003 4"])

    def test_getport_answers_the_port_for_nfs_and_mount_over_tcp(self):
        self.assertEqual(nfs_rpc.getport(self.port, nfs_rpc.NFS, 3), self.port)
        self.assertEqual(nfs_rpc.getport(self.port, nfs_rpc.MOUNT, 3), self.port)
        self.assertEqual(nfs_rpc.getport(self.port, nfs_rpc.NFS, 3, protocol=17), 0)
        self.assertEqual(nfs_rpc.getport(self.port, nfs_rpc.NFS, 4), 0)

    def test_nfs_ls_lists_the_tree_and_many_whole(self):
        self.require("nfs-ls")
        root = run("nfs-ls", url(self.port))
        self.assertEqual(root.returncode, 0, root.stderr)
        self.assertRegex(root.stdout.decode(), r"(?m)^d.* many$")
        many = run("nfs-ls", url(self.port, "/many"))
        self.assertEqual(many.returncode, 0, many.stderr)
        names = sorted(line.split()[-1] for line in many.stdout.decode().splitlines())
        self.assertEqual(names, [f"f{i:04}" for i in range(1500)])

    def test_a_file_copied_in_reads_back_identical(self):
        self.require("nfs-cp", "nfs-cat")
        data = os.urandom(3 * 1024 * 1024)
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "random.bin")
            with open(source, "wb") as out:
                out.write(data)
            # Two slashes: the export "/" and the file in it.
            copied = run("nfs-cp", source, url(self.port, "//random.bin"))
            self.assertEqual(copied.returncode, 0, copied.stderr)
        back = run("nfs-cat", url(self.port, "//random.bin"))
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertTrue(back.stdout == data, "the bytes read back differ from those written")

    def test_the_kernel_mounts_and_lists_the_export(self):
        reason = nfs_rpc.kernel_mount_refusal()
        if reason:
            self.skipTest(reason)
        with tempfile.TemporaryDirectory() as target:
            options = nfs_rpc.kernel_mount_options(self.port)
            mounted = run("mount", "-t", "nfs", "-o", options, "127.0.0.1:/", target)
            if mounted.returncode != 0:
                self.skipTest(f"the kernel refused the mount: {mounted.stderr.decode()}")
            try:
                self.assertIn("many", os.listdir(target))
                self.assertEqual(len(os.listdir(os.path.join(target, "many"))), 1500)
            finally:
                run("umount", "-l", target)

    def test_bad_calls_get_their_rpc_errors_and_the_connection_goes_on(self):
        handle = nfs_rpc.mount_handle(self.port)
        cases = [
            ("RPC version 3", nfs_rpc.call_body(nfs_rpc.NFS, 3, 0, rpcvers=3), False, 0),
            ("unknown program", nfs_rpc.call_body(100099, 1, 0), True, 1),
            ("unknown procedure", nfs_rpc.call_body(nfs_rpc.NFS, 3, 22), True, 3),
            ("truncated arguments", nfs_rpc.call_body(nfs_rpc.NFS, 3, 6, nfs_rpc.xdr_opaque(handle)),
             True, 4),
            ("opaque length past the record",
             nfs_rpc.call_body(nfs_rpc.NFS, 3, 1, struct.pack(">I", 1000) + b"abcd"), True, 4),
        ]
        with nfs_rpc.connect(self.port) as sock:
            for what, body, accepted, stat in cases:
                with self.subTest(what):
                    reply = nfs_rpc.exchange(sock, body)
                    self.assertEqual((reply.accepted, reply.stat), (accepted, stat))
                    self.assert_still_serving(sock)

    def test_what_breaks_the_protocol_closes_only_that_connection(self):
        reply_message = bytearray(nfs_rpc.call_body(nfs_rpc.NFS, 3, 0))
        reply_message[7] = 1
        cases = [
            ("a 401-byte credential",
             nfs_rpc.fragment(nfs_rpc.call_body(nfs_rpc.NFS, 3, 0, credential=b"\0" * 401))),
            ("a fragment of 2 MiB + 1", struct.pack(">I", 0x80000000 | (2 * 1024 * 1024 + 1))),
            ("a REPLY from the client", nfs_rpc.fragment(bytes(reply_message))),
        ]
        with nfs_rpc.connect(self.port) as bystander:
            for what, data in cases:
                with self.subTest(what):
                    with nfs_rpc.connect(self.port) as sock:
                        sock.sendall(data)
                        self.assertTrue(nfs_rpc.closed_without_reply(sock))
                    self.assert_still_serving(bystander)

    def test_a_record_in_several_fragments_is_served(self):
        body = nfs_rpc.call_body(nfs_rpc.NFS, 3, 0, xid=5)
        with nfs_rpc.connect(self.port) as sock:
            for at in range(0, len(body), 7):
                sock.sendall(nfs_rpc.fragment(body[at:at + 7], last=at + 7 >= len(body)))
            reply = nfs_rpc.Reply(nfs_rpc.read_record(sock))
            self.assertEqual((reply.xid, reply.accepted, reply.stat), (5, True, 0))

    def test_a_short_handle_is_bad_and_another_servers_handle_is_stale(self):
        other, other_port = start_fake_server()
        try:
            foreign = nfs_rpc.mount_handle(other_port)
        finally:
            stop(other)
        for handle, status in ((b"12345", 10001), (foreign, 70)):
            reply = nfs_rpc.rpc_call(self.port, nfs_rpc.NFS, 3, 1, nfs_rpc.xdr_opaque(handle))
            self.assertEqual((reply.accepted, reply.stat, reply.word()), (True, 0, status))


if __name__ == "__main__":
    unittest.main()
