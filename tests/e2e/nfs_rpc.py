"""A raw ONC RPC client over TCP for the NFS tests: builds calls byte by byte (so that tests can
also send what no real client would) and reads the replies."""

import os
import re
import shutil
import socket
import struct

PORTMAP = 100000
NFS = 100003
MOUNT = 100005
IPPROTO_TCP = 6


def xdr_opaque(data):
    return struct.pack(">I", len(data)) + data + b"\0" * (-len(data) % 4)


def call_body(program, version, procedure, args=b"", xid=1, rpcvers=2, credential=b"\0" * 20,
              flavor=1):
    """The bytes of one CALL message: an AUTH_SYS credential of `credential` and a null
    verifier."""
    return (struct.pack(">6I", xid, 0, rpcvers, program, version, procedure) +
            struct.pack(">I", flavor) + xdr_opaque(credential) + struct.pack(">2I", 0, 0) + args)


def fragment(body, last=True):
    return struct.pack(">I", len(body) | (0x80000000 if last else 0)) + body


def connect(port, timeout=10.0, source=None):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                    source_address=(source, 0) if source else None)
    sock.settimeout(timeout)
    return sock


def _exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise ConnectionError("closed by the server")
        data += chunk
    return data


def read_record(sock):
    """One reply record, its fragments joined."""
    body = b""
    while True:
        (mark,) = struct.unpack(">I", _exactly(sock, 4))
        body += _exactly(sock, mark & 0x7FFFFFFF)
        if mark & 0x80000000:
            return body


class Reply:
    """A reply read up to its results: `accepted`, `stat` (accept_stat, or reject_stat when
    denied) and the bytes after it in `rest`."""

    def __init__(self, body):
        self.xid, kind, reply_stat = struct.unpack(">3I", body[:12])
        assert kind == 1, "not a REPLY"
        self.accepted = reply_stat == 0
        at = 12
        if self.accepted:
            (length,) = struct.unpack(">I", body[at + 4:at + 8])
            at += 8 + length + (-length % 4)
        (self.stat,) = struct.unpack(">I", body[at:at + 4])
        self.rest = body[at + 4:]

    def word(self, index=0):
        return struct.unpack(">I", self.rest[4 * index:4 * index + 4])[0]


def exchange(sock, body):
    sock.sendall(fragment(body))
    return Reply(read_record(sock))


def rpc_call(port, program, version, procedure, args=b""):
    with connect(port) as sock:
        return exchange(sock, call_body(program, version, procedure, args))


def getport(port, program, version, protocol=IPPROTO_TCP):
    reply = rpc_call(port, PORTMAP, 2, 3, struct.pack(">4I", program, version, protocol, 0))
    assert reply.accepted and reply.stat == 0
    return reply.word()


def mount_handle(port, path=b"/"):
    """The root handle that MNT of `path` gives."""
    reply = rpc_call(port, MOUNT, 3, 1, xdr_opaque(path))
    assert reply.accepted and reply.stat == 0 and reply.word() == 0, "MNT failed"
    (length,) = struct.unpack(">I", reply.rest[4:8])
    return reply.rest[8:8 + length]


def closed_without_reply(sock):
    """True when the server closes the connection before sending anything."""
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


def kernel_mount_refusal():
    """Why this machine cannot mount NFS through the kernel, or None when it can."""
    with open("/proc/filesystems") as filesystems:
        kernel_nfs = re.search(r"\bnfs\b", filesystems.read())
    if os.geteuid() != 0:
        return "mounting needs root"
    if not kernel_nfs:
        return "the kernel has no NFS client (no nfs in /proc/filesystems)"
    if not shutil.which("mount.nfs"):
        return "mount.nfs (nfs-common) is not installed"
    return None


def kernel_mount_options(port):
    return f"vers=3,proto=tcp,port={port},mountport={port},mountproto=tcp,nolock"
