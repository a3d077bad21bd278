"""DynamoDB GetItem, PutItem and a full-key PartiQL SELECT (ExecuteStatement) of 1 KB items under
signed keep-alive load: one table from one run, rows at 1k and 100k stored items, with the
shipped settings and with "observability": {"data_events": false}.

Each row is wrk on 64 connections replaying DURATION seconds of requests from a file of 20,000
requests signed in advance (SigV4 covers the body, so every key needs its own signature): gets
of random stored keys, or puts that replace random stored keys with new 1 KB items, so the table
keeps its size. The table is filled through keep-alive connections before its rows. Printed per
row: req/s, p50 and p99 in ms, non-2xx replies; then per operation and setting the 100k/1k
cost ratio (the 1k rate over the 100k rate), ExecuteStatement's cost over GetItem's, and the
shipped rows against the same with audit delivery to CloudWatch Logs off (rate and p99 ratios). When bench/dynamodb_items_bench has been built
(QUORAVIN_BENCH=ON), its in-process rates give the HTTP/engine cost ratio. Last, the server's
memory: how much its resident set grew from the empty table to each size, per stored item, and
its resident set after the load runs.

    bench/dynamodb_load.sh [duration seconds, default 20]

Environment: DYNAMODB_LOAD_SIZES (comma-separated stored item counts, default 1000,100000).
"""

import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import urllib.parse

import loadkit

import botocore.auth
import botocore.awsrequest
import botocore.credentials

REPLAY = os.path.join(loadkit.HERE, "wrk_replay.lua")
TABLE = "Load"
SIZES = tuple(int(n) for n in os.environ.get("DYNAMODB_LOAD_SIZES", "1000,100000").split(","))
SIGNED = 20_000
ITEM_BYTES = 1024


def signer(server):
    credentials = botocore.credentials.Credentials(server.access_key, server.secret_key)
    return botocore.auth.SigV4Auth(credentials, "dynamodb", loadkit.REGION)


def signed(server, auth, operation, body):
    """(headers, body bytes) of one signed DynamoDB request."""
    data = json.dumps(body, separators=(",", ":")).encode()
    request = botocore.awsrequest.AWSRequest(
        method="POST", url=server.endpoint + "/", data=data,
        headers={"Content-Type": "application/x-amz-json-1.0",
                 "X-Amz-Target": "DynamoDB_20120810." + operation})
    auth.add_auth(request)
    return dict(request.prepare().headers), data


