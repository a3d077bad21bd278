"""Kinesis streaming destinations under signed keep-alive load, from one run on one server with
the shipped settings: PutItem of small items on a table without a destination and on one whose
destination is ACTIVE, side by side (rows alternate); and GetRecords with Limit 10,000 (after
GetShardIterator at a sequence number) from streams of 1k and of 100k records, filled through
destinations, in records per second. The puts' stream must still be ACTIVE at the end, or the
rows would measure a destination that stopped capturing. The load comes from the C++ generator
bench/kinesis_destinations_load (build with -DQUORAVIN_BENCH=ON).

    bench/kinesis_destinations_load.sh [seconds per row, default 3] [connections, default 16]
"""

import os
import subprocess
import sys
import time

import loadkit

STREAMS = (1_000, 100_000)


def program():
    build = os.environ.get("QUORAVIN_BUILD_DIR", "build")
    path = os.path.join(build, "bench", "kinesis_destinations_load")
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is not built: configure {build} with -DQUORAVIN_BENCH=ON")
    return path


def load(server, *arguments):
    done = subprocess.run([program(), server.endpoint, server.access_key, server.secret_key,
                           *map(str, arguments)], capture_output=True, text=True, timeout=3600)
    if done.returncode != 0:
        sys.exit(f"kinesis_destinations_load {arguments[0]} failed: {done.stdout}{done.stderr}")
    return done.stdout


def rate(output):
    return float(output.split("RESULT ", 1)[1].split()[0])


def table(dynamodb, kinesis, name, streamed):
    dynamodb.create_table(
        TableName=name, BillingMode="PAY_PER_REQUEST",
        AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"}],
        KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}])
    dynamodb.get_waiter("table_exists").wait(TableName=name,
                                             WaiterConfig={"Delay": 1, "MaxAttempts": 60})
    if not streamed:
        return
    kinesis.create_stream(StreamName=name, ShardCount=1)
    arn = kinesis.describe_stream_summary(StreamName=name)["StreamDescriptionSummary"]["StreamARN"]
    dynamodb.enable_kinesis_streaming_destination(TableName=name, StreamArn=arn)
    dynamodb.get_waiter("kinesis_streaming_destination_active").wait(
        TableName=name, WaiterConfig={"Delay": 1, "MaxAttempts": 60})


def status(dynamodb, name):
    (destination,) = dynamodb.describe_kinesis_streaming_destination(
        TableName=name)["KinesisDataStreamDestinations"]
    return destination["DestinationStatus"], destination.get("DestinationStatusDescription", "")


def held(kinesis, name):
    """The records of the stream, counted once its destination has delivered them all."""
    token = kinesis.get_shard_iterator(StreamName=name, ShardId="shardId-000000000000",
                                       ShardIteratorType="TRIM_HORIZON")["ShardIterator"]
    total = 0
    while True:
        got = kinesis.get_records(ShardIterator=token, Limit=10_000)
        if not got["Records"]:
            return total
        total += len(got["Records"])
        token = got["NextShardIterator"]


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    server = loadkit.start_server()
    rows = []
    try:
        dynamodb = loadkit.client(server, "dynamodb")
        kinesis = loadkit.client(server, "kinesis")
        # Each streamed row has a stream of its own, so that no row fills a stream's buffer.
        for name, streamed in (("plain", False), ("streamed-1", True), ("streamed-2", True)):
            table(dynamodb, kinesis, name, streamed)
        puts = {}
        # Alternating rows, so that a change of the machine's load meets both alike.
        for name in ("plain", "streamed-1", "plain", "streamed-2"):
            output = load(server, "put", name, connections, seconds)
            puts.setdefault(name.split("-")[0], []).append(rate(output))
            print(f"PutItem on {name}: {rate(output):.0f} puts/s\n{output}", file=sys.stderr,
                  flush=True)
        for name in puts:
            rows.append((f"PutItem, {name}", max(puts[name]), "puts/s"))
        after = [status(dynamodb, name) for name in ("streamed-1", "streamed-2")]
        reads = {}
        for count in STREAMS:
            name = f"records-{count}"
            table(dynamodb, kinesis, name, True)
            load(server, "fill", name, connections, count, 100)
            deadline = time.monotonic() + 120
            while held(kinesis, name) < count and time.monotonic() < deadline:
                time.sleep(0.5)
            output = load(server, "records", name, count, connections, seconds)
            reads[count] = rate(output)
            print(f"GetRecords from {count}: {reads[count]:.0f} records/s\n{output}",
                  file=sys.stderr, flush=True)
            rows.append((f"GetRecords 10000, stream of {count}", reads[count], "records/s"))
    finally:
        server.close()
    print(f"{'row':38} {'rate':>12}")
    for label, value, unit in rows:
        print(f"{label:38} {value:>12.0f} {unit}")
    for state, why in after:
        print(f"Destination of a put row afterwards: {state} {why}".rstrip())
    plain, streamed = max(puts["plain"]), max(puts["streamed"])
    print(f"PutItem cost with a destination over without: {plain / streamed:.2f}x")
    ratio = reads[STREAMS[0]] / reads[STREAMS[1]]
    print(f"GetRecords cost per record at 100k over 1k: {ratio:.2f}x")


if __name__ == "__main__":
    main()
