"""EventBridge under signed keep-alive load, beside SQS: one table from one run.

Rows, each from the C++ generator bench/events_load (build with -DQUORAVIN_BENCH=ON) on one
server with the shipped settings:
- PutEvents of 1 and of 10 entries matched by a rule whose target is a queue, CONNECTIONS
  connections, with eight receivers draining the queue: accepted and delivered events per
  second and the time from the put to the arrival; beside it SendMessage (and SendMessageBatch
  of 10) of the same bodies to a queue, and the ratios;
- the 1-entry row again once 1k and once 100k delivered items are kept in the delivery queue,
  with the ratio to the first (the aim: within 1.5x);
- PutEvents at half the measured delivery rate spread over 8 rules and 8 target queues for
  twice the row time, with the queue's "pending" sampled every second (the aim: flat).

    bench/events_load.sh [seconds per row, default 10] [connections, default 64]
"""

import json
import os
import subprocess
import sys
import threading
import time

import botocore.exceptions

import loadkit

TARGETS = 8


def program():
    build = os.environ.get("QUORAVIN_BUILD_DIR", "build")
    path = os.path.join(build, "bench", "events_load")
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is not built: configure {build} with -DQUORAVIN_BENCH=ON")
    return path


def load(server, mode, connections, seconds, entries, rate, sources, urls):
    done = subprocess.run(
        [program(), server.endpoint, server.access_key, server.secret_key, mode,
         str(connections), str(seconds), str(entries), str(rate), str(sources), *urls],
        capture_output=True, text=True, timeout=7200)
    if done.returncode != 0:
        sys.exit(f"events_load {mode} failed: {done.stdout}{done.stderr}")
    words = done.stdout.split("RESULT ", 1)[1].split()
    result = {"accepted": int(words[1]), "accepted/s": float(words[3]),
              "delivered": int(words[5]), "delivered/s": float(words[7]),
              "p50": float(words[10]), "p99": float(words[13]), "failures": int(words[16])}
    print(done.stdout, file=sys.stderr, flush=True)
    return result


def pending(server):
    return loadkit.journal_status(server)["sinks"]["eventbridge"].get("pending", -1)


def wait_drained(server, patience=3600):
    deadline = time.monotonic() + patience
    while pending(server) != 0:
        if time.monotonic() > deadline:
            sys.exit("the EventBridge delivery queue did not drain")
        time.sleep(1)


def purge(sqs, url):
    """Purges the queue; SQS allows one purge of a queue a minute, so a purge refused as in
    progress is asked again once that minute is over."""
    deadline = time.monotonic() + 70
    while True:
        try:
            sqs.purge_queue(QueueUrl=url)
            return
        except botocore.exceptions.ClientError as error:
            code = error.response["Error"]["Code"]
            if "PurgeQueueInProgress" not in code or time.monotonic() > deadline:
                raise
            time.sleep(1)


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    rows = []

    def row(label, result, note=""):
        rows.append((label, result, note))
        print(f"{label}: {result} {note}", file=sys.stderr, flush=True)

    server = loadkit.start_server()
    try:
        sqs = loadkit.client(server, "sqs")
        events = loadkit.client(server, "events")

        def queue(name):
            url = sqs.create_queue(QueueName=name)["QueueUrl"]
            arn = sqs.get_queue_attributes(QueueUrl=url,
                                           AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
            return url, arn

        targets = [queue(f"target-{index}") for index in range(TARGETS)]
        for index, (_, arn) in enumerate(targets):
            events.put_rule(Name=f"load-{index}",
                            EventPattern=json.dumps({"source": [f"load.app{index}"]}))
            events.put_targets(Rule=f"load-{index}", Targets=[{"Id": "q", "Arn": arn}])
        sink_url, sink = queue("sink")
        events.put_rule(Name="fill", EventPattern=json.dumps({"source": ["fill.app"]}))
        events.put_targets(Rule="fill", Targets=[{"Id": "q", "Arn": sink}])
        direct_url, _ = queue("direct")
        first = [targets[0][0]]

        base = load(server, "events", connections, seconds, 1, 0, 1, first)
        row("PutEvents 1", base)
        direct = load(server, "sqs", connections, seconds, 1, 0, 1, [direct_url])
        row("SendMessage 1", direct)
        tens = load(server, "events", connections, seconds, 10, 0, 1, first)
        row("PutEvents 10", tens)
        direct_tens = load(server, "sqs", connections, seconds, 10, 0, 1, [direct_url])
        row("SendMessageBatch 10", direct_tens)

        kept = 0
        for wanted in (1000, 100000):
            load(server, "fill", connections, (wanted - kept) // 1000, 10, 0, 1, [sink_url])
            wait_drained(server)
            purge(sqs, sink_url)
            kept = wanted
            again = load(server, "events", connections, seconds, 1, 0, 1, first)
            ratio = base["accepted/s"] / max(again["accepted/s"], 1e-9)
            delivered_ratio = base["delivered/s"] / max(again["delivered/s"], 1e-9)
            row(f"PutEvents 1, {wanted} delivered kept", again,
                f"slower by {ratio:.2f}x accepted, {delivered_ratio:.2f}x delivered")
        wait_drained(server)

        half = base["delivered/s"] / 2
        samples, stop = [], threading.Event()

        def sample():
            while not stop.wait(1):
                samples.append(pending(server))

        sampler = threading.Thread(target=sample)
        sampler.start()
        steady = load(server, "events", connections, 2 * seconds, 1, half, TARGETS,
                      [url for url, _ in targets])
        stop.set()
        sampler.join()
        row(f"PutEvents at {half:.0f}/s over {TARGETS} queues", steady,
            f"pending every second: {samples}")
    finally:
        server.close()

    print(f"{'row':44} {'accepted/s':>11} {'delivered/s':>12} {'p50 ms':>9} {'p99 ms':>9} "
          f"{'fails':>5}  note")
    for label, result, note in rows:
        print(f"{label:44} {result['accepted/s']:>11.0f} {result['delivered/s']:>12.0f} "
              f"{result['p50']:>9.1f} {result['p99']:>9.1f} {result['failures']:>5}  {note}")
    for name, events_row, sqs_row in (("1", rows[0][1], rows[1][1]), ("10", rows[2][1], rows[3][1])):
        print(f"ratio PutEvents/SQS ({name}): accepted {events_row['accepted/s'] / max(sqs_row['accepted/s'], 1e-9):.2f}, "
              f"delivered {events_row['delivered/s'] / max(sqs_row['delivered/s'], 1e-9):.2f}, "
              f"arrival p50 {events_row['p50'] / max(sqs_row['p50'], 1e-9):.1f}x")


if __name__ == "__main__":
    main()
