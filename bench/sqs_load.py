"""SQS under signed keep-alive load: send → receive → delete of 256-byte bodies with two
attributes, one message at a time and in tens, on queues already holding 1k and 100k messages,
with the shipped settings (audit records delivered to CloudWatch Logs), with that delivery off
and with data events off, side by side. The servers run at once and their rows alternate for
ROUNDS rounds (medians reported). One table from one run; the load comes from the C++ generator
bench/sqs_load (build with -DQUORAVIN_BENCH=ON).

    bench/sqs_load.sh [seconds per row, default 10] [connections, default 64] [rounds, default 1]
"""

import os
import statistics
import subprocess
import sys

import loadkit

SETTINGS = (("shipped", None),
            ("delivery off", {"observability": {"cloudwatch_delivery": False,
                                                "lifecycle_events": True}}),
            ("data_events off", {"observability": {"data_events": False}}))
DEPTHS = (1000, 100000)
MODES = ("single", "batch")


def program():
    build = os.environ.get("QUORAVIN_BUILD_DIR", "build")
    path = os.path.join(build, "bench", "sqs_load")
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is not built: configure {build} with -DQUORAVIN_BENCH=ON")
    return path


def load(server, url, mode, connections, amount):
    done = subprocess.run([program(), server.endpoint, server.access_key, server.secret_key, url,
                           mode, str(connections), str(amount)], capture_output=True, text=True,
                          timeout=3600)
    if done.returncode != 0:
        sys.exit(f"sqs_load {mode} failed: {done.stdout}{done.stderr}")
    return done.stdout


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    servers = {}
    try:
        for label, config in SETTINGS:
            servers[label] = loadkit.start_server(config=config)
        queues = {}
        for label, server in servers.items():
            sqs = loadkit.client(server, "sqs")
            for depth in DEPTHS:
                url = sqs.create_queue(QueueName=f"depth-{depth}")["QueueUrl"]
                load(server, url, "fill", connections, depth)
                queues[label, depth] = url
        rates = {}
        for depth in DEPTHS:
            for mode in MODES:
                for _ in range(rounds):
                    for label, server in servers.items():
                        output = load(server, queues[label, depth], mode, connections, seconds)
                        rate = float(output.split("RESULT ", 1)[1].split()[0])
                        rates.setdefault((label, depth, mode), []).append(rate)
                        print(f"{label} depth {depth} {mode}: {rate:.0f} messages/s\n{output}",
                              file=sys.stderr, flush=True)
        refused = {label: server.output().count("AuditCapacityExceeded")
                   for label, server in servers.items()}
    finally:
        for server in servers.values():
            server.close()
    print(f"{'settings':16} {'depth':>7} {'mode':7} {'messages/s':>11}  (median of {rounds})")
    for (label, depth, mode), samples in rates.items():
        print(f"{label:16} {depth:>7} {mode:7} {statistics.median(samples):>11.0f}")
    print()
    for depth in DEPTHS:
        for mode in MODES:
            on = statistics.median(rates["shipped", depth, mode])
            off = statistics.median(rates["delivery off", depth, mode])
            print(f"delivery on / off, depth {depth} {mode}: {on / off:.2f}  goal >= 0.8")
    for label, count in refused.items():
        print(f'"AuditCapacityExceeded" logged, {label}: {count}  goal 0')


if __name__ == "__main__":
    main()
