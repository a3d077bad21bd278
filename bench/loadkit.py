"""What the load scripts under bench/ share: the built server started through the end-to-end
harness (fresh data directory, loopback only), the server's resident memory, presigned URLs,
wrk runs read through bench/wrk_report.lua, signed operator requests, and boto3 clients for the
many threads that fill an account.

Every run is bounded in time; every process started here is stopped by whoever started it.
"""

import concurrent.futures
import http.client
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import boto3  # noqa: E402
import botocore.auth  # noqa: E402
import botocore.awsrequest  # noqa: E402
import botocore.config  # noqa: E402
import botocore.credentials  # noqa: E402
import botocore.exceptions  # noqa: E402

import harness  # noqa: E402

WRK_REPORT = os.path.join(HERE, "wrk_report.lua")
REGION = harness.REGIONS[0]
# Presigned URLs outlive every run of these scripts.
PRESIGN_SECONDS = 6 * 3600


# Optional CPU lists (taskset syntax) that keep the server and wrk on separate cores, so that
# the two do not take turns on one core: LOAD_SERVER_CPUS and LOAD_WRK_CPUS.
SERVER_CPUS = os.environ.get("LOAD_SERVER_CPUS")
WRK_CPUS = os.environ.get("LOAD_WRK_CPUS")


def start_server(config=None, env=None, executable=harness.EXECUTABLE):
    """A started quoravin (`executable`, this build's by default) on a fresh data directory; the
    caller closes it."""
    server = harness.Server(config=config, env=env, executable=executable)
    try:
        server.start()
        if SERVER_CPUS:
            subprocess.run(["taskset", "-a", "-p", "-c", SERVER_CPUS, str(server.process.pid)],
                           check=True, capture_output=True, timeout=10)
        return server
    except BaseException:
        server.close()
        raise


def on_connections(server, parts, run, timeout=1800):
    """Calls run(connection, part) for every part in range(parts), each on a thread and a
    keep-alive http.client connection of its own to the server; raises the first failure."""
    netloc = urllib.parse.urlsplit(server.endpoint).netloc

    def one(part):
        connection = http.client.HTTPConnection(netloc, timeout=60)
        try:
            run(connection, part)
        finally:
            connection.close()

    with concurrent.futures.ThreadPoolExecutor(parts) as pool:
        for done in [pool.submit(one, part) for part in range(parts)]:
            done.result(timeout=timeout)


def executables():
    """("this build", its quoravin) and, when QUORAVIN_COMPARE names a second executable (an
    earlier build, say), ("compared", that one)."""
    named = [("this build", harness.EXECUTABLE)]
    if os.environ.get("QUORAVIN_COMPARE"):
        named.append(("compared", os.environ["QUORAVIN_COMPARE"]))
    return named


def table(header, rows):
    """Prints `rows` under `header` in columns, the first left-aligned, the rest right-aligned."""
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    for line in (header, *rows):
        print("  ".join(str(cell).rjust(width) if i else str(cell).ljust(width)
                        for i, (cell, width) in enumerate(zip(line, widths))))


def rss_mb(pid):
    """Resident memory of process `pid` in MiB (VmRSS)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def cpu_seconds(pid):
    """User and system CPU seconds that process `pid` (all its threads) has used."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def credentials(server, key=None):
    """(access key id, secret) of `key` (an IAM AccessKey dict) or of the root."""
    if key is None:
        return server.access_key, server.secret_key
    return key["AccessKeyId"], key["SecretAccessKey"]


def client(server, service, key=None, region=REGION, **config):
    """A boto3 client of `service` in `region` signed as `key` (an IAM AccessKey dict) or the
    root."""
    key_id, secret = credentials(server, key)
    settings = {"retries": {"max_attempts": 1, "mode": "standard"}, "connect_timeout": 10,
                "read_timeout": 60, "max_pool_connections": 4}
    settings.update(config)
    return boto3.session.Session().client(
        service, region_name=region, endpoint_url=server.endpoint, aws_access_key_id=key_id,
        aws_secret_access_key=secret, config=botocore.config.Config(**settings))


def presigned(server, service, operation, params=None, key=None):
    """A presigned GET URL of `operation`, valid for PRESIGN_SECONDS, for wrk to replay."""
    return client(server, service, key).generate_presigned_url(
        operation, Params=params or {}, ExpiresIn=PRESIGN_SECONDS, HttpMethod="GET")


def signed_get(server, path):
    """A GET of an operator route signed as the root for "iam"; the parsed JSON reply."""
    request = botocore.awsrequest.AWSRequest(method="GET", url=server.endpoint + path)
    botocore.auth.SigV4Auth(botocore.credentials.Credentials(server.access_key,
                                                             server.secret_key),
                            "iam", REGION).add_auth(request)
    prepared = request.prepare()
    status, _, body = server.request("GET", path, headers=dict(prepared.headers), timeout=60)
    if status != 200:
        raise RuntimeError(f"GET {path} answered {status}: {body[:200]!r}")
    return json.loads(body)


def journal_status(server):
    return signed_get(server, "/_quoravin/observability/status")


def journal_directory(server):
    return os.path.join(server.data_dir, "observability", harness.ACCOUNT_ID)


def require_tools(*tools):
    """Installs the Debian packages of missing tools (wrk, nginx-light, perf) when allowed."""
    packages = {"wrk": "wrk", "nginx": "nginx-light", "perf": "linux-perf"}
    missing = [tool for tool in tools if shutil.which(tool) is None
               and not os.path.exists(f"/usr/sbin/{tool}")]
    if not missing:
        return
    names = [packages.get(tool, tool) for tool in missing]
    prefix = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(prefix + ["apt-get", "install", "-y", "--no-install-recommends", *names],
                   check=True, timeout=600, stdout=subprocess.DEVNULL)


