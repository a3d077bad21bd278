"""DynamoDB global tables under signed keep-alive load, one table from one run on one server with
the shipped settings, all writes in us-east-1:

- replication lag: 1000 PutItem calls one after another on a three-region global table, each
  followed by consistent GetItem calls in eu-west-1 and us-west-2 until both hold the key; p50 and
  p99 of the lag to each target beside the PutItem latency (C++ generator
  bench/dynamodb_global_load);
- PutItem of 1 KB items over a fixed key range on a table without a stream, on one with a
  NEW_AND_OLD_IMAGES stream (what a global table needs) and on three-region global tables of 1k
  and of 100k items, side by side (C++ generator bench/dynamodb_streams_load).

Build with -DQUORAVIN_BENCH=ON.

    bench/dynamodb_global_load.sh [seconds per row, default 10] [connections, default 32]
"""

import os
import subprocess
import sys
import time

import loadkit

EAST, TARGETS = "us-east-1", ("eu-west-1", "us-west-2")
WRITES = 1000


def program(name):
    build = os.environ.get("QUORAVIN_BUILD_DIR", "build")
    path = os.path.join(build, "bench", name)
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is not built: configure {build} with -DQUORAVIN_BENCH=ON")
    return path


def load(server, name, *arguments):
    done = subprocess.run([program(name), server.endpoint, server.access_key, server.secret_key,
                           *map(str, arguments)], capture_output=True, text=True, timeout=3600)
    if done.returncode != 0:
        sys.exit(f"{name} {arguments[0]} failed: {done.stdout}{done.stderr}")
    return done.stdout


def rate(output):
    return float(output.split("RESULT ", 1)[1].split()[0])


def until(check, what, deadline=300):
    end = time.monotonic() + deadline
    while not check():
        if time.monotonic() > end:
            sys.exit(f"timed out: {what}")
        time.sleep(0.2)


def create(server, name, stream=True, replicas=()):
    dynamodb = loadkit.client(server, "dynamodb")
    settings = {}
    if stream:
        settings["StreamSpecification"] = {"StreamEnabled": True,
                                           "StreamViewType": "NEW_AND_OLD_IMAGES"}
    dynamodb.create_table(
        TableName=name, BillingMode="PAY_PER_REQUEST",
        AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"}],
        KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}], **settings)
    dynamodb.get_waiter("table_exists").wait(TableName=name,
                                             WaiterConfig={"Delay": 1, "MaxAttempts": 60})
    if not replicas:
        return
    dynamodb.update_table(TableName=name, ReplicaUpdates=[
        {"Create": {"RegionName": region}} for region in replicas])

    def settled():
        table = dynamodb.describe_table(TableName=name)["Table"]
        return table["TableStatus"] == "ACTIVE" and all(
            r["ReplicaStatus"] == "ACTIVE" for r in table.get("Replicas", []))
    until(settled, f"{name} and its replicas ACTIVE")


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    server = loadkit.start_server()
    rows = []
    try:
        create(server, "lagged", replicas=TARGETS)
        lag = load(server, "dynamodb_global_load", "lag", "lagged", WRITES, *TARGETS)
        print(lag, file=sys.stderr, flush=True)
        lags = {}
        for line in lag.splitlines():
            if line.startswith("RESULT "):
                region, p50, p99, _, put50 = line.split()[1:]
                lags[region] = (float(p50), float(p99), float(put50))

        tables = (("plain", False, (), 1_000), ("streamed", True, (), 1_000),
                  ("global-1k", True, TARGETS, 1_000), ("global-100k", True, TARGETS, 100_000))
        for name, stream, replicas, count in tables:
            create(server, name, stream, replicas)
            load(server, "dynamodb_streams_load", "fill", name, connections, count, 1024)
        puts = {}
        # Alternating rows, so that a change of the machine's load meets all alike.
        for _ in range(2):
            for name, _, _, count in tables:
                output = load(server, "dynamodb_streams_load", "put", name, connections, seconds,
                              count)
                puts.setdefault(name, []).append(rate(output))
                print(f"PutItem on {name}: {rate(output):.0f} puts/s\n{output}",
                      file=sys.stderr, flush=True)
        for name, _, _, _ in tables:
            rows.append((f"PutItem, {name}", max(puts[name]), "puts/s"))
    finally:
        server.close()
    print(f"{'row':34} {'rate':>12}")
    for label, value, unit in rows:
        print(f"{label:34} {value:>12.0f} {unit}")
    best = {name: max(values) for name, values in puts.items()}
    print(f"PutItem cost, global over streamed (both 1k): {best['streamed'] / best['global-1k']:.2f}x")
    print(f"PutItem cost, global over plain (both 1k): {best['plain'] / best['global-1k']:.2f}x")
    print(f"PutItem cost, global at 100k over 1k: {best['global-1k'] / best['global-100k']:.2f}x")
    for region, (p50, p99, put50) in lags.items():
        print(f"lag to {region} over {WRITES} writes: p50 {p50:.0f} us, p99 {p99:.0f} us; "
              f"PutItem p50 {put50:.0f} us; p50 lag over p50 PutItem {p50 / put50:.2f}x")


if __name__ == "__main__":
    main()
