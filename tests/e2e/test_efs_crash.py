"""EFS across a SIGKILL: while eight threads create file systems and access points, every
acknowledged one exists after the restart with its backing directory; killed while file systems
are being deleted, the server starts again and no file system is left without its directory."""
import os
import threading
import unittest

import botocore.exceptions

from efs_rest import backing, efs_server
from harness import kill_during_writes, poll


class EfsCrashTest(unittest.TestCase):
    def setUp(self):
        self.server = efs_server()
        self.addCleanup(self.server.close)
        self.server.start()

    def test_acknowledged_creations_survive_a_kill(self):
        def write(client, name):
            fs = client.create_file_system(CreationToken=name)["FileSystemId"]
            point = client.create_access_point(FileSystemId=fs, ClientToken=name)
            return fs, point["AccessPointId"]

        acknowledged = kill_during_writes(self.server, "efs", write, writers=8, per_writer=40,
                                          kill_after=60)
        efs = self.server.client("efs")
        tokens = {f["CreationToken"]: f["FileSystemId"]
                  for f in efs.describe_file_systems()["FileSystems"]}
        points = {p["AccessPointId"] for page in efs.get_paginator("describe_access_points")
                  .paginate() for p in page["AccessPoints"]}
        for name, (fs, point) in acknowledged.items():
            self.assertEqual(tokens.get(name), fs, name)
            self.assertIn(point, points, name)
        for fs in tokens.values():
            self.assertTrue(os.path.isdir(backing(self.server, fs)), fs)

    def test_a_kill_during_deletions_leaves_a_server_that_starts(self):
        efs = self.server.client("efs")
        made = [efs.create_file_system(CreationToken=f"d{n}")["FileSystemId"] for n in range(60)]
        for fs in made:
            with open(os.path.join(backing(self.server, fs), "data"), "wb") as out:
                out.write(os.urandom(4096))
        deleted, lock = [], threading.Lock()
        started = threading.Event()

        def deleter(ids):
            client = self.server.client("efs", connect_timeout=2, read_timeout=30)
            for fs in ids:
                try:
                    client.delete_file_system(FileSystemId=fs)
                except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError):
                    return
                with lock:
                    deleted.append(fs)
                started.set()

        threads = [threading.Thread(target=deleter, args=(made[n::4],)) for n in range(4)]
        for thread in threads:
            thread.start()
        self.assertTrue(started.wait(60))
        self.server.process.kill()
        self.server.process.wait()
        for thread in threads:
            thread.join(timeout=120)
        self.server.start()
        left = {f["FileSystemId"] for f in
                self.server.client("efs").describe_file_systems()["FileSystems"]}
        self.assertTrue(left.isdisjoint(deleted))
        self.assertLess(len(left), len(made))
        for fs in left:
            self.assertTrue(os.path.isdir(backing(self.server, fs)), fs)
        root = os.path.join(self.server.data_dir, "efs")
        # Tombstones a kill left are removed once the catalog is loaded.
        poll(lambda: not [n for n in os.listdir(root) if n.startswith(".deleted-")])


if __name__ == "__main__":
    unittest.main()
