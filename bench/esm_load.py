"""SQS and DynamoDB-stream event source mappings under load, one run, printed as one table:

- messages per second handed to a no-op handler at BatchSize 10 through one mapping, through
  eight mappings side by side (eight queues, eight functions, so that no function's container
  is shared), and through a client loop on one queue doing what a mapping does (ReceiveMessage
  of 10, Invoke with the records, DeleteMessageBatch), with the ratios of the three;
- the server's CPU over an idle window with 100 idle mappings beside the same window with none,
  and their ratio; the SQS change log's growth over the idle window with the mappings (an empty
  pass commits nothing, so it stays 0);
- the latency from PutItem to the handler over 1,000 writes through a stream mapping (p50, p99)
  beside the latency from SendMessage to the handler through an SQS mapping;
- records per second through one shard at BatchSize 100 beside a client loop reading the same
  records with GetRecords and invoking the handler with them;
- the server's CPU with 50 idle stream mappings beside none, and their ratio.

Functions run on the stand-in `docker` (tests/standins/docker.py). A mapping rests one poll
interval (250 ms) after every pass, so one mapping's rate is bounded by BatchSize per interval.

    bench/esm_load.sh [messages per queue, default 400] [idle seconds, default 10]
"""

import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import loadkit

STANDIN = os.path.join(loadkit.harness.SOURCE_DIR, "tests", "standins", "docker.py")
RUNTIMES = {"python3.11": "quoravin/lambda-python3.11:1"}
ROLE = "arn:aws:iam::000000000000:role/lambda-exec"
BATCH = 10


# Appends, per invocation, the time it ran and the keys (stream) or bodies (queue) it got.
TIMED = """import json, os, time

def handler(event, context):
    now = time.time()
    keys = [r["dynamodb"]["Keys"]["k"]["S"] if "dynamodb" in r else r["body"] for r in event["Records"]]
    with open(os.environ["KEEP"], "a") as out:
        out.write(json.dumps({"t": now, "keys": keys}) + "\\n")
    return None
"""


NOOP = "def handler(event, context):\n    return None\n"


def zipped(code=NOOP):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", code)
    return out.getvalue()


def standin_state():
    state = tempfile.mkdtemp(prefix="esm-bench-engine-")
    with open(os.path.join(state, "settings.json"), "w") as out:
        json.dump({"runtime": os.path.join(loadkit.harness.BUILD_DIR, "quoravin-lambda-runtime")}, out)
    return state


def make_queue(sqs, name, messages):
    url = sqs.create_queue(QueueName=name)["QueueUrl"]
    arn = sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
    for start in range(0, messages, 10):
        sqs.send_message_batch(QueueUrl=url, Entries=[
            {"Id": str(n), "MessageBody": json.dumps({"n": start + n})} for n in range(min(10, messages - start))])
    return url, arn


def left(sqs, url):
    attributes = sqs.get_queue_attributes(QueueUrl=url, AttributeNames=[
        "ApproximateNumberOfMessages", "ApproximateNumberOfMessagesNotVisible"])["Attributes"]
    return int(attributes["ApproximateNumberOfMessages"]) + int(attributes["ApproximateNumberOfMessagesNotVisible"])


def function(lam, name, keep=None):
    """A warm no-op function; with `keep`, one that notes when it got which records there."""
    extra = {"Environment": {"Variables": {"KEEP": keep}}} if keep else {}
    lam.create_function(FunctionName=name, Runtime="python3.11", Handler="app.handler", Role=ROLE,
                        Code={"ZipFile": zipped(TIMED if keep else NOOP)},
                        Timeout=3, **extra)
    # Warm: a cold start is not what is measured.
    lam.invoke(FunctionName=name, Payload=json.dumps({"Records": []}).encode())


def kept(path):
    """{key: the time the handler got it} of a timed function."""
    out = {}
    try:
        with open(path) as f:
            for line in f:
                if line.endswith("\n"):
                    entry = json.loads(line)
                    for key in entry["keys"]:
                        out.setdefault(key, entry["t"])
    except FileNotFoundError:
        pass
    return out


