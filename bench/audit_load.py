"""What the audit journal's delivery costs the calls that write beside it: DynamoDB PutItem and
GetItem of 1 KB items (1,000 stored), SQS SendMessage of 64-byte bodies (over 8 queues, far
inside their quotas) and S3 PUT of 4 KiB objects, each on 64 keep-alive connections, with the
shipped settings (records delivered to CloudWatch Logs) and with that delivery off, side by
side in one run.

The servers (both settings, and both builds when QUORAVIN_COMPARE names another quoravin) run at
once and their rows alternate for ROUNDS rounds, so that a busy machine weighs on all of them
alike; each row begins once its server's journal owes nothing to a sink (at most 60 s) and
gives the load average when it began. Each row is wrk replaying requests signed
in advance (bench/wrk_replay.lua). Printed: each row (req/s, p50 and p99 in ms, failed replies,
load average), the medians, then per build and operation the rate and p99 with delivery on over
those with it off, against the goals (rate >= 0.8, p99 <= 2x), and what each server's journal
refused or gave up (its status).

    bench/audit_load.sh [seconds per row, default 10] [rounds, default 1]

Environment: QUORAVIN_COMPARE (another quoravin executable to run beside this build's),
AUDIT_LOAD_OPERATIONS (a comma-separated choice of the operations above).
"""

import hashlib
import json
import os
import random
import statistics
import sys
import tempfile
import time
import urllib.parse

import loadkit

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.exceptions

REPLAY = os.path.join(loadkit.HERE, "wrk_replay.lua")
SETTINGS = (("delivery on", None),
            ("delivery off", {"observability": {"cloudwatch_delivery": False,
                                                "lifecycle_events": True}}))
OPERATIONS = tuple(os.environ.get("AUDIT_LOAD_OPERATIONS",
                                  "PutItem,GetItem,SendMessage,PutObject").split(","))
CONNECTIONS = 64
SIGNED = 10_000
ITEMS = 1000
TABLE = "AuditLoad"
QUEUE = "audit-load"
QUEUES = 8
BUCKET = "audit-load"


def signed(server, service, method, path, headers, body):
    """The raw bytes of one SigV4-signed request."""
    credentials = botocore.credentials.Credentials(server.access_key, server.secret_key)
    request = botocore.awsrequest.AWSRequest(method=method, url=server.endpoint + path, data=body,
                                             headers=dict(headers))
    auth = (botocore.auth.S3SigV4Auth if service == "s3" else botocore.auth.SigV4Auth)
    auth(credentials, service, loadkit.REGION).add_auth(request)
    host = urllib.parse.urlsplit(server.endpoint).netloc
    lines = [f"{method} {path} HTTP/1.1", f"Host: {host}"]
    lines += [f"{name}: {value}" for name, value in request.prepare().headers.items()
              if name.lower() not in ("host", "content-length")]
    lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def json_call(server, service, target, members):
    version = "1.0"
    body = json.dumps(members, separators=(",", ":")).encode()
    return signed(server, service, "POST", "/",
                  {"Content-Type": f"application/x-amz-json-{version}", "X-Amz-Target": target},
                  body)


def item(n):
    # "pk" and the key take 11 bytes, "v" one: the value fills the item to 1 KB.
    return {"pk": {"S": f"k{n:08d}"}, "v": {"S": "x" * (1024 - 12)}}


def request(server, operation, n, queue_urls):
    if operation == "PutItem":
        return json_call(server, "dynamodb", "DynamoDB_20120810.PutItem",
                         {"TableName": TABLE, "Item": item(n % ITEMS)})
    if operation == "GetItem":
        return json_call(server, "dynamodb", "DynamoDB_20120810.GetItem",
                         {"TableName": TABLE, "Key": {"pk": {"S": f"k{n % ITEMS:08d}"}}})
    if operation == "SendMessage":
        return json_call(server, "sqs", "AmazonSQS.SendMessage",
                         {"QueueUrl": queue_urls[n % len(queue_urls)], "MessageBody": "m" * 64})
    body = bytes(4096)
    return signed(server, "s3", "PUT", f"/{BUCKET}/k/{n % ITEMS}",
                  {"X-Amz-Content-SHA256": hashlib.sha256(body).hexdigest()}, body)


def prepare(server, directory, name):
    """Makes the table (filled), queue and bucket; the replay file of each operation."""
    dynamodb = loadkit.client(server, "dynamodb")
    dynamodb.create_table(TableName=TABLE, BillingMode="PAY_PER_REQUEST",
                          KeySchema=[{"AttributeName": "pk", "KeyType": "HASH"}],
                          AttributeDefinitions=[{"AttributeName": "pk", "AttributeType": "S"}])
    dynamodb.get_waiter("table_exists").wait(TableName=TABLE,
                                             WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})
    # Sends spread over a few queues, so that rows of sends stay far inside a queue's quota.
    sqs = loadkit.client(server, "sqs")
    queue_urls = [sqs.create_queue(QueueName=f"{QUEUE}-{n}")["QueueUrl"] for n in range(QUEUES)]
    server.queue_urls = queue_urls
    loadkit.client(server, "s3").create_bucket(Bucket=BUCKET)
    netloc = urllib.parse.urlsplit(server.endpoint).netloc

    def fill(connection, part):
        for n in range(part, ITEMS, 16):
            raw = request(server, "PutItem", n, queue_urls)
            head, body = raw.split(b"\r\n\r\n", 1)
            headers = dict(line.split(": ", 1) for line in head.decode().split("\r\n")[1:])
            connection.request("POST", "/", body=body, headers=headers)
            reply = connection.getresponse()
            reply.read()
            if reply.status != 200:
                raise RuntimeError(f"fill of {netloc}: {reply.status}")

    loadkit.on_connections(server, 16, fill)
    files = {}
    rng = random.Random(7)
    for operation in OPERATIONS:
        path = os.path.join(directory, f"{name}-{operation}.req")
        with open(path, "wb") as out:
            for _ in range(SIGNED):
                entry = request(server, operation, rng.randrange(1 << 30), queue_urls)
                out.write(f"{len(entry)}\n".encode() + entry)
        files[operation] = path
    return files


