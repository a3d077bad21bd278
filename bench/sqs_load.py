"""SQS under signed keep-alive load: send → receive → delete of 256-byte bodies with two
attributes, one message at a time and in tens, on queues already holding 1k and 100k messages,
with the shipped settings and with data events off, side by side. One table from one run; the
load comes from the C++ generator bench/sqs_load (build with -DQUORAVIN_BENCH=ON).

    bench/sqs_load.sh [seconds per row, default 10] [connections, default 64]
"""

import os
import subprocess
import sys

import loadkit

SETTINGS = (("shipped", None), ("data_events off", {"observability": {"data_events": False}}))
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
    rows = []
    for label, config in SETTINGS:
        server = loadkit.start_server(config=config)
        try:
            sqs = loadkit.client(server, "sqs")
            for depth in DEPTHS:
                url = sqs.create_queue(QueueName=f"depth-{depth}")["QueueUrl"]
                load(server, url, "fill", connections, depth)
                for mode in MODES:
                    output = load(server, url, mode, connections, seconds)
                    rate = float(output.split("RESULT ", 1)[1].split()[0])
                    rows.append((label, str(depth), mode, f"{rate:.0f}", output))
                    print(f"{label} depth {depth} {mode}: {rate:.0f} messages/s\n{output}",
                          file=sys.stderr, flush=True)
        finally:
            server.close()
    print(f"{'settings':16} {'depth':>7} {'mode':7} {'messages/s':>11}")
    for label, depth, mode, rate, _ in rows:
        print(f"{label:16} {depth:>7} {mode:7} {rate:>11}")


if __name__ == "__main__":
    main()
