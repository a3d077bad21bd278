"""DynamoDB memory per stored item: one table filled with 100,000 items of 1 KB through
BatchWriteItem (25 items a call, on keep-alive connections), and the server's resident set
before and after. Prints the growth per item and its ratio to the item's size (the target is at
most 3x), and the growth per item again after a few seconds of rest, when the allocator has
settled.

    bench/dynamodb_memory.sh [items, default 100000]
"""

import argparse
import concurrent.futures
import http.client
import json
import time
import urllib.parse

import loadkit

import botocore.auth
import botocore.awsrequest
import botocore.credentials

TABLE = "Memory"
ITEM_BYTES = 1024
BATCH = 25


def item(n):
    key = f"k{n:08d}"
    # "pk" and the key take 11 bytes, "v" one: the value fills the item to 1 KB.
    return {"pk": {"S": key}, "v": {"S": "x" * (ITEM_BYTES - 12)}}


def fill(server, count, connections=8):
    """Writes items 0..count-1 in batches through keep-alive connections."""
    credentials = botocore.credentials.Credentials(server.access_key, server.secret_key)
    auth = botocore.auth.SigV4Auth(credentials, "dynamodb", loadkit.REGION)
    netloc = urllib.parse.urlsplit(server.endpoint).netloc
    batches = [range(first, min(first + BATCH, count)) for first in range(0, count, BATCH)]

    def run(part):
        conn = http.client.HTTPConnection(netloc, timeout=60)
        try:
            for batch in batches[part::connections]:
                body = {"RequestItems": {TABLE: [{"PutRequest": {"Item": item(n)}}
                                                 for n in batch]}}
                data = json.dumps(body, separators=(",", ":")).encode()
                request = botocore.awsrequest.AWSRequest(
                    method="POST", url=server.endpoint + "/", data=data,
                    headers={"Content-Type": "application/x-amz-json-1.0",
                             "X-Amz-Target": "DynamoDB_20120810.BatchWriteItem"})
                auth.add_auth(request)
                conn.request("POST", "/", body=data, headers=dict(request.prepare().headers))
                reply = conn.getresponse()
                answer = reply.read()
                if reply.status != 200 or json.loads(answer).get("UnprocessedItems"):
                    raise RuntimeError(f"fill: {reply.status} {answer[:200]!r}")
        finally:
            conn.close()

    with concurrent.futures.ThreadPoolExecutor(connections) as pool:
        for done in [pool.submit(run, part) for part in range(connections)]:
            done.result(timeout=1800)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("items", nargs="?", type=int, default=100_000)
    count = parser.parse_args().items

    server = loadkit.start_server()
    try:
        client = loadkit.client(server, "dynamodb")
        client.create_table(TableName=TABLE, BillingMode="PAY_PER_REQUEST",
                            KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}],
                            AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"}])
        client.get_waiter("table_exists").wait(
            TableName=TABLE, WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})
        fill_started = time.monotonic()
        empty = loadkit.rss_mb(server.process.pid)
        fill(server, count)
        seconds = time.monotonic() - fill_started
        loaded = loadkit.rss_mb(server.process.pid)
        time.sleep(5)
        rested = loadkit.rss_mb(server.process.pid)
        stored = client.describe_table(TableName=TABLE)["Table"]["ItemCount"]
    finally:
        server.close()

    if stored != count:
        print(f"warning: ItemCount {stored}, expected {count}")
    for label, rss in (("after the fill", loaded), ("after 5 s of rest", rested)):
        per_item = (rss - empty) * 2**20 / count
        print(f"{count:,} items of {ITEM_BYTES} bytes, {label}: server RSS {rss:,.1f} MiB, "
              f"+{rss - empty:,.1f} MiB over the empty table: {per_item:,.0f} bytes per item, "
              f"{per_item / ITEM_BYTES:.2f}x the item's size")
    print(f"fill through BatchWriteItem: {seconds:.1f} s, {count / seconds:,.0f} items/s")


if __name__ == "__main__":
    main()
