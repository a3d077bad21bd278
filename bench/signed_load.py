"""The signed request path under load, beside what costs nothing: one table from one run.

Rows: nginx serving a file of the health body's size; the health route; a presigned STS
GetCallerIdentity replayed by wrk with observability on and off (64 and 8 connections, and one
connection in sequence); a presigned IAM GetUser signed by an IAM user under enforcement "all"
with 10 users, then with USERS users and POLICIES managed and inline policies in the account;
SUSTAINED seconds of signed load with RSS at its half and its end and the journal's backlog each
second, with delivery to CloudWatch Logs on (as shipped) and off, alternating for ROUNDS rounds
(medians reported); GetCallerIdentity while 64
clients loop on CreateUser and the audit journal is rewritten by compaction. Every server runs on
loopback on a fresh data directory and is stopped before the next one starts.

    bench/signed_load.sh [duration seconds, default 10]
    bench/signed_load.sh [duration] --perf [DIRECTORY]   # perf profiles, audit on and off

Environment: SIGNED_LOAD_SUSTAINED (seconds, default 60), SIGNED_LOAD_USERS (5000),
SIGNED_LOAD_POLICIES (500), SIGNED_LOAD_ROUNDS (sustained rounds, default 1),
SIGNED_LOAD_COMPACTION_OUTBOX (bytes of the journal for the
compaction row, default 128 MiB), SIGNED_LOAD_ONLY (comma-separated row groups: base, iam,
sustained, compaction).

Compaction cannot be asked for (no route, signal or setting triggers it): the journal rewrites
itself on its one-second tick once it holds half its byte limit, and again each time it grows
by a quarter of the limit past the last rewrite; once the bytes on disk pass the limit, it drops
whole segments of evicted records (or rewrites) at once. The compaction row fills the journal to
just under half a smaller limit, then measures while the load pushes it past that line; the
reclaims seen (the oldest segment file gone) are counted in the row.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import loadkit

OBSERVABILITY_OFF = {"observability": {"enabled": False}}
# The shipped observability section with delivery to CloudWatch Logs off.
DELIVERY_OFF = {"observability": {"cloudwatch_delivery": False, "lifecycle_events": True}}
ENFORCED = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}


class Table:
    COLUMNS = ("scenario", "conns", "req/s", "p50 ms", "p99 ms", "max ms", "non-2xx",
               "CPU us/req", "RSS before", "RSS after", "note")

    def __init__(self):
        self.rows = []

    def add(self, scenario, connections, result, before, after, note="", cpu=None):
        row = (scenario, str(connections), f"{result['rate']:.0f}", f"{result['p50']:.3f}",
               f"{result['p99']:.3f}", f"{result['max']:.1f}",
               str(result["non_2xx"] + result["socket_errors"] + result["timeouts"]),
               "-" if cpu is None else f"{cpu:.0f}",
               "-" if before is None else f"{before:.0f} MB",
               "-" if after is None else f"{after:.0f} MB", note)
        self.rows.append(row)
        print("  " + " | ".join(row), file=sys.stderr, flush=True)

    def print(self):
        widths = [max(len(row[i]) for row in (self.COLUMNS, *self.rows))
                  for i in range(len(self.COLUMNS))]
        line = lambda row: "  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip()
        print(line(self.COLUMNS))
        print(line(tuple("-" * w for w in widths)))
        for row in self.rows:
            print(line(row))


def measured(table, server, scenario, url, connections, duration, note=""):
    """One wrk run; the row also shows the server's CPU time per answered request, which the
    machine's load disturbs far less than the rate."""
    before = loadkit.rss_mb(server.process.pid) if server else None
    cpu_before = loadkit.cpu_seconds(server.process.pid) if server else None
    result = loadkit.wrk(url, connections=connections, threads=4, duration=duration)
    cpu = None
    if server and result["requests"]:
        cpu = (loadkit.cpu_seconds(server.process.pid) - cpu_before) * 1e6 / result["requests"]
    after = loadkit.rss_mb(server.process.pid) if server else None
    table.add(scenario, connections, result, before, after, note, cpu)
    result["cpu_us"] = cpu
    return result


