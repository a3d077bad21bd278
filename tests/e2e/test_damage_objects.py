"""One flipped byte in a file of the S3 object store is either recovered with nothing
acknowledged lost, or it refuses the start naming the file: never a silent loss.

A row writes objects through boto3 (small bodies land in the body log `.bodies/`, big ones in
blob files of their own), stops the server, changes one byte of one kind of file and starts it
again. Either the start is refused (the server and `quoravin --check` exit with status 1, saying
which file to restore) and sets nothing aside, or it serves: the object check sets nothing aside,
every object whose bytes are intact reads back, and the one whose bytes changed fails its reads
with status 500 while its record stays (listed, reported by the check and `--check`). With the
byte put back, every object reads back whole."""

import os
import shutil
import struct
import subprocess
import unittest

import botocore.exceptions

from harness import Server, poll
from test_s3_stored_check import blobs_of

FINISHED = "S3 object check finished"
BUCKET = "damage"
SMALL = {f"small-{n}": f"small body {n} ".encode() * 80 for n in range(6)}
BIG = {f"big-{n}": f"big body {n} ".encode() * 12000 for n in range(2)}
HEADER = 40  # of a body log record


def segments(store):
    return sorted(name for name in os.listdir(os.path.join(store, ".bodies")) if len(name) == 16)


def records(segment):
    """{blob: offset} of the body records of a body log segment, walked header by header."""
    with open(segment, "rb") as handle:
        data = handle.read()
    found, at = {}, 0
    while at + HEADER <= len(data) and data[at:at + 4] == b"QLB1":
        key_length, length = struct.unpack_from("<II", data, at + 8)
        found[data[at + HEADER:at + HEADER + key_length].decode()] = at
        at += HEADER + key_length + length
    return found


def flip(path, offset):
    """Changes one bit of the byte at `offset`; answers the undoing."""
    with open(path, "r+b") as handle:
        handle.seek(offset)
        byte = handle.read(1)[0]
        handle.seek(offset)
        handle.write(bytes([byte ^ 0x04]))
    return lambda: flip(path, offset)


class Found:
    """What a start over the damaged store finds: the object the check reports (its record
    kept), the object whose reads fail with 500, and the text the log names the damage by."""

    def __init__(self, reported=None, failing=None, named=None):
        self.reported, self.failing, self.named = reported, failing, named


# --- the rows: which byte of which file, and what a start then finds ------------------------------
# Each damage answers the undoing and what the start finds.

def log_header(key_index, byte):
    """A byte of the header of one small object's record in the body log."""
    def damage(store, blobs):
        segment = os.path.join(store, ".bodies", segments(store)[-1])
        offset = records(segment)[blobs[f"small-{key_index}"]]
        undo = flip(segment, offset + byte)
        if os.path.exists(segment + ".idx"):
            # The segment's index says where each record is: the body reads as before.
            return undo, Found()
        key = f"small-{key_index}"
        return undo, Found(key, key, f"{segment} at offset {offset}")
    return damage


def log_body(store, blobs):
    segment = os.path.join(store, ".bodies", segments(store)[-1])
    blob = blobs["small-3"]
    offset = records(segment)[blob] + HEADER + len(blob) + 100
    return flip(segment, offset), Found("small-3", "small-3")


def log_index(store, blobs):
    indexes = [name for name in os.listdir(os.path.join(store, ".bodies"))
               if name.endswith(".idx")]
    assert indexes, os.listdir(os.path.join(store, ".bodies"))
    return flip(os.path.join(store, ".bodies", indexes[0]), 5), Found()


def blob_header(store, blobs):
    # Inside the base64 of the sealed length that follows the 8-byte magic. Reads take the
    # length from the record and open the blocks, which are whole: only the check sees it.
    return flip(os.path.join(store, blobs["big-1"]), 30), Found(reported="big-1")


def blob_block(store, blobs):
    # The check looks at lengths and sealed headers, not at every block: the reads find it.
    return flip(os.path.join(store, blobs["big-0"]), 68 + 1000), Found(failing="big-0")


def key_bit(store, blobs):
    return flip(os.path.join(store, ".sse-key"), 17), None


def other_backup_key(store, blobs):
    """The .sse-key of another installation's backup put in place of this one's."""
    other = Server()
    try:
        other.start().stop()
        key = os.path.join(store, ".sse-key")
        kept = key + ".own"
        os.replace(key, kept)
        shutil.copy2(os.path.join(other.data_dir, "s3", ".sse-key"), key)
    finally:
        other.close()
    return lambda: os.replace(kept, key), None


REFUSED = "S3 encryption key does not match the stored objects"

