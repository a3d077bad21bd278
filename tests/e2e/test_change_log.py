"""A logged catalog killed at any moment keeps every change it acknowledged: a writer commits from
16 threads, prints each change once it is durable, and is killed with SIGKILL at random points,
some of them while a checkpoint writes the document; each reopening replays the log onto the
document and must hold every printed change, and the document must open on its own."""

import base64
import json
import os
import random
import signal
import subprocess
import tempfile
import unittest

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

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


if __name__ == "__main__":
    unittest.main()