def table(ddb, name):
    return ddb.create_table(
        TableName=name, BillingMode="PAY_PER_REQUEST",
        AttributeDefinitions=[{"AttributeName": "k", "AttributeType": "S"}],
        KeySchema=[{"AttributeName": "k", "KeyType": "HASH"}],
        StreamSpecification={"StreamEnabled": True, "StreamViewType": "KEYS_ONLY"},
    )["TableDescription"]["LatestStreamArn"]


def settle(lam, uuids):
    deadline = time.time() + 120
    while any(lam.get_event_source_mapping(UUID=u)["State"] != "Enabled" for u in uuids):
        if time.time() > deadline:
            raise SystemExit("the mappings did not settle in 120 s")
        time.sleep(0.1)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def latencies(server, work, writes):
    """(p50, p99) in ms from PutItem to the handler, then from SendMessage to the handler."""
    lam, ddb, sqs = (loadkit.client(server, name) for name in ("lambda", "dynamodb", "sqs"))
    out = []
    for kind in ("stream", "queue"):
        keep = os.path.join(work, kind + ".kept")
        function(lam, "timed-" + kind, keep)
        if kind == "stream":
            arn = table(ddb, "timed")
            uuid = lam.create_event_source_mapping(FunctionName="timed-" + kind, EventSourceArn=arn,
                                                   StartingPosition="LATEST", BatchSize=100)["UUID"]
        else:
            url, arn = make_queue(sqs, "timed", 0)
            uuid = lam.create_event_source_mapping(FunctionName="timed-" + kind, EventSourceArn=arn,
                                                   BatchSize=BATCH)["UUID"]
        settle(lam, [uuid])
        time.sleep(1)  # the first read has fixed LATEST
        sent = {}
        for n in range(writes):
            key = f"w{n}"
            sent[key] = time.time()
            if kind == "stream":
                ddb.put_item(TableName="timed", Item={"k": {"S": key}})
            else:
                sqs.send_message(QueueUrl=url, MessageBody=key)
            # Below what either mapping carries (an SQS mapping takes 10 per 250 ms): the
            # latency of a write, not the length of a backlog, is measured.
            time.sleep(0.04)
        deadline = time.time() + 120
        while len(kept(keep)) < writes and time.time() < deadline:
            time.sleep(0.1)
        got = kept(keep)
        delays = [(got[key] - at) * 1000 for key, at in sent.items() if key in got]
        if len(delays) < writes:
            raise SystemExit(f"{kind}: {writes - len(delays)} of {writes} writes never reached the handler")
        out.append((percentile(delays, 0.5), percentile(delays, 0.99)))
    return out


def through_shard(server, work, records):
    """Records per second through one shard by a mapping at BatchSize 100, then by a client
    loop of GetRecords and Invoke over the same records."""
    lam, ddb = loadkit.client(server, "lambda"), loadkit.client(server, "dynamodb")
    streams = loadkit.client(server, "dynamodbstreams")
    arn = table(ddb, "shard")
    for n in range(records):
        ddb.put_item(TableName="shard", Item={"k": {"S": f"r{n}"}})
    keep = os.path.join(work, "shard.kept")
    function(lam, "shard", keep)
    began = time.perf_counter()
    lam.create_event_source_mapping(FunctionName="shard", EventSourceArn=arn,
                                    StartingPosition="TRIM_HORIZON", BatchSize=100)
    deadline = began + 600
    while len(kept(keep)) < records:
        if time.perf_counter() > deadline:
            raise SystemExit("the shard was not read in 600 s")
        time.sleep(0.02)
    mapped = records / (time.perf_counter() - began)

    function(lam, "shard-client")
    began = time.perf_counter()
    shard = streams.describe_stream(StreamArn=arn)["StreamDescription"]["Shards"][0]["ShardId"]
    iterator = streams.get_shard_iterator(StreamArn=arn, ShardId=shard,
                                          ShardIteratorType="TRIM_HORIZON")["ShardIterator"]
    handled = 0
    while handled < records and iterator:
        reply = streams.get_records(ShardIterator=iterator, Limit=100)
        iterator = reply.get("NextShardIterator")
        batch = reply["Records"]
        if not batch:
            continue
        payload = json.dumps({"Records": batch}, default=str).encode()
        lam.invoke(FunctionName="shard-client", Payload=payload)["Payload"].read()
        handled += len(batch)
    return mapped, handled / (time.perf_counter() - began)