# name, damage, whether the segment is indexed first, the refusal's text (None: it serves)
ROWS = [
    ("body log header: magic of the first record", log_header(0, 0), False, None),
    ("body log header: key length of the first record", log_header(0, 10), False, None),
    ("body log header: kind of a middle record", log_header(2, 4), False, None),
    ("body log header: body length of a middle record", log_header(2, 13), False, None),
    ("body log header: body checksum of a middle record", log_header(2, 33), False, None),
    ("body log header: header checksum of a middle record", log_header(2, 37), False, None),
    ("body log header: magic of the last record", log_header(5, 1), False, None),
    ("body log header: body length of the last record", log_header(5, 12), False, None),
    ("body log header of an indexed segment", log_header(2, 4), True, None),
    ("body log record body", log_body, False, None),
    ("body log index", log_index, True, None),
    ("blob file sealed header", blob_header, False, None),
    ("blob file sealed block", blob_block, False, None),
    (".sse-key bit", key_bit, False, REFUSED),
    (".sse-key of another backup", other_backup_key, False, REFUSED),
]


class ObjectStoreDamageTest(unittest.TestCase):
    def test_one_flipped_byte_is_recovered_or_refuses_the_start(self):
        for name, damage, indexed, refusal in ROWS:
            with self.subTest(name):
                self.row(damage, indexed, refusal)

    def row(self, damage, indexed, refusal):
        server = Server()
        self.addCleanup(server.close)
        server.start()
        s3 = server.client("s3")
        s3.create_bucket(Bucket=BUCKET)
        for key, body in {**SMALL, **BIG}.items():
            s3.put_object(Bucket=BUCKET, Key=key, Body=body)
        store = os.path.join(server.data_dir, "s3")
        if indexed:
            # A start seals the segment the last one wrote, and indexes it in the background.
            server.stop()
            server.start()
            poll(lambda: any(n.endswith(".idx") for n in os.listdir(os.path.join(store, ".bodies"))))
        self.assertEqual(server.stop(), 0)
        blobs = blobs_of(server.data_dir, BUCKET)
        undo, found = damage(store, blobs)

        if refusal:
            said = self.refused(server)
            self.assertIn(refusal, said)
            self.assertIn(".sse-key", said)
            checked = self.check(server)
            self.assertEqual(checked.returncode, 1, checked.stdout + checked.stderr)
            self.assertIn(refusal, checked.stderr)
        else:
            note = ", 1 unreadable" if found.reported else ""
            earlier = len(server.output())
            server.start()
            output = self.checked(server, earlier)
            self.assertRegex(output, rf"{FINISHED}: 8 records, 0 set aside{note}, \d+ ms")
            if found.reported:
                self.assertIn(f"blob {blobs[found.reported]}: ", output)
            if found.named:
                self.assertIn(found.named, output)
            self.served(server, found.failing)
            self.assertEqual(server.stop(), 0)
            checked = self.check(server)
            self.assertEqual(checked.returncode, 1 if found.reported else 0,
                             checked.stdout + checked.stderr)
            self.assertIn(f"S3 check: 8 records, 0 set aside{note}\n", checked.stdout)
        quarantine = os.path.join(store, ".quarantine")
        self.assertFalse(os.path.exists(quarantine) and os.listdir(quarantine),
                         "blobs were set aside")

        # The byte put back: everything acknowledged is there.
        undo()
        earlier = len(server.output())
        server.start()
        self.assertIn(f"{FINISHED}: 8 records, 0 set aside, ", self.checked(server, earlier))
        self.served(server, None)

    def served(self, server, failing):
        """Every object reads back whole but `failing`, which fails with status 500; all stay
        listed."""
        s3 = server.client("s3", retries={"max_attempts": 1})
        listed = [entry["Key"] for entry in s3.list_objects_v2(Bucket=BUCKET)["Contents"]]
        self.assertEqual(listed, sorted({**SMALL, **BIG}))
        for key, body in {**SMALL, **BIG}.items():
            if key != failing:
                self.assertEqual(s3.get_object(Bucket=BUCKET, Key=key)["Body"].read(), body, key)
                continue
            with self.assertRaises(botocore.exceptions.ClientError) as failed:
                s3.get_object(Bucket=BUCKET, Key=key)["Body"].read()
            self.assertEqual(failed.exception.response["ResponseMetadata"]["HTTPStatusCode"], 500,
                             failed.exception.response)

    def checked(self, server, earlier):
        """What the server said from `earlier` on, once its object check finished."""
        poll(lambda: FINISHED in server.output()[earlier:], deadline=60)
        return server.output()[earlier:]

    def refused(self, server):
        done = subprocess.run([server.executable, *server.arguments], env=server.env,
                              cwd=server.root, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        return done.stdout + done.stderr

    def check(self, server):
        return subprocess.run([server.executable, "--check"], env=server.env, cwd=server.root,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60)


if __name__ == "__main__":
    unittest.main()
