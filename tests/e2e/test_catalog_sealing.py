"""Catalog documents read and written by an independent implementation: the files that the
catalog store writes open with Python's AES-GCM under "master.key", values sealed in Python open
in the store, and a writer killed in the middle of its saves never leaves a broken document."""

import base64
import json
import os
import random
import signal
import stat
import subprocess
import tempfile
import unittest

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ACCOUNT = "123456789012"
TOOL = os.path.join(os.environ["QUORAVIN_BUILD_DIR"], "drivers", "catalog_tool")
PREFIX = "quoravin:v1:"


def tool(*args, stdin=None, check=True):
    result = subprocess.run(
        [TOOL, *args], input=stdin, capture_output=True, text=True, timeout=60
    )
    if check and result.returncode != 0:
        raise AssertionError(f"catalog_tool {args} failed: {result.stderr}")
    return result


def seal(key, plaintext, associated):
    nonce = os.urandom(12)
    return PREFIX + base64.b64encode(nonce + AESGCM(key).encrypt(nonce, plaintext, associated)).decode()


def unseal(key, text, associated):
    assert text.startswith(PREFIX), text
    raw = base64.b64decode(text[len(PREFIX):], validate=True)
    return AESGCM(key).decrypt(raw[:12], raw[12:], associated)


class CatalogSealing(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="quoravin-catalog-")
        self.data = self.temp.name
        self.directory = os.path.join(self.data, "catalogs", ACCOUNT)

    def tearDown(self):
        self.temp.cleanup()

    def path(self, name):
        return os.path.join(self.directory, name)

    def master_key(self):
        mode = stat.S_IMODE(os.stat(self.path("master.key")).st_mode)
        self.assertEqual(mode, 0o600)
        with open(self.path("master.key"), "rb") as handle:
            key = handle.read()
        self.assertEqual(len(key), 32)
        return key

    def read_envelope(self, name):
        with open(self.path(name + ".json"), "rb") as handle:
            raw = handle.read()
        envelope = json.loads(raw)
        # Compact, members in byte order.
        self.assertEqual(raw, json.dumps(envelope, sort_keys=True, separators=(",", ":")).encode())
        return envelope

    def test_python_opens_what_the_store_sealed(self):
        state = {"users": [{"name": "alice", "arn": "arn:aws:iam::123456789012:user/alice"}],
                 "note": "caf\u00e9 \u2603", "count": 3}
        tool("save", self.data, ACCOUNT, "iam", stdin=json.dumps(state))
        envelope = self.read_envelope("iam")
        self.assertEqual(sorted(envelope), ["format", "namespace", "protected"])
        self.assertEqual(envelope["format"], 1)
        self.assertEqual(envelope["namespace"], f"{ACCOUNT}/iam")
        plaintext = unseal(self.master_key(), envelope["protected"], f"{ACCOUNT}/iam".encode())
        self.assertEqual(json.loads(plaintext), state)
        self.assertEqual(plaintext, json.dumps(state, sort_keys=True, separators=(",", ":"),
                                               ensure_ascii=False).encode())
        self.assertEqual(stat.S_IMODE(os.stat(self.path("iam.json")).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.directory).st_mode), 0o700)
        # The namespace is authenticated: another catalog's name does not open it.
        with self.assertRaises(Exception):
            unseal(self.master_key(), envelope["protected"], f"{ACCOUNT}/sqs".encode())

    def test_the_store_opens_what_python_sealed(self):
        tool("load", self.data, ACCOUNT, "sqs")  # creates the key
        key = self.master_key()
        state = {"queues": {"orders": {"visibility": 30}}, "empty": None}
        namespace = f"{ACCOUNT}/sqs"
        payload = json.dumps(state).encode()
        for associated, expected in [(namespace.encode(), None),
                                     (b"210987654321/sqs", "Cannot authenticate encrypted value")]:
            envelope = {"format": 1, "namespace": namespace,
                        "protected": seal(key, payload, associated)}
            with open(self.path("sqs.json"), "w") as handle:
                json.dump(envelope, handle)
            result = tool("load", self.data, ACCOUNT, "sqs", check=False)
            if expected is None:
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(result.stdout), state)
            else:
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stderr.strip(), "InternalFailure: " + expected + ": sqs.json")

    def test_bad_documents_and_keys_are_refused(self):
        tool("save", self.data, ACCOUNT, "iam", stdin='{"a":1}')
        envelope = self.read_envelope("iam")
        raw = bytearray(base64.b64decode(envelope["protected"][len(PREFIX):]))
        raw[20] ^= 0x01
        flipped = dict(envelope, protected=PREFIX + base64.b64encode(bytes(raw)).decode())
        cases = [
            (dict(envelope, format=1.0), "Catalog format or namespace does not match"),
            (dict(envelope, format="1"), "Catalog format or namespace does not match"),
            (dict(envelope, namespace=f"{ACCOUNT}/IAM"), "Catalog format or namespace does not match"),
            (flipped, "Cannot authenticate encrypted value"),
            (dict(envelope, protected="quoravin:v2:" + envelope["protected"][len(PREFIX):]),
             "Unknown protected value format"),
            (dict(envelope, protected=envelope["protected"].rstrip("=")), "Corrupt protected value"),
            ({"format": 1, "namespace": f"{ACCOUNT}/iam", "state": {"a": 1}},
             "Encrypted catalog expected"),
        ]
        for document, message in cases:
            with open(self.path("iam.json"), "w") as handle:
                json.dump(document, handle)
            result = tool("load", self.data, ACCOUNT, "iam", check=False)
            self.assertEqual(result.stderr.strip(), "InternalFailure: " + message + ": iam.json",
                             document)

        os.remove(self.path("master.key"))
        result = tool("load", self.data, ACCOUNT, "iam", check=False)
        self.assertEqual(result.stderr.strip(),
                         "Master key is missing for existing catalogs; restore master.key from backup")
        self.assertFalse(os.path.exists(self.path("master.key")))

    def test_a_killed_writer_leaves_the_old_or_the_new_document(self):
        rng = random.Random(20261216)
        last_seen = -1
        for _ in range(12):
            writer = subprocess.Popen([TOOL, "stream", self.data, ACCOUNT, "events"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            # Killed after a random number of acknowledged saves, while it goes on saving: the
            # kill lands at a point of the writer's work that no clock decides.
            seen = []
            for _ in range(rng.randint(1, 20)):
                line = writer.stdout.readline()
                if not line:
                    break
                seen.append(line)
            writer.send_signal(signal.SIGKILL)
            # Through the same buffered reader: it may already hold lines read ahead.
            out, err = writer.stdout.read(), writer.stderr.read()
            writer.wait(timeout=60)
            writer.stdout.close()
            writer.stderr.close()
            self.assertEqual(writer.returncode, -signal.SIGKILL, err)
            acknowledged = [int(line) for line in "".join(seen + [out]).split()]
            result = tool("load", self.data, ACCOUNT, "events")
            if result.stdout.strip() == "absent":
                self.assertEqual(acknowledged, [])
                self.assertEqual(last_seen, -1)
                continue
            state = json.loads(result.stdout)
            newest = acknowledged[-1] if acknowledged else last_seen
            # Every acknowledged save is on disk; at most the one in flight went further.
            self.assertIn(state["seq"], (newest, newest + 1))
            self.assertGreaterEqual(state["seq"], last_seen)
            self.assertEqual(state["pad"], "p" * ((state["seq"] * 7919) % 300000))
            envelope = self.read_envelope("events")
            plaintext = unseal(self.master_key(), envelope["protected"], f"{ACCOUNT}/events".encode())
            self.assertEqual(json.loads(plaintext), state)
            last_seen = state["seq"]
        self.assertGreater(last_seen, 0, "the writer never completed a save")


if __name__ == "__main__":
    unittest.main()
