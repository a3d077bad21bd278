"""Region partitions and the foundation they stand on: the keys the first start creates and the
next start reads back, and the source-address blocks checked at start."""

import json
import os
import subprocess
import unittest

from harness import ACCOUNT_ID, Server


def history_key(server):
    path = os.path.join(server.data_dir, "observability", ACCOUNT_ID, "history-token-key.json")
    with open(path) as document:
        return json.load(document)


def master_key(server):
    with open(os.path.join(server.data_dir, "catalogs", ACCOUNT_ID, "master.key"), "rb") as key:
        return key.read()


class FoundationKeys(unittest.TestCase):
    def test_first_start_creates_the_keys_and_the_next_reads_them_back(self):
        with Server() as server:
            created = history_key(server)
            self.assertEqual(created["namespace"], ACCOUNT_ID + "/history-token-key")
            numbers = created["state"]
            self.assertEqual(len(numbers), 32)
            self.assertTrue(all(isinstance(n, int) and 0 <= n <= 255 for n in numbers))
            sealed_with = master_key(server)
            self.assertEqual(len(sealed_with), 32)
            self.assertEqual(server.stop(), 0)
            server.process.stdout.close()

            server.start()
            self.assertEqual(history_key(server), created)
            self.assertEqual(master_key(server), sealed_with)


class SourceBlocks(unittest.TestCase):
    def refusal(self, sources):
        server = Server(config={"partitions": {"sources": sources}})
        try:
            done = subprocess.run([server.executable], env=server.env, cwd=server.root,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=60)
        finally:
            server.close()
        self.assertNotEqual(done.returncode, 0)
        return done.stderr.strip()

    def test_bad_blocks_stop_the_start(self):
        cases = [
            ({"300.0.0.0/8": "us-east-1"},
             "quoravin: InvalidSourceCidr: Invalid source CIDR '300.0.0.0/8'"),
            ({"10.0.0.0/8": "us-east-1", "10.1.0.0/16": "us-west-2"},
             "quoravin: OverlappingSourceCidrs: Source CIDRs '10.0.0.0/8' and '10.1.0.0/16' "
             "overlap"),
            ({"10.0.0.0/8": "mars-1"},
             "quoravin: InvalidRegion: The region 'mars-1' is not enabled on this installation"),
        ]
        for sources, message in cases:
            with self.subTest(message=message):
                self.assertEqual(self.refusal(sources), message)


if __name__ == "__main__":
    unittest.main()
