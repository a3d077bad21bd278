"""DynamoDB Streams under signed keep-alive load, one table from one run on one server with the
shipped settings: PutItem of 1 KB items on a table without a stream and on one with a
NEW_AND_OLD_IMAGES stream (both holding 100k items), side by side; and GetRecords of 1000 records
(after GetShardIterator at a random sequence number) from shards of 1k and of 100k records of
about 512 bytes, in records per second. The load comes from the C++ generator
bench/dynamodb_streams_load (build with -DQUORAVIN_BENCH=ON).

    bench/dynamodb_streams_load.sh [seconds per row, default 10] [connections, default 32]
"""

import os
import subprocess
import sys

import loadkit

FILL = 100_000
SHARDS = (1_000, 100_000)


def program():
    build = os.environ.get("QUORAVIN_BUILD_DIR", "build")
    path = os.path.join(build, "bench", "dynamodb_streams_load")
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is not built: configure {build} with -DQUORAVIN_BENCH=ON")
    return path


def load(server, *arguments):
    done = subprocess.run([program(), server.endpoint, server.access_key, server.secret_key,
                           *map(str, arguments)], capture_output=True, text=True, timeout=3600)
    if done.returncode != 0:
        sys.exit(f"dynamodb_streams_load {arguments[0]} failed: {done.stdout}{done.stderr}")
    return done.stdout


def rate(output):
    return float(output.split("RESULT ", 1)[1].split()[0])


def create(dynamodb, name, view_type=None):
    settings = {}
    if view_type:
        settings["StreamSpecification"] = {"StreamEnabled": True, "StreamViewType": view_type}
    table = dynamodb.create_table(
        TableName=name, BillingMode="PAY_PER_REQUEST",
        AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"}],
        KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}], **settings)["TableDescription"]
    dynamodb.get_waiter("table_exists").wait(TableName=name,
                                             WaiterConfig={"Delay": 1, "MaxAttempts": 60})
    return table


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    server = loadkit.start_server()
    rows = []
    try:
        dynamodb = loadkit.client(server, "dynamodb")
        streams = loadkit.client(server, "dynamodbstreams")
        puts = {}
        for name, view_type in (("plain", None), ("streamed", "NEW_AND_OLD_IMAGES")):
            create(dynamodb, name, view_type)
            load(server, "fill", name, connections, FILL, 1024)
        # Alternating rows, so that a change of the machine's load meets both alike.
        for name in ("plain", "streamed", "plain", "streamed"):
            output = load(server, "put", name, connections, seconds)
            puts.setdefault(name, []).append(rate(output))
            print(f"PutItem on {name}: {rate(output):.0f} puts/s\n{output}", file=sys.stderr,
                  flush=True)
        for name in puts:
            rows.append((f"PutItem, {name}", max(puts[name]), "puts/s"))
        reads = {}
        for count in SHARDS:
            name = f"records-{count}"
            arn = create(dynamodb, name, "NEW_IMAGE")["LatestStreamArn"]
            load(server, "fill", name, connections, count, 512)
            shard = streams.describe_stream(StreamArn=arn)["StreamDescription"]["Shards"][0]
            first = int(shard["SequenceNumberRange"]["StartingSequenceNumber"]) + 1
            output = load(server, "records", arn, shard["ShardId"], first, count, connections,
                          seconds)
            reads[count] = rate(output)
            print(f"GetRecords from {count}: {reads[count]:.0f} records/s\n{output}",
                  file=sys.stderr, flush=True)
            rows.append((f"GetRecords 1000, shard of {count}", reads[count], "records/s"))
    finally:
        server.close()
    print(f"{'row':34} {'rate':>12}")
    for label, value, unit in rows:
        print(f"{label:34} {value:>12.0f} {unit}")
    plain, streamed = max(puts["plain"]), max(puts["streamed"])
    print(f"PutItem cost with a stream over without: {plain / streamed:.2f}x")
    print(f"GetRecords cost at 100k over 1k: {reads[SHARDS[0]] / reads[SHARDS[1]]:.2f}x")


if __name__ == "__main__":
    main()
