"""Helpers of the streaming transfer tests: big files made fast, presigned raw requests and the
server's peak memory."""

import os
import urllib.parse

MIB = 1 << 20


def make_file(path, size, seed=b"quoravin"):
    """A file of `size` bytes repeating one pseudo-random MiB (written quickly, not all zero)."""
    block = bytearray()
    counter = 0
    while len(block) < MIB:
        block += (seed + counter.to_bytes(8, "big")) * 64
        counter += 1
    block = bytes(block[:MIB])
    with open(path, "wb") as out:
        left = size
        while left > 0:
            out.write(block[:min(left, MIB)])
            left -= MIB
    return path


def peak_memory_kib(pid):
    """VmHWM of the process: the most resident memory it has had, in KiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM in /proc status")


def reset_peak(pid):
    """Starts the process's peak memory (VmHWM) again from what it holds now."""
    with open(f"/proc/{pid}/clear_refs", "w") as refs:
        refs.write("5")


def presigned_target(s3, operation, bucket, key):
    """The path and query of a presigned URL for `operation` on bucket/key."""
    url = s3.generate_presigned_url(operation, Params={"Bucket": bucket, "Key": key},
                                    ExpiresIn=3600)
    parts = urllib.parse.urlsplit(url)
    return parts.path + "?" + parts.query


def raw_head(method, target, port, headers):
    lines = [f"{method} {target} HTTP/1.1", f"Host: 127.0.0.1:{port}"]
    lines += [f"{name}: {value}" for name, value in headers.items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_status(sock):
    """The status line of the next reply (or interim reply) on `sock`, and what followed it."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.split(b"\r\n", 1)[0].decode(), head.decode(errors="replace"), rest


def staging_files(root):
    """Staging files left anywhere under `root`."""
    found = []
    for directory, _, names in os.walk(root):
        found += [os.path.join(directory, name) for name in names
                  if name.startswith(".") and name.endswith(".tmp")]
    return found


def unnamed_files(root, pid):
    """The files without a name (made with O_TMPFILE, which /proc shows as deleted) that process
    `pid` holds open under `root`: blobs being written where the file system makes them."""
    found = []
    fds = f"/proc/{pid}/fd"
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
        except OSError:
            continue
        if target.startswith(root + os.sep) and target.endswith(" (deleted)"):
            found.append(target)
    return found
