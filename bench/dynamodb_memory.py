"""DynamoDB memory per stored item: one table filled with 100,000 items of 1 KB through
BatchWriteItem (25 items a call, on keep-alive connections), and the server's resident set
before and after. Prints the growth per item and its ratio to the item's size (the target is at
most 3x) after the fill, after a few seconds of rest, and after every item has been written
once more (what replaced items leave behind).

    bench/dynamodb_memory.sh [items, default 100000]
"""

import argparse
import json
import time

import dynamodb_load
import loadkit

TABLE = "Memory"
ITEM_BYTES = dynamodb_load.ITEM_BYTES
BATCH = 25


def fill(server, count, fill_byte, connections=8):
    """Writes items 0..count-1 in batches through keep-alive connections."""
    auth = dynamodb_load.signer(server)
    batches = [range(first, min(first + BATCH, count)) for first in range(0, count, BATCH)]

    def run(conn, part):
        for batch in batches[part::connections]:
            puts = [{"PutRequest": {"Item": dynamodb_load.item(n, fill_byte)}} for n in batch]
            body = {"RequestItems": {TABLE: puts}}
            headers, data = dynamodb_load.signed(server, auth, "BatchWriteItem", body)
            conn.request("POST", "/", body=data, headers=headers)
            reply = conn.getresponse()
            answer = reply.read()
            if reply.status != 200 or json.loads(answer).get("UnprocessedItems"):
                raise RuntimeError(f"fill: {reply.status} {answer[:200]!r}")

    loadkit.on_connections(server, connections, run)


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
        fill(server, count, "x")
        seconds = time.monotonic() - fill_started
        loaded = loadkit.rss_mb(server.process.pid)
        time.sleep(5)
        rested = loadkit.rss_mb(server.process.pid)
        fill(server, count, "y")
        rewritten = loadkit.rss_mb(server.process.pid)
        stored = client.describe_table(TableName=TABLE)["Table"]["ItemCount"]
    finally:
        server.close()

    if stored != count:
        print(f"warning: ItemCount {stored}, expected {count}")
    for label, rss in (("after the fill", loaded), ("after 5 s of rest", rested),
                       ("after writing every item again", rewritten)):
        per_item = (rss - empty) * 2**20 / count
        print(f"{count:,} items of {ITEM_BYTES} bytes, {label}: server RSS {rss:,.1f} MiB, "
              f"+{rss - empty:,.1f} MiB over the empty table: {per_item:,.0f} bytes per item, "
              f"{per_item / ITEM_BYTES:.2f}x the item's size "
              f"({'within' if per_item <= 3 * ITEM_BYTES else 'over'} 3x)")
    print(f"fill through BatchWriteItem: {seconds:.1f} s, {count / seconds:,.0f} items/s")


if __name__ == "__main__":
    main()