WRK_LINE = re.compile(r"^WRK_REPORT (.*)$", re.M)


def wrk(url, connections=64, threads=4, duration=10, script=WRK_REPORT, script_args=(),
        headers=()):
    """One wrk run; a dict of requests, rate (req/s), p50/p90/p99/max/mean (ms) and errors.

    `script` must end with bench/wrk_report.lua's report (a script of its own loads it);
    `script_args` follow it on wrk's command line; `headers` ("Name: value" lines) go with every
    request. `non_2xx` counts statuses of 400 or more
    (wrk's own count); latencies above 60 s would be timeouts, which wrk leaves out of its
    percentiles, so they are reported apart."""
    threads = max(1, min(threads, connections))
    pin = ["taskset", "-c", WRK_CPUS] if WRK_CPUS else []
    extra = ["--", *script_args] if script_args else []
    done = subprocess.run(
        pin + ["wrk", f"-t{threads}", f"-c{connections}", f"-d{duration}s", "--timeout", "60s",
         *[part for header in headers for part in ("-H", header)], "-s", script, url, *extra],
        capture_output=True, text=True, timeout=duration + 120)
    match = WRK_LINE.search(done.stdout)
    if done.returncode != 0 or not match:
        raise RuntimeError(f"wrk failed ({done.returncode}): {done.stdout}\n{done.stderr}")
    fields = dict(item.split("=") for item in match.group(1).split())
    requests = int(fields["requests"])
    seconds = int(fields["duration_us"]) / 1e6
    return {
        "requests": requests,
        "rate": requests / seconds if seconds else 0.0,
        "p50": int(fields["p50_us"]) / 1000.0,
        "p90": int(fields["p90_us"]) / 1000.0,
        "p99": int(fields["p99_us"]) / 1000.0,
        "max": int(fields["max_us"]) / 1000.0,
        "mean": float(fields["mean_us"]) / 1000.0,
        "non_2xx": int(fields["status_errors"]),
        "socket_errors": sum(int(fields[name]) for name in
                             ("connect_errors", "read_errors", "write_errors")),
        "timeouts": int(fields["timeouts"]),
    }


class RssSampler:
    """Samples a process's RSS at given offsets (seconds) from start() in a thread."""

    def __init__(self, pid, offsets):
        self.pid = pid
        self.offsets = sorted(offsets)
        self.samples = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def _run(self):
        began = time.monotonic()
        for offset in self.offsets:
            if self._stop.wait(max(0.0, began + offset - time.monotonic())):
                return
            try:
                self.samples[offset] = rss_mb(self.pid)
            except OSError:
                return

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        return self.samples


def in_threads(clients, work, items, patience):
    """Runs `work(client, item)` for every item, as many at once as there are `clients` (each
    used by one call at a time). Returns the results in item order; raises the first failure.
    Bounded by `patience` seconds."""
    idle = queue.Queue()
    for each in clients:
        idle.put(each)

    def run(item):
        each = idle.get()
        try:
            return work(each, item)
        finally:
            idle.put(each)

    with concurrent.futures.ThreadPoolExecutor(len(clients)) as pool:
        futures = [pool.submit(run, item) for item in items]
        deadline = time.monotonic() + patience
        return [future.result(timeout=max(1.0, deadline - time.monotonic()))
                for future in futures]


def fill_account(server, users, policies, threads=16, prefix="filler"):
    """Creates `users` IAM users and `policies` policies on them with `threads` boto3 clients:
    half are managed policies attached to one user each (inline user policies instead where
    the server has no managed policies), half inline policies of groups (one group per ten such
    policies, ten of the users in each). Returns (seconds taken, what was made)."""
    began = time.monotonic()
    clients = [client(server, "iam", read_timeout=120) for _ in range(threads)]

    document = json.dumps({"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Action": ["s3:GetObject", "s3:ListBucket"],
         "Resource": ["arn:aws:s3:::bench-bucket", "arn:aws:s3:::bench-bucket/*"]}]})
    in_threads(clients, lambda iam, n: iam.create_user(UserName=f"{prefix}-{n}"), range(users),
               patience=3600)
    if not users:
        return time.monotonic() - began, f"{users} users"
    user = lambda n: f"{prefix}-{(n * 7919) % users}"  # noqa: E731
    managed = policies // 2
    groups = max(1, (policies - managed) // 10)
    try:
        clients[0].create_policy(PolicyName=f"{prefix}-probe", PolicyDocument=document)
        managed_served = True
    except botocore.exceptions.ClientError as error:
        if error.response["Error"]["Code"] != "NotImplemented":
            raise
        managed_served = False

    def user_policy(iam, n):
        if managed_served:
            arn = iam.create_policy(PolicyName=f"{prefix}-policy-{n}",
                                    PolicyDocument=document)["Policy"]["Arn"]
            iam.attach_user_policy(UserName=user(n), PolicyArn=arn)
        else:
            iam.put_user_policy(UserName=user(n), PolicyName=f"{prefix}-policy-{n}",
                                      PolicyDocument=document)

    def group(iam, g):
        name = f"{prefix}-group-{g}"
        iam.create_group(GroupName=name)
        for n in range(10):
            iam.put_group_policy(GroupName=name, PolicyName=f"{prefix}-inline-{n}",
                                 PolicyDocument=document)
            iam.add_user_to_group(GroupName=name, UserName=user(users - 1 - g * 10 - n))

    in_threads(clients, user_policy, range(managed), patience=3600)
    in_threads(clients, group, range(groups), patience=3600)
    kind = ("managed policies (attached)" if managed_served
            else "inline user policies (managed ones are not served)")
    return time.monotonic() - began, (f"{users} users, {managed} {kind}, {groups} "
                                      f"groups with {groups * 10} inline policies and members")
