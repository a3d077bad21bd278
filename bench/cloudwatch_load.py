"""CloudWatch under signed keep-alive load, one table from one run: PutMetricData (AWS JSON 1.0,
one datum a call) at 64 connections beside a presigned STS GetCallerIdentity replayed by wrk at 64
connections on the same server (their ratio printed), and GetMetricStatistics of the last hour of
a metric holding 1k and of one holding 100k stored minutes (their ratio printed; it should stay
within 1.5x). The load comes from the C++ generator bench/cloudwatch_load (build with
-DQUORAVIN_BENCH=ON); the stored minutes are written into the store while the server is stopped,
since the API takes no datum older than 14 days.

    bench/cloudwatch_load.sh [seconds per row, default 10] [connections, default 64]
"""

import os
import re
import subprocess
import sys

import loadkit
import harness  # noqa: E402  (on the path loadkit sets)

ROW = re.compile(r"(\S+): (\d+) requests, ([\d.e+]+) req/s, p50 ([\d.e+]+) ms, p99 ([\d.e+]+) ms")


def program():
    build = os.environ.get("QUORAVIN_BUILD_DIR", "build")
    path = os.path.join(build, "bench", "cloudwatch_load")
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is not built: configure {build} with -DQUORAVIN_BENCH=ON")
    return path


def load(server, mode, connections, seconds):
    done = subprocess.run([program(), server.endpoint, server.access_key, server.secret_key, mode,
                           str(connections), str(seconds)], capture_output=True, text=True,
                          timeout=seconds + 600)
    if done.returncode != 0:
        sys.exit(f"cloudwatch_load {mode} failed: {done.stdout}{done.stderr}")
    found = ROW.search(done.stdout)
    return {"rate": float(found.group(3)), "p50": float(found.group(4)),
            "p99": float(found.group(5))}


def fill(server, metric, minutes):
    done = subprocess.run([program(), "fill", server.data_dir, harness.ACCOUNT_ID, metric,
                           str(minutes)], capture_output=True, text=True, timeout=1800)
    if done.returncode != 0:
        sys.exit(f"cloudwatch_load fill failed: {done.stdout}{done.stderr}")


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    loadkit.require_tools("wrk")
    rows = []
    server = loadkit.start_server(env={"QUORAVIN_METRIC_RETENTION_DAYS": "455"})
    try:
        url = loadkit.presigned(server, "sts", "get_caller_identity")
        identity = loadkit.wrk(url, connections=connections, duration=seconds)
        rows.append(("GetCallerIdentity (presigned, wrk)", connections, identity))
        put = load(server, "put", connections, seconds)
        rows.append(("PutMetricData (JSON 1.0)", connections, put))
        server.stop()
        fill(server, "Small", 1000)
        fill(server, "Large", 100000)
        server.start()
        small = load(server, "stats:Small", 8, seconds)
        rows.append(("GetMetricStatistics 1h, 1k minutes", 8, small))
        large = load(server, "stats:Large", 8, seconds)
        rows.append(("GetMetricStatistics 1h, 100k minutes", 8, large))
    finally:
        server.close()
    print(f"{'scenario':40} {'conns':>5} {'req/s':>9} {'p50 ms':>8} {'p99 ms':>8}")
    for name, conns, result in rows:
        print(f"{name:40} {conns:>5} {result['rate']:>9.0f} {result['p50']:>8.3f} "
              f"{result['p99']:>8.3f}")
    print(f"PutMetricData / GetCallerIdentity rate: {put['rate'] / identity['rate']:.2f}")
    ratio = large["p50"] / small["p50"]
    print(f"GetMetricStatistics p50 100k/1k: {ratio:.2f} "
          f"({'within' if ratio <= 1.5 else 'OVER'} 1.5x); "
          f"rate 1k/100k: {small['rate'] / large['rate']:.2f}")


if __name__ == "__main__":
    main()