def idle_stream_mappings(server, seconds, count=50):
    lam, ddb = loadkit.client(server, "lambda"), loadkit.client(server, "dynamodb")
    none = idle_cpu(server, seconds)
    function(lam, "idle-stream")
    uuids = [lam.create_event_source_mapping(FunctionName="idle-stream", EventSourceArn=table(ddb, f"idle-{k}"),
                                             StartingPosition="LATEST")["UUID"] for k in range(count)]
    settle(lam, uuids)
    time.sleep(1)  # the polls have started
    return none, idle_cpu(server, seconds)


def through_mappings(server, tag, count, messages):
    """Messages per second from creating `count` mappings until their queues are empty."""
    lam, sqs = loadkit.client(server, "lambda"), loadkit.client(server, "sqs")
    queues = []
    for k in range(count):
        function(lam, f"{tag}-{k}")
        queues.append(make_queue(sqs, f"{tag}-{k}", messages))
    began = time.perf_counter()
    for k, (url, arn) in enumerate(queues):
        lam.create_event_source_mapping(FunctionName=f"{tag}-{k}", EventSourceArn=arn, BatchSize=BATCH)
    deadline = began + 600
    while any(left(sqs, url) for url, _ in queues):
        if time.perf_counter() > deadline:
            raise SystemExit(f"{tag}: the queues were not drained in 600 s")
        time.sleep(0.05)
    return count * messages / (time.perf_counter() - began)


def client_loop(server, messages):
    """Messages per second of one client doing a mapping's work: receive, invoke, delete."""
    lam, sqs = loadkit.client(server, "lambda"), loadkit.client(server, "sqs")
    function(lam, "client")
    url, arn = make_queue(sqs, "client", messages)
    handled = 0
    began = time.perf_counter()
    while handled < messages:
        batch = sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=BATCH, VisibilityTimeout=30,
                                    AttributeNames=["All"], MessageAttributeNames=["All"]).get("Messages", [])
        if not batch:
            continue
        records = [{"messageId": m["MessageId"], "receiptHandle": m["ReceiptHandle"], "body": m["Body"],
                    "attributes": m.get("Attributes", {}), "md5OfBody": m["MD5OfBody"],
                    "eventSource": "aws:sqs", "eventSourceARN": arn, "awsRegion": loadkit.REGION}
                   for m in batch]
        reply = lam.invoke(FunctionName="client", Payload=json.dumps({"Records": records}).encode())
        reply["Payload"].read()
        sqs.delete_message_batch(QueueUrl=url, Entries=[
            {"Id": str(n), "ReceiptHandle": m["ReceiptHandle"]} for n, m in enumerate(batch)])
        handled += len(batch)
    return messages / (time.perf_counter() - began)


def sqs_log_bytes(server):
    directory = os.path.join(server.data_dir, "catalogs", loadkit.harness.ACCOUNT_ID)
    return sum(os.path.getsize(os.path.join(directory, name)) for name in os.listdir(directory)
               if name.startswith("sqs.log"))


def idle_cpu(server, seconds):
    pid = server.process.pid
    before = loadkit.cpu_seconds(pid)
    time.sleep(seconds)
    return loadkit.cpu_seconds(pid) - before


def idle_mappings(server, seconds, count=100):
    lam, sqs = loadkit.client(server, "lambda"), loadkit.client(server, "sqs")
    none = idle_cpu(server, seconds)
    function(lam, "idle")
    uuids = []
    for k in range(count):
        _, arn = make_queue(sqs, f"idle-{k}", 0)
        uuids.append(lam.create_event_source_mapping(FunctionName="idle", EventSourceArn=arn)["UUID"])
    deadline = time.time() + 120
    while any(lam.get_event_source_mapping(UUID=u)["State"] != "Enabled" for u in uuids):
        if time.time() > deadline:
            raise SystemExit("the idle mappings did not settle in 120 s")
        time.sleep(0.2)
    time.sleep(1)  # the loops have started their passes
    log_before = sqs_log_bytes(server)
    busy = idle_cpu(server, seconds)
    return none, busy, sqs_log_bytes(server) - log_before


