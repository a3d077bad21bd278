"""CloudWatch Logs under signed keep-alive load, with the shipped settings and with data events
off, side by side: PutLogEvents of one 256-byte event beside SQS SendMessage of the same body
(both spread over 8 streams or queues), PutLogEvents of 100 events (in slices of 2 s), and the
first page of 100 events of GetLogEvents from the head and of FilterLogEvents (match-all, and a
term in 1% of the events) in groups of 1k and 100k events, and PutLogEvents into a group with
three metric filters beside one without (shipped settings). One table from one run; the load
comes from the C++ generator bench/logs_load (build with -DQUORAVIN_BENCH=ON).

    bench/logs_load.sh [seconds per row, default 10] [connections, default 64]
"""

import os
import subprocess
import sys

import loadkit

SETTINGS = (("shipped", None), ("data_events off", {"observability": {"data_events": False}}))
STREAMS = 8
SIZES = (1000, 100000)
READS = (("get", "GetLogEvents from head"), ("filter", "FilterLogEvents match-all"),
         ("term", "FilterLogEvents 1% term"))


def program():
    build = os.environ.get("QUORAVIN_BUILD_DIR", "build")
    path = os.path.join(build, "bench", "logs_load")
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is not built: configure {build} with -DQUORAVIN_BENCH=ON")
    return path


def load(server, *arguments):
    done = subprocess.run([program(), server.endpoint, server.access_key, server.secret_key,
                           *map(str, arguments)], capture_output=True, text=True, timeout=3600)
    if done.returncode != 0:
        sys.exit(f"logs_load {arguments[0]} failed: {done.stdout}{done.stderr}")
    if arguments[0] == "fill":
        return None
    print(f"{arguments}\n{done.stdout}", file=sys.stderr, flush=True)
    return float(done.stdout.split("RESULT ", 1)[1].split()[0])


def group(logs, name):
    logs.create_log_group(logGroupName=name)
    for index in range(STREAMS):
        logs.create_log_stream(logGroupName=name, logStreamName=f"s{index}")
    return name


def filtered_rows(server, logs, label, connections, seconds):
    """PutLogEvents of one event into a group with three metric filters beside one without,
    each group holding 1k and 100k events."""
    rates = {}
    for size in SIZES:
        for filters in (0, 3):
            name = group(logs, f"/bench/mf-{filters}-{size}")
            load(server, "fill", name, STREAMS, size)
            for index, pattern in enumerate(("", "m", "[word]")[:filters]):
                logs.put_metric_filter(
                    logGroupName=name, filterName=f"f{index}", filterPattern=pattern,
                    metricTransformations=[{"metricNamespace": "Bench",
                                            "metricName": f"M{index}", "metricValue": "1"}])
            rates[(filters, size)] = load(server, "single", name, STREAMS, connections, seconds)
            logs.delete_log_group(logGroupName=name)
    rows = []
    for size in SIZES:
        rows.append((label, "PutLogEvents, no filter", str(size),
                     f"{rates[(0, size)]:.0f} events/s", ""))
        rows.append((label, "PutLogEvents, 3 filters", str(size),
                     f"{rates[(3, size)]:.0f} events/s",
                     f"unfiltered cost x{rates[(0, size)] / rates[(3, size)]:.2f}, "
                     f"1k cost x{rates[(3, SIZES[0])] / rates[(3, size)]:.2f}"))
    return rows


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    rows = []
    for label, config in SETTINGS:
        server = loadkit.start_server(config=config)
        try:
            sqs = loadkit.client(server, "sqs")
            logs = loadkit.client(server, "logs")
            queues = ",".join(sqs.create_queue(QueueName=f"send-{index}")["QueueUrl"]
                              for index in range(STREAMS))
            send = load(server, "send", queues, connections, seconds)
            put = group(logs, "/bench/put")
            single = load(server, "single", put, STREAMS, connections, seconds)
            # In slices of 2 s on a fresh group each: a longer run would fill the storage bound.
            slices = []
            for _ in range(max(1, seconds // 2)):
                logs.delete_log_group(logGroupName=put)
                group(logs, put)
                slices.append(load(server, "batch", put, STREAMS, connections, 2))
            batch = sum(slices) / len(slices)
            rows.append((label, "SQS SendMessage", "", f"{send:.0f} messages/s", ""))
            rows.append((label, "PutLogEvents 1 event", "", f"{single:.0f} events/s",
                         f"SQS cost x{send / single:.2f}"))
            rows.append((label, "PutLogEvents 100 events", "", f"{batch:.0f} events/s", ""))
            # What the puts stored would crowd the storage bound of the read rows.
            logs.delete_log_group(logGroupName=put)
            rates = {}
            for size in SIZES:
                name = group(logs, f"/bench/read-{size}")
                load(server, "fill", name, STREAMS, size)
                for mode, title in READS:
                    rates[(mode, size)] = load(server, mode, name, STREAMS, connections, seconds)
            for mode, title in READS:
                for size in SIZES:
                    ratio = rates[(mode, SIZES[0])] / rates[(mode, size)]
                    rows.append((label, title, str(size), f"{rates[(mode, size)]:.0f} pages/s",
                                 f"1k cost x{ratio:.2f}"))
            if config is None:
                rows.extend(filtered_rows(server, logs, label, connections, seconds))
        finally:
            server.close()
    print(f"{'settings':16} {'row':28} {'events':>7} {'rate':>18}  compared")
    for label, title, size, rate, compared in rows:
        print(f"{label:16} {title:28} {size:>7} {rate:>18}  {compared}")


if __name__ == "__main__":
    main()