def empty_queues(server, patience=90):
    """Purges the queues before a row of sends, so that every row begins with them empty: the
    rows of all rounds together would otherwise pass the SQS catalog's limit, and a row of quick
    refusals ("OverLimit") would read as a faster row. A queue purged in the last 60 seconds
    refuses the next purge ("PurgeQueueInProgress"): it is tried again until it takes."""
    sqs = loadkit.client(server, "sqs")
    deadline = time.monotonic() + patience
    for url in server.queue_urls:
        while True:
            try:
                sqs.purge_queue(QueueUrl=url)
                break
            except botocore.exceptions.ClientError as error:
                code = error.response.get("Error", {}).get("Code", "")
                if "PurgeQueueInProgress" not in code or time.monotonic() > deadline:
                    raise
                time.sleep(1)


def settle(server, patience=60):
    """Waits (at most `patience` seconds) until the server's journal owes nothing to a sink, so
    that each row begins with delivery caught up rather than behind the row before."""
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline:
        try:
            if loadkit.journal_status(server).get("backlog", 0) == 0:
                return
        except Exception as error:  # a status that does not answer holds up no row
            print(f"status of {server.endpoint} not read: {error!r}", file=sys.stderr)
            return
        time.sleep(0.5)


def journal_counts(server):
    try:
        return loadkit.journal_status(server)
    except Exception as error:
        return {"status": repr(error)}


def main():
    unknown = set(OPERATIONS) - {"PutItem", "GetItem", "SendMessage", "PutObject"}
    if unknown:
        sys.exit(f"audit_load: unknown operations {sorted(unknown)}")
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    loadkit.require_tools("wrk")
    os.environ["WRK_REPORT_LUA"] = loadkit.WRK_REPORT
    servers = {}
    files = {}
    samples = {}
    rows = []
    with tempfile.TemporaryDirectory(prefix="quoravin-audit-load-") as directory:
        try:
            for build, executable in loadkit.executables():
                for setting, config in SETTINGS:
                    key = (build, setting)
                    servers[key] = loadkit.start_server(config=config, executable=executable)
                    files[key] = prepare(servers[key], directory,
                                         f"{len(files)}")
            for operation in OPERATIONS:
                for _ in range(rounds):
                    for key, server in servers.items():
                        if operation == "SendMessage":
                            empty_queues(server)
                        settle(server)
                        load = os.getloadavg()[0]
                        result = loadkit.wrk(server.endpoint + "/", connections=CONNECTIONS,
                                             threads=4, duration=seconds, script=REPLAY,
                                             script_args=(files[key][operation],))
                        samples.setdefault((*key, operation), []).append(result)
                        rows.append((*key, operation, f"{result['rate']:,.0f}",
                                     f"{result['p50']:.2f}", f"{result['p99']:.2f}",
                                     str(result["non_2xx"] + result["socket_errors"]),
                                     f"{load:.1f}"))
                        print("  ".join(rows[-1]), file=sys.stderr, flush=True)
            journals = {key: journal_counts(server) for key, server in servers.items()}
        finally:
            for server in servers.values():
                server.close()

    print(f"audit_load: {CONNECTIONS} connections, {seconds} s a row, {rounds} round(s), "
          f"{os.cpu_count()} cores")
    loadkit.table(("build", "setting", "operation", "req/s", "p50 ms", "p99 ms", "failed",
                   "load avg"), rows)
    print()
    median = {key: (statistics.median(r["rate"] for r in results),
                    statistics.median(r["p99"] for r in results))
              for key, results in samples.items()}
    for build, _ in loadkit.executables():
        for operation in OPERATIONS:
            on_rate, on_p99 = median[build, "delivery on", operation]
            off_rate, off_p99 = median[build, "delivery off", operation]
            rate, tail = on_rate / off_rate, on_p99 / max(off_p99, 0.01)
            verdict = "met" if rate >= 0.8 and tail <= 2 else "not met"
            print(f"{build:10} {operation:12} delivery on / off: {on_rate:,.0f} / {off_rate:,.0f} "
                  f"req/s = {rate:.2f} (goal >= 0.8), p99 {on_p99:.2f} / {off_p99:.2f} ms = "
                  f"{tail:.1f}x (goal <= 2): {verdict}")
    print()
    for (build, setting), journal in journals.items():
        counts = ", ".join(f"{name} {journal.get(name)}" for name in
                           ("rejectedAdmissions", "historyEvictions", "undeliveredEvictions",
                            "backlog", "status") if name in journal)
        print(f"{build:10} {setting:12} journal: {counts}")


if __name__ == "__main__":
    main()
