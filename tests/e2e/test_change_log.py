"""A logged catalog killed at any moment keeps every change it acknowledged: a writer commits from
16 threads, prints each change once it is durable, and is killed with SIGKILL at random points,
some of them while a checkpoint writes the document; each reopening replays the log onto the
document and must hold every printed change, and the document must open on its own.

A damaged log is not a torn one: a flipped byte in the middle of the SQS log refuses the server's
start, naming the file and the offset of the damaged block, and changes no file, so that once
the byte is put back every message is there; a tail torn as a crash tears it (an unfinished last
block, zeros after it) starts with every whole block."""

import base64
import json
import os
import random
import signal
import struct
import subprocess
import tempfile
import time
import unittest

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from harness import ACCOUNT_ID, Server, start_on_free_port

ACCOUNT = "123456789012"
NAME = "queues"
TOOL = os.path.join(os.environ["QUORAVIN_BUILD_DIR"], "drivers", "change_log_tool")
PREFIX = "quoravin:v1:"


def load(data):
    result = subprocess.run([TOOL, "load", data, ACCOUNT, NAME], capture_output=True, text=True,
                            timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"load failed: {result.stderr}")
    return json.loads(result.stdout)


def counter(value):
    return int(value.split(" ", 1)[0])


class ChangeLogKills(unittest.TestCase):
    def test_every_acknowledged_change_survives_twenty_kills(self):
        rng = random.Random(20261217)
        with tempfile.TemporaryDirectory(prefix="quoravin-change-log-") as data:
            directory = os.path.join(data, "catalogs", ACCOUNT)
            acknowledged = {}
            kills_in_checkpoint = 0
            for round_number in range(20):
                writer = subprocess.Popen(
                    [TOOL, "commit", data, ACCOUNT, NAME, str(round_number)],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                # Odd rounds are killed right after a checkpoint began writing the document;
                # even rounds after a random number of acknowledged changes.
                in_checkpoint = round_number % 2 == 1
                wanted = rng.randint(1, 400)
                seen = []
                while True:
                    line = writer.stdout.readline()
                    if not line:
                        break
                    seen.append(line)
                    if in_checkpoint and line.strip() == "checkpoint":
                        kills_in_checkpoint += 1
                        break
                    if not in_checkpoint and len(seen) >= wanted:
                        break
                writer.send_signal(signal.SIGKILL)
                # Through the same buffered reader: it may already hold lines read ahead.
                out, err = writer.stdout.read(), writer.stderr.read()
                writer.wait(timeout=60)
                writer.stdout.close()
                writer.stderr.close()
                self.assertEqual(writer.returncode, -signal.SIGKILL, err)
                for line in "".join(seen + [out]).splitlines():
                    if line == "checkpoint":
                        continue
                    key, n = line.split()
                    acknowledged[key] = max(acknowledged.get(key, 0), int(n))

                state = load(data)
                for key, n in acknowledged.items():
                    self.assertIn(key, state, f"round {round_number}")
                    self.assertGreaterEqual(counter(state[key]), n, f"round {round_number} {key}")
                for key, value in state.items():
                    n = counter(value)
                    self.assertEqual(value, f"{n} " + "p" * ((n * 7919 + int(key.split('/')[1])) % 2000))
                self.check_document(directory)
            self.assertGreater(len(acknowledged), 0)
            self.assertGreater(kills_in_checkpoint, 5)

    def check_document(self, directory):
        """The checkpoint, when there is one, opens under the master key on its own."""
        path = os.path.join(directory, NAME + ".json")
        if not os.path.exists(path):
            return
        with open(os.path.join(directory, "master.key"), "rb") as handle:
            key = handle.read()
        with open(path, "rb") as handle:
            envelope = json.loads(handle.read())
        self.assertEqual(envelope["namespace"], f"{ACCOUNT}/{NAME}")
        sealed = envelope["protected"]
        self.assertTrue(sealed.startswith(PREFIX))
        raw = base64.b64decode(sealed[len(PREFIX):], validate=True)
        document = json.loads(AESGCM(key).decrypt(raw[:12], raw[12:], f"{ACCOUNT}/{NAME}".encode()))
        self.assertIsInstance(document, dict)


def block_offsets(data):
    """Where each block of a log segment starts: a block is its payload length (u32,
    little-endian), a checksum (u32) and the payload."""
    offsets, at = [], 0
    while at + 8 <= len(data):
        offsets.append(at)
        at += 8 + struct.unpack_from("<I", data, at)[0]
    return offsets


class DamagedSqsLog(unittest.TestCase):
    MESSAGES = 100

    def setUp(self):
        self.server = start_on_free_port(lambda port: Server(port=port))
        self.addCleanup(self.server.close)
        self.catalogs = os.path.join(self.server.data_dir, "catalogs", ACCOUNT_ID)
        sqs = self.server.client("sqs")
        self.url = sqs.create_queue(QueueName="damaged")["QueueUrl"]
        # The queue's creation is checkpointed about a second later; the messages sent after
        # that go to a segment of their own.
        document = os.path.join(self.catalogs, "sqs.json")
        deadline = time.monotonic() + 30
        while not os.path.exists(document):
            self.assertLess(time.monotonic(), deadline, "the queue was never checkpointed")
            time.sleep(0.05)
        self.bodies = [f"message {n:03} " + "x" * n for n in range(self.MESSAGES)]
        for body in self.bodies:
            sqs.send_message(QueueUrl=self.url, MessageBody=body)
        self.server.process.kill()
        self.server.process.wait()
        segments = [name for name in os.listdir(self.catalogs) if name.startswith("sqs.log.")]
        self.segment = max(segments, key=lambda name: int(name.rsplit(".", 1)[1]))
        self.path = os.path.join(self.catalogs, self.segment)
        with open(self.path, "rb") as handle:
            self.original = handle.read()
        self.blocks = block_offsets(self.original)
        self.assertEqual(len(self.blocks), 1 + self.MESSAGES)  # the header, one block a message

    def write_segment(self, data):
        with open(self.path, "wb") as handle:
            handle.write(data)

    def sqs_files(self):
        files = {}
        for name in sorted(os.listdir(self.catalogs)):
            if name.startswith("sqs."):
                with open(os.path.join(self.catalogs, name), "rb") as handle:
                    files[name] = handle.read()
        return files

    def received(self):
        sqs = self.server.client("sqs")
        bodies = []
        for _ in range(self.MESSAGES):
            got = sqs.receive_message(QueueUrl=self.url, MaxNumberOfMessages=10,
                                      VisibilityTimeout=600).get("Messages", [])
            if not got:
                break
            bodies.extend(message["Body"] for message in got)
        return sorted(bodies)

    def test_a_flipped_byte_in_the_middle_refuses_the_start_and_changes_nothing(self):
        middle = len(self.original) // 2
        damaged = bytearray(self.original)
        damaged[middle] ^= 0x20
        self.write_segment(damaged)
        block = max(offset for offset in self.blocks if offset <= middle)
        self.assertGreater(block, self.blocks[1])
        before = self.sqs_files()

        # The log is read once the server answers; its damage then stops the server, with the
        # status and message of a refused start, whether or not the health route answered first.
        try:
            self.server.start()
        except AssertionError:
            pass
        self.assertEqual(self.server.process.wait(timeout=60), 1)
        self.assertIn(f"Catalog log is corrupt: {self.segment} at offset {block}",
                      self.server.output())
        self.assertEqual(self.sqs_files(), before)

        # Nothing was lost: with the byte put back, every message is there.
        self.write_segment(self.original)
        self.server.start()
        self.assertEqual(self.received(), sorted(self.bodies))

    def test_a_torn_tail_starts_with_every_whole_block(self):
        last = self.blocks[-1]
        self.write_segment(self.original[:last + 20] + bytes(4096))
        self.server.start()
        self.assertEqual(self.received(), sorted(self.bodies[:-1]))


if __name__ == "__main__":
    unittest.main()