class Nginx:
    """nginx serving `body` as /health on a free loopback port."""

    def __init__(self, body):
        self.root = tempfile.mkdtemp(prefix="quoravin-bench-nginx-")
        self.port = loadkit.harness.free_port()
        html = os.path.join(self.root, "html")
        os.makedirs(os.path.join(self.root, "logs"))
        os.makedirs(html)
        with open(os.path.join(html, "health"), "wb") as out:
            out.write(body)
        # nginx's workers run as an unprivileged user: they must reach the file.
        for path in (self.root, html):
            os.chmod(path, 0o755)
        os.chmod(os.path.join(html, "health"), 0o644)
        with open(os.path.join(self.root, "nginx.conf"), "w") as conf:
            conf.write(f"""daemon off;
worker_processes auto;
pid {self.root}/nginx.pid;
error_log {self.root}/logs/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  default_type application/json;
  keepalive_requests 1000000;
  server {{ listen 127.0.0.1:{self.port}; root {html}; }}
}}
""")
        self.start(lambda answer: answer == body, "nginx did not serve the file")

    def start(self, served, failure, pin=()):
        """Runs nginx on the root's nginx.conf (under the `pin` command, such as taskset) and
        waits until /health answers with what `served` accepts; else closes and raises
        RuntimeError(`failure`)."""
        nginx = "nginx" if shutil.which("nginx") else "/usr/sbin/nginx"
        self.process = subprocess.Popen([*pin, nginx, "-p", self.root, "-c",
                                         os.path.join(self.root, "nginx.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.url = f"http://127.0.0.1:{self.port}/health"
        deadline = time.monotonic() + 10
        while True:
            try:
                with urllib.request.urlopen(self.url, timeout=2) as reply:
                    if served(reply.read()):
                        return
            except OSError:
                pass
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.close()
                raise RuntimeError(failure)
            time.sleep(0.05)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def caller_identity_url(server):
    return loadkit.presigned(server, "sts", "get_caller_identity")


def base_rows(table, duration):
    server = loadkit.start_server()
    try:
        _, _, body = server.request("GET", "/_quoravin/health")
        nginx = Nginx(body)
        try:
            measured(table, None, f"nginx static file ({len(body)} bytes)", nginx.url, 64,
                     duration)
        finally:
            nginx.close()
        measured(table, server, "health route", server.endpoint + "/_quoravin/health", 64,
                 duration)
        url = caller_identity_url(server)
        with_audit = measured(table, server, "GetCallerIdentity, audit on", url, 64, duration)
        with_audit_8 = measured(table, server, "GetCallerIdentity, audit on", url, 8, duration)
        sequential_with = measured(table, server, "GetCallerIdentity, audit on", url, 1,
                                   duration, "sequential")
        status = loadkit.journal_status(server)
    finally:
        server.close()
    server = loadkit.start_server(OBSERVABILITY_OFF)
    try:
        url = caller_identity_url(server)
        without = measured(table, server, "GetCallerIdentity, audit off", url, 64, duration)
        without_8 = measured(table, server, "GetCallerIdentity, audit off", url, 8, duration)
        sequential_without = measured(table, server, "GetCallerIdentity, audit off", url, 1,
                                      duration, "sequential")
    finally:
        server.close()
    return [
        ("signed with audit / without (req/s, 64 conns)", with_audit["rate"] / without["rate"],
         ">= 0.8"),
        ("signed with audit / without (req/s, 8 conns)",
         with_audit_8["rate"] / without_8["rate"], ">= 0.8"),
        ("p99 with audit at 64 connections (ms)", with_audit["p99"], "<= 2"),
        ("sequential with audit / without (mean latency)",
         sequential_with["mean"] / sequential_without["mean"], "<= 1.5"),
        ("journal after the audit-on runs: bytes, rejected admissions",
         f"{status['bytes']}, {status['rejectedAdmissions']}", ""),
    ]


def iam_rows(table, duration, users, policies):
    server = loadkit.start_server(ENFORCED)
    try:
        iam = loadkit.client(server, "iam")
        iam.create_user(UserName="bench-caller")
        iam.put_user_policy(UserName="bench-caller", PolicyName="read-self", PolicyDocument=(
            '{"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"iam:GetUser",'
            '"Resource":"*"}]}'))
        key = iam.create_access_key(UserName="bench-caller")["AccessKey"]
        loadkit.fill_account(server, 9, 0, prefix="small")
        url = loadkit.presigned(server, "iam", "get_user", key=key)
        small = measured(table, server, 'IAM GetUser as a user, "all", 10 users', url, 64,
                         duration)
        seconds, made = loadkit.fill_account(server, users - 10, policies, prefix="filler")
        print(f"  (made {made} in {seconds:.0f} s)", file=sys.stderr, flush=True)
        large = measured(table, server,
                         f'IAM GetUser as a user, "all", {users} users, {policies} policies',
                         url, 64, duration, made)
    finally:
        server.close()
    ratios = [(f"GetUser at {users} users / at 10 users (req/s)", small["rate"] / large["rate"],
               "<= 1.5 (as a slowdown)")]
    if small.get("cpu_us") and large.get("cpu_us"):
        ratios.append((f"GetUser server CPU per request at {users} users / at 10 users",
                       large["cpu_us"] / small["cpu_us"], "<= 1.5"))
    return ratios + [
        (f"GetUser p99 at {users} users / at 10 users", large["p99"] / small["p99"], "")]


class BacklogSampler:
    """The journal's backlog (records with a delivery still owed) once a second, in a thread."""

    def __init__(self, server):
        self.server = server
        self.samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        began = time.monotonic()
        while not self._stop.wait(max(0.0, began + len(self.samples) + 1 - time.monotonic())):
            try:
                self.samples.append(loadkit.journal_status(self.server)["backlog"])
            except (OSError, RuntimeError):
                return

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=70)
        return self.samples


def sustained_run(table, seconds, label, config):
    server = loadkit.start_server(config)
    try:
        url = caller_identity_url(server)
        sampler = loadkit.RssSampler(server.process.pid, [seconds / 2]).start()
        backlog = BacklogSampler(server)
        before = loadkit.rss_mb(server.process.pid)
        cpu_before = loadkit.cpu_seconds(server.process.pid)
        result = loadkit.wrk(url, connections=64, threads=4, duration=seconds)
        cpu = (loadkit.cpu_seconds(server.process.pid) - cpu_before) * 1e6 / max(
            1, result["requests"])
        after = loadkit.rss_mb(server.process.pid)
        half = sampler.stop().get(seconds / 2, float("nan"))
        backlog = backlog.stop()
        status = loadkit.journal_status(server)
        refused = server.output().count("AuditCapacityExceeded")
        table.add(f"GetCallerIdentity, {label}, {seconds} s sustained", 64, result, before,
                  after, f"RSS at {seconds / 2:.0f} s: {half:.0f} MB; journal "
                  f"{status['bytes'] >> 20} MiB, {status['rejectedAdmissions']} refused, "
                  f"{refused} AuditCapacityExceeded logged; backlog each second: "
                  + " ".join(str(b) for b in backlog), cpu)
    finally:
        server.close()
    # The backlog's last third beside its middle third: flat when delivery keeps up.
    third = max(1, len(backlog) // 3)
    middle, last = backlog[third:2 * third] or [0], backlog[-third:] or [0]
    return {"rate": result["rate"], "p99": result["p99"], "half": half, "after": after,
            "cpu": cpu,
            "backlog_max": max(backlog or [0]),
            "backlog_growth": sum(last) / len(last) - sum(middle) / len(middle)}


def sustained_rows(table, seconds, rounds):
    runs = {"on": [], "off": []}
    for _ in range(rounds):
        runs["on"].append(sustained_run(table, seconds, "audit on, delivery on (shipped)", None))
        runs["off"].append(sustained_run(table, seconds, "audit on, delivery off", DELIVERY_OFF))
    median = lambda key, name: statistics.median(run[name] for run in runs[key])
    on, off = ({name: median(key, name) for name in runs[key][0]} for key in ("on", "off"))
    return [(f"RSS after {seconds} s sustained signed load, delivery on (MB)", on["after"],
             "< 100"),
            (f"RSS growth from {seconds / 2:.0f} s to {seconds} s, delivery on (MB)",
             on["after"] - on["half"], "~ 0"),
            (f"RSS growth from {seconds / 2:.0f} s to {seconds} s, delivery off (MB)",
             off["after"] - off["half"], "~ 0"),
            ("sustained req/s, delivery on / off", on["rate"] / off["rate"], ">= 0.8"),
            ("sustained p99, delivery on / off (ms)", f"{on['p99']:.2f} / {off['p99']:.2f}", ""),
            ("server CPU per request, delivery on / off (us)",
             f"{on['cpu']:.0f} / {off['cpu']:.0f}", ""),
            ("backlog, delivery on: largest sample", on["backlog_max"], ""),
            ("backlog growth, delivery on: last third - middle third (mean records)",
             on["backlog_growth"], "~ 0 (flat)")]


def segments(directory):
    try:
        return sorted(int(name.split(".")[0]) for name in os.listdir(directory)
                      if name.endswith(".journal"))
    except OSError:
        return []


class CompactionWatch:
    """Counts journal reclaims (rewrites and dropped segments), seen in the segment files of the
    journal directory: each time the oldest segment is gone."""

    def __init__(self, directory):
        self.directory = directory
        self.rewrites = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        # A rewrite leaves one segment numbered past all others, and a reclaim drops the oldest
        # segments: either way the oldest segment number grows.
        seen = segments(self.directory)
        oldest = seen[0] if seen else None
        while not self._stop.wait(0.02):
            now = segments(self.directory)
            if now and oldest is not None and now[0] > oldest:
                self.rewrites += 1
            if now:
                oldest = now[0]

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        return self.rewrites


class CreateUserLoop:
    """`count` clients, each creating users one after another until stopped."""

    def __init__(self, server, count):
        self.made = 0
        self.failed = {}
        self._lock = threading.Lock()
        self._stop = threading.Event()
        clients = [loadkit.client(server, "iam") for _ in range(count)]
        self._threads = [threading.Thread(target=self._run, args=(c, n), daemon=True)
                         for n, c in enumerate(clients)]
        for thread in self._threads:
            thread.start()

    def _run(self, iam, n):
        serial = 0
        while not self._stop.is_set():
            serial += 1
            try:
                iam.create_user(UserName=f"loop-{n}-{serial}")
                outcome = None
            except Exception as error:  # counted, reported in the row
                outcome = getattr(error, "response", {}).get("Error", {}).get(
                    "Code", type(error).__name__)
            with self._lock:
                if outcome is None:
                    self.made += 1
                else:
                    self.failed[outcome] = self.failed.get(outcome, 0) + 1

    def stop(self):
        self._stop.set()
        for thread in self._threads:
            thread.join(timeout=120)


def compaction_rows(table, duration, outbox):
    server = loadkit.start_server({"observability": {
        "cloudwatch_delivery": False, "lifecycle_events": False, "outbox_max_bytes": outbox}})
    try:
        url = caller_identity_url(server)
        # Fill the journal to just under half its limit, where the first rewrite begins.
        target = outbox // 2
        bytes_now = loadkit.journal_status(server)["bytes"]
        began = time.monotonic()
        # 64 connections to come close, then one to creep up to the line: the CreateUser loops
        # slow the signed calls so much that the measured run may add little.
        for connections in (64, 1):
            last_growth = 0
            while (bytes_now + 1.5 * last_growth < target - (64 << 10)
                   and time.monotonic() - began < 300):
                loadkit.wrk(url, connections=connections, threads=4, duration=1)
                grown = loadkit.journal_status(server)["bytes"]
                last_growth, bytes_now = grown - bytes_now, grown
        print(f"  (journal filled to {bytes_now / (1 << 20):.2f} MiB of {outbox >> 20} MiB in "
              f"{time.monotonic() - began:.0f} s)", file=sys.stderr, flush=True)
        watch = CompactionWatch(loadkit.journal_directory(server))
        loop = CreateUserLoop(server, 64)
        try:
            before = loadkit.rss_mb(server.process.pid)
            result = loadkit.wrk(url, connections=64, threads=4, duration=duration)
            after = loadkit.rss_mb(server.process.pid)
        finally:
            loop.stop()
            rewrites = watch.stop()
        status = loadkit.journal_status(server)
        failures = ", ".join(f"{code} {count}" for code, count in loop.failed.items())
        table.add("GetCallerIdentity during 64 CreateUser loops + compaction", 64, result,
                  before, after,
                  f"{loop.made} users made{'; failed ' + failures if failures else ''}; "
                  f"{rewrites} journal reclaims; journal {status['bytes'] >> 20} MiB, "
                  f"{status['rejectedAdmissions']} refused")
    finally:
        server.close()
    return [("GetCallerIdentity p99 during CreateUser loops + compaction (ms)", result["p99"],
             "< 10"),
            ("journal reclaims seen during that run", rewrites, ">= 1 for the row to count")]


def profile(duration, out):
    """perf profiles of the signed GetCallerIdentity path under wrk, audit on and off."""
    loadkit.require_tools("wrk", "perf")
    for label, config in (("audit-on", None), ("audit-off", OBSERVABILITY_OFF)):
        server = loadkit.start_server(config)
        try:
            url = caller_identity_url(server)
            data = os.path.join(out, f"perf-{label}.data")
            recorder = subprocess.Popen(
                ["perf", "record", "-g", "-F", "999", "-o", data, "-p", str(server.process.pid),
                 "--", "sleep", str(duration)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            result = loadkit.wrk(url, connections=64, threads=4, duration=duration)
            recorder.wait(timeout=duration + 120)
            report = subprocess.run(
                ["perf", "report", "-i", data, "--no-children", "-g", "none", "--stdio",
                 "--sort", "dso,symbol", "--percent-limit", "0.7"],
                capture_output=True, text=True, timeout=600).stdout
            path = os.path.join(out, f"perf-{label}.txt")
            with open(path, "w") as text:
                text.write(report)
            print(f"== GetCallerIdentity, {label}: {result['rate']:.0f} req/s, p99 "
                  f"{result['p99']:.2f} ms; perf report --no-children ({path})")
            lines = [line for line in report.splitlines() if line.strip()
                     and not line.startswith("#")]
            print("\n".join(lines[:40]))
        finally:
            server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("duration", nargs="?", type=int, default=10)
    parser.add_argument("--perf", metavar="DIRECTORY", nargs="?", const="",
                        help="profile instead; perf data and reports go to DIRECTORY")
    options = parser.parse_args()
    duration = options.duration
    if options.perf is not None:
        out = options.perf or tempfile.mkdtemp(prefix="quoravin-perf-")
        os.makedirs(out, exist_ok=True)
        profile(duration, out)
        return
    loadkit.require_tools("wrk", "nginx")
    sustained = int(os.environ.get("SIGNED_LOAD_SUSTAINED", "60"))
    rounds = int(os.environ.get("SIGNED_LOAD_ROUNDS", "1"))
    users = int(os.environ.get("SIGNED_LOAD_USERS", "5000"))
    policies = int(os.environ.get("SIGNED_LOAD_POLICIES", "500"))
    outbox = int(os.environ.get("SIGNED_LOAD_COMPACTION_OUTBOX", str(128 << 20)))
    only = set(filter(None, os.environ.get("SIGNED_LOAD_ONLY", "").split(",")))
    wanted = lambda group: not only or group in only

    started = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())
    load_before = os.getloadavg()
    table, ratios = Table(), []
    print(f"signed_load: {duration} s per run; rows as they finish:", file=sys.stderr)
    if wanted("base"):
        ratios += base_rows(table, duration)
    if wanted("iam"):
        ratios += iam_rows(table, duration, users, policies)
    if wanted("sustained"):
        ratios += sustained_rows(table, sustained, rounds)
    if wanted("compaction"):
        ratios += compaction_rows(table, duration, outbox)
    load_after = os.getloadavg()

    print(f"quoravin signed load, {started}: {os.cpu_count()} cores, wrk -t4 (-t1 for one "
          f"connection), {duration} s per run; load average {load_before[0]:.1f} before, "
          f"{load_after[0]:.1f} after")
    table.print()
    print()
    width = max(len(name) for name, _, _ in ratios) if ratios else 0
    for name, value, goal in ratios:
        shown = f"{value:.2f}" if isinstance(value, float) else str(value)
        print(f"{name.ljust(width)}  {shown:>10}  {('goal ' + goal) if goal else ''}".rstrip())


if __name__ == "__main__":
    main()
