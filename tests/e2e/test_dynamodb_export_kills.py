"""A server killed (SIGKILL) while an export of a large table is being written leaves, after its
restart, only whole objects under the export's folder (each data file inflates to whole lines,
each manifest parses and matches its MD5 companion) and no staging file."""

import base64
import concurrent.futures
import gzip
import hashlib
import json
import os
import shutil
import tempfile
import time
import unittest

from harness import ACCOUNT_ID, Server
from stream_support import staging_files

ITEMS = 50000
WRITERS = 4
EAST = "us-east-1"


class ExportKillTest(unittest.TestCase):

    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="quoravin-export-kills-")
        self.data_dir = os.path.join(self.temp, "data")
        self.server = Server(config={"data_dir": self.data_dir})
        self.server.start()
        self.addCleanup(shutil.rmtree, self.temp, True)
        self.addCleanup(self.server.close)

    def fill(self, ddb):
        filler = "x" * 1000

        def write(start):
            client = self.server.client("dynamodb", region=EAST)
            for first in range(start, ITEMS, 25 * WRITERS):
                requests = [{"PutRequest": {"Item": {"pk": {"S": f"item-{n:06}"},
                                                     "v": {"S": filler}}}}
                            for n in range(first, min(first + 25, ITEMS))]
                while requests:
                    left = client.batch_write_item(RequestItems={"big": requests})
                    requests = left["UnprocessedItems"].get("big", [])

        with concurrent.futures.ThreadPoolExecutor(WRITERS) as pool:
            list(pool.map(write, range(0, 25 * WRITERS, 25)))
        self.assertEqual(ddb.describe_table(TableName="big")["Table"]["ItemCount"] or ITEMS, ITEMS)

    def test_objects_of_a_killed_export_read_back_whole(self):
        ddb = self.server.client("dynamodb", region=EAST)
        s3 = self.server.client("s3", region=EAST)
        s3.create_bucket(Bucket="exp")
        ddb.create_table(TableName="big", BillingMode="PAY_PER_REQUEST",
                         AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"}],
                         KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}])
        ddb.get_waiter("table_exists").wait(TableName="big",
                                            WaiterConfig={"Delay": 1, "MaxAttempts": 60})
        ddb.update_continuous_backups(
            TableName="big", PointInTimeRecoverySpecification={"PointInTimeRecoveryEnabled": True})
        self.fill(ddb)
        arn = f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/big"
        started = ddb.export_table_to_point_in_time(TableArn=arn, S3Bucket="exp",
                                                    S3Prefix="k")["ExportDescription"]
        self.assertEqual(started["ExportStatus"], "IN_PROGRESS")
        folder = "k/AWSDynamoDB/" + started["ExportArn"].rsplit("/", 1)[1] + "/"
        # Killed once the job has begun writing (its start marker is there), before it settles.
        deadline = time.monotonic() + 20
        while not s3.list_objects_v2(Bucket="exp", Prefix=folder).get("KeyCount"):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        self.server.process.kill()
        self.server.process.wait()

        self.server.start()
        s3 = self.server.client("s3", region=EAST)
        keys = [o["Key"] for o in s3.list_objects_v2(Bucket="exp", Prefix=folder)
                .get("Contents", [])]
        bodies = {key: s3.get_object(Bucket="exp", Key=key)["Body"].read() for key in keys}
        for key, body in bodies.items():
            head = s3.head_object(Bucket="exp", Key=key)
            self.assertEqual(head["ContentLength"], len(body), key)
            if key.endswith(".json.gz"):
                lines = gzip.decompress(body).decode().split("\n")
                self.assertEqual(lines[-1], "", key)
                self.assertEqual(len(lines) - 1, ITEMS, key)
                for line in lines[:-1]:
                    json.loads(line)
            elif key.endswith(".md5"):
                named = key[:-len(".md5")] + ".json"
                self.assertIn(named, bodies, key)
                self.assertEqual(body.decode(),
                                 base64.b64encode(hashlib.md5(bodies[named]).digest()).decode())
            elif key.endswith("manifest-summary.json"):
                self.assertEqual(json.loads(body)["itemCount"], ITEMS)
        deadline = time.monotonic() + 10
        while staging_files(self.data_dir) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(staging_files(self.data_dir), [])


if __name__ == "__main__":
    unittest.main()