def raw(server, headers, data):
    host = urllib.parse.urlsplit(server.endpoint).netloc
    lines = [f"POST / HTTP/1.1", f"Host: {host}"]
    lines += [f"{name}: {value}" for name, value in headers.items()
              if name.lower() not in ("host", "content-length")]
    lines.append(f"Content-Length: {len(data)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + data


def item(n, fill_byte="x"):
    key = f"k{n:08d}"
    # "pk" and the key take 11 bytes, "v" one: the value fills the item to 1 KB.
    return {"pk": {"S": key}, "v": {"S": fill_byte * (ITEM_BYTES - 12)}}


def put_body(n):
    return {"TableName": TABLE, "Item": item(n)}


def get_body(n):
    return {"TableName": TABLE, "Key": {"pk": {"S": f"k{n:08d}"}}}


def select_body(n):
    return {"Statement": f"SELECT * FROM {TABLE} WHERE pk = ?",
            "Parameters": [{"S": f"k{n:08d}"}]}


BODIES = {"GetItem": get_body, "PutItem": put_body, "ExecuteStatement": select_body}
OPERATIONS = tuple(BODIES)


def fill(server, first, last, connections=16):
    """Puts items first..last-1 through keep-alive connections."""
    auth = signer(server)

    def run(conn, part):
        for n in range(first + part, last, connections):
            headers, data = signed(server, auth, "PutItem", put_body(n))
            conn.request("POST", "/", body=data, headers=headers)
            reply = conn.getresponse()
            body = reply.read()
            if reply.status != 200:
                raise RuntimeError(f"fill: {reply.status} {body[:200]!r}")

    loadkit.on_connections(server, connections, run)


def request_file(server, operation, stored, directory):
    """A replay file of SIGNED requests of `operation` on random stored keys."""
    auth = signer(server)
    rng = random.Random(stored)
    path = os.path.join(directory, f"{operation}-{stored}.req")
    with open(path, "wb") as out:
        for _ in range(SIGNED):
            n = rng.randrange(stored)
            body = BODIES[operation](n)
            entry = raw(server, *signed(server, auth, operation, body))
            out.write(f"{len(entry)}\n".encode() + entry)
    return path


def engine_rates():
    """{(operation, stored): req/s} of the in-process benchmark when it is built."""
    build = os.environ.get("QUORAVIN_BENCH_DIR",
                           os.path.join(loadkit.HERE, "..", "build-bench", "bench"))
    program = os.path.join(build, "dynamodb_items_bench")
    if not os.access(program, os.X_OK):
        return {}
    done = subprocess.run([program, "--benchmark_format=json"], capture_output=True, text=True,
                          timeout=1200)
    if done.returncode != 0:
        return {}
    rates = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        found = re.match(r"(GetItem|PutItem|ExecuteStatement)/(\d+)/.*threads:8", entry["name"])
        if found and "items_per_second" in entry:
            rates[(found.group(1), int(found.group(2)))] = entry["items_per_second"]
    return rates


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("duration", nargs="?", type=int, default=20)
    arguments = parser.parse_args()
    loadkit.require_tools("wrk")
    os.environ["WRK_REPORT_LUA"] = loadkit.WRK_REPORT

    settings = [("shipped", None),
                ("delivery off", {"observability": {"cloudwatch_delivery": False,
                                                    "lifecycle_events": True}}),
                ("data events off", {"observability": {"data_events": False}})]
    rows = []
    rates = {}
    p99s = {}
    memory = []
    with tempfile.TemporaryDirectory(prefix="quoravin-ddb-load-") as directory:
        for label, config in settings:
            server = loadkit.start_server(config=config)
            try:
                client = loadkit.client(server, "dynamodb")
                client.create_table(TableName=TABLE, BillingMode="PAY_PER_REQUEST",
                                    KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}],
                                    AttributeDefinitions=[{"AttributeName": "pk",
                                                           "AttributeType": "S"}])
                client.get_waiter("table_exists").wait(
                    TableName=TABLE, WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})
                stored = 0
                empty_rss = loadkit.rss_mb(server.process.pid)
                for size in SIZES:
                    fill(server, stored, size)
                    stored = size
                    grown = loadkit.rss_mb(server.process.pid) - empty_rss
                    memory.append(f"{label:16} {size:>7,} items: server RSS +{grown:,.1f} MiB "
                                  f"over the empty table, {grown * 2**20 / size:,.0f} bytes "
                                  f"per {ITEM_BYTES}-byte item")
                    for operation in OPERATIONS:
                        path = request_file(server, operation, size, directory)
                        result = loadkit.wrk(server.endpoint + "/", connections=64, threads=4,
                                             duration=arguments.duration, script=REPLAY,
                                             script_args=(path,))
                        rates[(label, operation, size)] = result["rate"]
                        p99s[(label, operation, size)] = result["p99"]
                        rows.append((label, f"{size:,}", operation, f"{result['rate']:,.0f}",
                                     f"{result['p50']:.2f}", f"{result['p99']:.2f}",
                                     str(result["non_2xx"] + result["socket_errors"])))
                memory.append(f"{label:16} after the load runs: server RSS "
                              f"{loadkit.rss_mb(server.process.pid):,.1f} MiB")
                count = client.describe_table(TableName=TABLE)["Table"]["ItemCount"]
                if count != SIZES[-1]:
                    print(f"warning: {label}: ItemCount {count}, expected {SIZES[-1]}",
                          file=sys.stderr)
            finally:
                server.close()

    engine = engine_rates()
    header = ("setting", "stored", "operation", "req/s", "p50 ms", "p99 ms", "errors")
    widths = [max(len(r[i]) for r in (header, *rows)) for i in range(len(header))]
    for row in (header, tuple("-" * w for w in widths), *rows):
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
    print()
    for label, _ in settings:
        for operation in OPERATIONS:
            if len(SIZES) < 2:
                continue
            small = rates[(label, operation, SIZES[0])]
            large = rates[(label, operation, SIZES[1])]
            line = f"{label:16} {operation:16} 100k/1k cost {small / large:.2f}"
            for size in SIZES:
                if (operation, size) in engine:
                    line += (f"  HTTP/engine cost at {size:,}: "
                             f"{engine[(operation, size)] / rates[(label, operation, size)]:.1f}")
            print(line)
        for size in SIZES:
            print(f"{label:16} ExecuteStatement cost over GetItem at {size:,}: "
                  f"{rates[(label, 'GetItem', size)] / rates[(label, 'ExecuteStatement', size)]:.2f}")
    print()
    for operation in OPERATIONS:
        for size in SIZES:
            on, off = ("shipped", operation, size), ("delivery off", operation, size)
            print(f"{operation:16} at {size:,}: shipped / delivery off {rates[on] / rates[off]:.2f} "
                  f"(goal >= 0.8), p99 {p99s[on]:.2f} / {p99s[off]:.2f} ms "
                  f"= {p99s[on] / max(p99s[off], 0.01):.1f}x (goal <= 2)")
    print()
    print("\n".join(memory))
    if not engine:
        print("HTTP/engine: bench/dynamodb_items_bench is not built (QUORAVIN_BENCH=ON)")


if __name__ == "__main__":
    main()