def main():
    messages = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    writes = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    records = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
    state = standin_state()
    config = {"docker_binary": STANDIN, "lambda": {"runtimes": RUNTIMES}}
    rows = []
    try:
        server = loadkit.start_server(config=config, env={"DOCKER_STANDIN_STATE": state})
        try:
            one = through_mappings(server, "one", 1, messages)
            eight = through_mappings(server, "eight", 8, messages)
            client = client_loop(server, messages)
        finally:
            server.close()
        server = loadkit.start_server(config=config, env={"DOCKER_STANDIN_STATE": state})
        try:
            none, busy, grown = idle_mappings(server, seconds)
        finally:
            server.close()
        work = tempfile.mkdtemp(prefix="esm-bench-work-")
        server = loadkit.start_server(config=config, env={"DOCKER_STANDIN_STATE": state})
        try:
            (stream_p50, stream_p99), (queue_p50, queue_p99) = latencies(server, work, writes)
            mapped, client_read = through_shard(server, work, records)
        finally:
            server.close()
            shutil.rmtree(work, ignore_errors=True)
        server = loadkit.start_server(config=config, env={"DOCKER_STANDIN_STATE": state})
        try:
            stream_none, stream_busy = idle_stream_mappings(server, seconds)
        finally:
            server.close()
    finally:
        subprocess.run([sys.executable, STANDIN, "prune"], env=dict(os.environ, DOCKER_STANDIN_STATE=state),
                       capture_output=True, timeout=120)
        shutil.rmtree(state, ignore_errors=True)
    rows.append((f"one mapping, BatchSize {BATCH}, {messages} messages", f"{one:.0f} msg/s"))
    rows.append((f"eight mappings side by side, {messages} messages each", f"{eight:.0f} msg/s"))
    rows.append(("client loop: ReceiveMessage, Invoke, DeleteMessageBatch", f"{client:.0f} msg/s"))
    rows.append(("eight mappings / one", f"{eight / one:.2f}x"))
    rows.append(("one mapping / client loop", f"{one / client:.2f}x"))
    rows.append(("eight mappings / client loop", f"{eight / client:.2f}x"))
    rows.append((f"server CPU over {seconds:.0f} s, no mappings", f"{none:.2f} s"))
    rows.append((f"server CPU over {seconds:.0f} s, 100 idle mappings", f"{busy:.2f} s"))
    rows.append(("100 idle mappings / none", f"{busy / none:.2f}x" if none > 0 else "n/a (no CPU without)"))
    rows.append(("SQS change log growth over the idle window", f"{grown} bytes"))
    rows.append((f"PutItem to handler, stream mapping, {writes} writes", f"p50 {stream_p50:.0f} ms, p99 {stream_p99:.0f} ms"))
    rows.append((f"SendMessage to handler, SQS mapping, {writes} messages", f"p50 {queue_p50:.0f} ms, p99 {queue_p99:.0f} ms"))
    rows.append(("stream p50 / SQS p50", f"{stream_p50 / queue_p50:.2f}x"))
    rows.append((f"one shard, BatchSize 100, {records} records", f"{mapped:.0f} records/s"))
    rows.append(("client loop: GetRecords, Invoke", f"{client_read:.0f} records/s"))
    rows.append(("stream mapping / client loop", f"{mapped / client_read:.2f}x"))
    rows.append((f"server CPU over {seconds:.0f} s, no stream mappings", f"{stream_none:.2f} s"))
    rows.append((f"server CPU over {seconds:.0f} s, 50 idle stream mappings", f"{stream_busy:.2f} s"))
    rows.append(("50 idle stream mappings / none",
                 f"{stream_busy / stream_none:.2f}x" if stream_none > 0 else "n/a (no CPU without)"))
    width = max(len(label) for label, _ in rows)
    print("esm_load (stand-in docker)")
    for label, value in rows:
        print(f"  {label:<{width}}  {value}")


if __name__ == "__main__":
    main()
