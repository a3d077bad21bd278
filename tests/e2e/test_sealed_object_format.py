"""An independent reader and writer of the sealed object format checks the C++ store against it."""
import base64
import os
import struct
import subprocess
import tempfile
import unittest

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

DRIVER = os.path.join(os.environ.get("QUORAVIN_BUILD_DIR", "../../build"), "drivers",
                      "sealed_objects")
MAGIC = b"QVS3ENC1"
PREFIX = "quoravin:v1:"
BLOCK = 65536
HEADER = 68


def sealed_size(n):
    return 12 + 4 * -(-(n + 28) // 3)


SEALED_BLOCK = sealed_size(BLOCK)


def stored_size(length):
    rest = length % BLOCK
    return HEADER + (length // BLOCK) * SEALED_BLOCK + (sealed_size(rest) if rest else 0)


def block_label(key, index, length):
    return f"s3/{key}/block/{index}/{length}".encode()


class SealedFile:
    """Reads one stored file with nothing but the format's description and the key."""

    def __init__(self, path, key, secret):
        self.path, self.key, self.aead = path, key, AESGCM(secret)
        with open(path, "rb") as handle:
            header = handle.read(HEADER)
        assert header[:8] == MAGIC, header[:8]
        self.length = struct.unpack(">Q", self.open(header[8:], f"s3/{key}/length".encode()))[0]
        assert os.path.getsize(path) == stored_size(self.length)
        self.blocks_read = []

    def open(self, sealed, label):
        text = sealed.decode("utf-8")
        assert text.startswith(PREFIX), text[:12]
        raw = base64.b64decode(text[len(PREFIX):], validate=True)
        return self.aead.decrypt(raw[:12], raw[12:], label)

    def block(self, index):
        n = min(self.length - index * BLOCK, BLOCK)
        with open(self.path, "rb") as handle:
            handle.seek(HEADER + index * SEALED_BLOCK)
            sealed = handle.read(sealed_size(n))
        self.blocks_read.append(index)
        plain = self.open(sealed, block_label(self.key, index, self.length))
        assert len(plain) == n
        return plain

    def read(self, start, end):
        if start == end:
            return b""
        out = b"".join(self.block(i) for i in range(start // BLOCK, (end - 1) // BLOCK + 1))
        skip = start - (start // BLOCK) * BLOCK
        return out[skip:skip + end - start]


def seal(aead, plain, label):
    nonce = os.urandom(12)
    return (PREFIX + base64.b64encode(nonce + aead.encrypt(nonce, plain, label)).decode()).encode()


def write_sealed(path, key, secret, body):
    aead = AESGCM(secret)
    parts = [MAGIC, seal(aead, struct.pack(">Q", len(body)), f"s3/{key}/length".encode())]
    for index, offset in enumerate(range(0, len(body), BLOCK)):
        parts.append(seal(aead, body[offset:offset + BLOCK], block_label(key, index, len(body))))
    with open(path, "wb") as handle:
        handle.write(b"".join(parts))


class SealedObjectFormat(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = os.path.join(self.tmp.name, "s3")

    def put(self, key, body):
        source = os.path.join(self.tmp.name, "body")
        with open(source, "wb") as handle:
            handle.write(body)
        result = subprocess.run([DRIVER, "put", self.root, key, source], capture_output=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)

    def get(self, key, start, end):
        result = subprocess.run([DRIVER, "get", self.root, key, str(start), str(end)],
                                capture_output=True, timeout=60)
        return result.returncode, result.stdout, result.stderr.decode()

    def secret(self):
        with open(os.path.join(self.root, ".sse-key"), "rb") as handle:
            secret = handle.read()
        self.assertEqual(len(secret), 32)
        return secret

    def test_objects_written_by_the_store_read_back_independently(self):
        for length in (0, 65536, 65537, 3 * 65536 + 3392):
            with self.subTest(length=length):
                body = os.urandom(length)
                key = f"object-{length}"
                self.put(key, body)
                path = os.path.join(self.root, key)
                self.assertEqual(os.path.getsize(path), stored_size(length))
                sealed = SealedFile(path, key, self.secret())
                self.assertEqual(sealed.length, length)
                self.assertEqual(sealed.read(0, length), body)
                if length:
                    with open(path, "rb") as handle:
                        self.assertNotIn(body[:64], handle.read())
        self.assertEqual(stored_size(0), 68)
        self.assertEqual(stored_size(65536), 68 + 87432)
        self.assertEqual(stored_size(65537), 68 + 87432 + 52)

    def test_a_range_across_a_block_boundary_opens_two_blocks(self):
        body = os.urandom(200000)
        self.put("ranged", body)
        sealed = SealedFile(os.path.join(self.root, "ranged"), "ranged", self.secret())
        self.assertEqual(sealed.read(65535, 65537), body[65535:65537])
        self.assertEqual(sealed.blocks_read, [0, 1])
        self.assertEqual(self.get("ranged", 65535, 65537)[:2], (0, body[65535:65537]))
        self.assertEqual(self.get("ranged", 131000, 200000)[:2], (0, body[131000:]))

    def test_objects_written_independently_read_back_through_the_store(self):
        self.put("seed", b"creates the root and its key")
        body = os.urandom(150001)
        write_sealed(os.path.join(self.root, "foreign"), "foreign", self.secret(), body)
        self.assertEqual(self.get("foreign", 0, len(body))[:2], (0, body))
        self.assertEqual(self.get("foreign", 65530, 131080)[:2], (0, body[65530:131080]))

    def test_a_file_sealed_for_another_key_does_not_open(self):
        self.put("first", b"payload")
        with open(os.path.join(self.root, "first"), "rb") as handle:
            data = handle.read()
        with open(os.path.join(self.root, "second"), "wb") as handle:
            handle.write(data)
        code, _, err = self.get("second", 0, 7)
        self.assertEqual(code, 1)
        self.assertEqual(err.strip(), "InternalFailure: Cannot authenticate encrypted value")


if __name__ == "__main__":
    unittest.main()
