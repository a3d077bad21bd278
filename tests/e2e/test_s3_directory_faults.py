"""Appends and renames in a directory bucket survive a SIGKILL: four clients append to their
own objects, or move their own object from key to key, while the server is killed. After the
restart each object holds an acknowledged state whole (every acknowledged append, at most the
one in flight besides, never part of one), and a moved object is at exactly one of its keys.
"""

import unittest

from harness import Server, kill_during_writes
from s3_directory import CONFIGURATION, REGION, SERVER_CONFIG, name

WRITERS = 4  # appends beyond four at once are refused
BUCKET = name("faults")
CHUNK = 4096


def chunk(writer, index):
    return bytes([65 + writer]) * (CHUNK - 8) + f"{index:08d}".encode()


def numbers(label):
    writer, index = label[1:].split("-")
    return int(writer), int(index)


class DirectoryFaultTest(unittest.TestCase):
    def test_appends_survive_a_kill(self):
        def append(s3, label):
            writer, index = numbers(label)
            s3.put_object(Bucket=BUCKET, Key=f"log-{writer}", Body=chunk(writer, index),
                          WriteOffsetBytes=index * CHUNK)
            return index

        with Server(config=SERVER_CONFIG) as server:
            s3 = server.client("s3", region=REGION)
            s3.create_bucket(Bucket=BUCKET, CreateBucketConfiguration=CONFIGURATION)
            acknowledged = kill_during_writes(server, "s3", append, WRITERS, 200, 40)
            s3 = server.client("s3", region=REGION)
            for writer in range(WRITERS):
                done = [i for label, i in acknowledged.items() if numbers(label)[0] == writer]
                if not done:
                    continue
                with self.subTest(writer=writer):
                    body = s3.get_object(Bucket=BUCKET, Key=f"log-{writer}")["Body"].read()
                    self.assertEqual(len(body) % CHUNK, 0)
                    count = len(body) // CHUNK
                    self.assertIn(count, (max(done) + 1, max(done) + 2))
                    self.assertEqual(body, b"".join(chunk(writer, i) for i in range(count)))

    def test_renames_survive_a_kill(self):
        def move(s3, label):
            writer, index = numbers(label)
            s3.rename_object(Bucket=BUCKET, Key=f"r{writer}/{index + 1}",
                             RenameSource=f"r{writer}/{index}")
            return index

        with Server(config=SERVER_CONFIG) as server:
            s3 = server.client("s3", region=REGION)
            s3.create_bucket(Bucket=BUCKET, CreateBucketConfiguration=CONFIGURATION)
            for writer in range(WRITERS):
                s3.put_object(Bucket=BUCKET, Key=f"r{writer}/0", Body=chunk(writer, 0))
            acknowledged = kill_during_writes(server, "s3", move, WRITERS, 400, 80)
            s3 = server.client("s3", region=REGION)
            for writer in range(WRITERS):
                done = [i for label, i in acknowledged.items() if numbers(label)[0] == writer]
                with self.subTest(writer=writer):
                    keys = [o["Key"] for o in s3.list_objects_v2(
                        Bucket=BUCKET, Prefix=f"r{writer}/").get("Contents", [])]
                    self.assertEqual(len(keys), 1, keys)
                    at = int(keys[0].split("/")[1])
                    last = max(done) + 1 if done else 0
                    self.assertIn(at, (last, last + 1))
                    self.assertEqual(s3.get_object(Bucket=BUCKET, Key=keys[0])["Body"].read(),
                                     chunk(writer, 0))


if __name__ == "__main__":
    unittest.main()
