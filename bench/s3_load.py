"""S3 under signed keep-alive load, in one run and one table (the load comes from the C++
generator bench/s3_load; build with -DQUORAVIN_BENCH=ON):

  1. 4 KiB PUT and GET, N clients, one bucket and 32 buckets, as the root and as an IAM user,
     under enforcement "all": data directory on tmpfs (/dev/shm), then on disk with the shipped
     observability settings and with data events off, with fsyncs per request; wrk replaying a
     presigned GET as a check on the generator.
  2. PUT, GET, HEAD, DELETE and 1000-key ListObjectsV2 pages on a bucket of 1k and of 100k
     objects (tmpfs), with the server's CPU time per request; start-up time with 100k objects.
  3. One 256 MiB and one 1 GiB PUT, each beside dd of the same bytes with conv=fsync, and two
     1 GiB GETs (each after evicting the page cache) against dd on the disk data directory's file
     system, with bench/objects_bench's figures for the block-sealed store beside them.
  4. N clients overwriting one key beside N clients writing a key each (4 KiB, disk data
     directory), unversioned and versioned, with a check of what the bucket kept: every
     acknowledged PUT is a version (versioned), or the current object is an acknowledged PUT
     that no PUT sent after its acknowledgement followed (unversioned); the server's RSS after.

The disk rows stand beside the machine's durable 4 KiB write rate, measured in the server's data
directory in the same run: N threads (and one) each creating a file, writing 4 KiB, fdatasync and
an fsync of the directory, in a loop; "/ durable" is the PUT rate over the N-thread rate.

    bench/s3_load.sh [seconds per row, default 10] [clients, default 32] [sections, default 1234]
    bench/s3_load.sh --access-point [seconds per row] [clients]

  6. (--access-point) Signed 4 KiB GETs on a bucket beside the same GETs through an access
     point's alias, tmpfs, root, with their ratio.

LOAD_SERVER_CPUS / LOAD_WRK_CPUS (taskset lists) keep the server and the load apart; the
generator runs on LOAD_CLIENT_CPUS when given.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import loadkit

BUILD = os.environ.get("QUORAVIN_BUILD_DIR", "build")
CLIENT_CPUS = os.environ.get("LOAD_CLIENT_CPUS")
ENFORCE = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}
DATA_EVENTS_OFF = {"observability": {"cloudwatch_delivery": False, "lifecycle_events": False,
                                     "data_events": False}}
TICKS = os.sysconf("SC_CLK_TCK")


def program(name):
    path = os.path.join(BUILD, "bench", name)
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is not built: configure {BUILD} with -DQUORAVIN_BENCH=ON")
    return path


def generator(server, credentials, *arguments, timeout=3600):
    pin = ["taskset", "-c", CLIENT_CPUS] if CLIENT_CPUS else []
    done = subprocess.run(pin + [program("s3_load"), server.endpoint, *credentials,
                                 *map(str, arguments)],
                          capture_output=True, text=True, timeout=timeout)
    # A timed run answers 1 when some requests failed: their codes are in its ERRORS line.
    timed = arguments[0] not in ("prefill", "upload", "download")
    if done.returncode != 0 and not (timed and done.returncode == 1 and "RESULT" in done.stdout):
        sys.exit(f"s3_load {arguments[0]} failed: {done.stdout}{done.stderr}")
    return done.stdout


def results(output):
    rows = {}
    for line in output.splitlines():
        if line.startswith("RESULT "):
            _, name, requests, rate, p50, p99 = line.split()
            rows[name] = {"requests": int(requests), "rate": float(rate), "p50": float(p50),
                          "p99": float(p99)}
    errors = re.search(r"^ERRORS(.*)$", output, re.M)
    return rows, (errors.group(1).strip() if errors else "") or "-"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class FsyncCounter:
    """Counts the server's fsync and fdatasync calls (perf tracepoints) over the middle of a run:
    perf follows only the threads that exist when it attaches, and the server serves each
    connection on a thread of its own, so it attaches once the clients have connected."""

    SETTLE = 1.0

    def __init__(self, pid, seconds):
        self.process = None
        self.window = max(1.0, seconds - 2 * self.SETTLE)
        self.thread = None
        if shutil.which("perf") is None:
            return
        command = ["perf", "stat", "-x,", "-e",
                   "syscalls:sys_enter_fsync,syscalls:sys_enter_fdatasync", "-p", str(pid),
                   "--", "sleep", str(self.window)]

        def attach():
            time.sleep(self.SETTLE)
            self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE, text=True)

        self.thread = threading.Thread(target=attach, daemon=True)
        self.thread.start()

    def total(self):
        if self.thread is not None:
            self.thread.join()
        if self.process is None:
            return None
        _, err = self.process.communicate(timeout=600)
        count = 0
        for line in err.splitlines():
            value = line.split(",", 1)[0]
            if value.isdigit():
                count += int(value)
            elif value.startswith("<not"):
                continue
            else:
                return None
        return count


def measured(server, credentials, mode, clients, seconds, keys, buckets, fsyncs=False):
    """One timed run: its rows, errors, server CPU ms per request and fsyncs per request."""
    counter = FsyncCounter(server.process.pid, seconds) if fsyncs else None
    before = cpu_seconds(server.process.pid)
    output = generator(server, credentials, mode, clients, seconds, keys, ",".join(buckets))
    used = cpu_seconds(server.process.pid) - before
    rows, errors = results(output)
    requests = sum(row["requests"] for row in rows.values()) or 1
    synced = counter.total() if counter else None
    per_request = None
    if synced is not None:
        per_request = synced / (requests * counter.window / seconds)
    return rows, errors, 1000.0 * used / requests, per_request


def durable_writes(directory, threads, seconds):
    """Files made durable a second in `directory` by `threads` threads, each in a loop creating a
    file, writing 4 KiB, fdatasync and an fsync of the directory (the files are removed after)."""
    os.makedirs(directory, exist_ok=True)
    body = os.urandom(4096)
    counts = [0] * threads
    handle = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)

    def loop(index):
        stop = time.monotonic() + seconds
        made = 0
        while time.monotonic() < stop:
            fd = os.open(f"w{index}-{made}", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600,
                         dir_fd=handle)
            try:
                os.write(fd, body)
                os.fdatasync(fd)
            finally:
                os.close(fd)
            os.fsync(handle)
            made += 1
        counts[index] = made

    try:
        began = time.monotonic()
        workers = [threading.Thread(target=loop, args=(n,)) for n in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        taken = time.monotonic() - began
    finally:
        os.close(handle)
        shutil.rmtree(directory, ignore_errors=True)
    return sum(counts) / taken


class DurableReference:
    """The machine's durable 4 KiB write rate with `clients` threads and with one, in the server's
    data directory, taken while the server idles."""

    def __init__(self, server, clients, seconds):
        directory = os.path.join(server.data_dir, "durable-reference")
        self.clients = clients
        self.many = durable_writes(directory, clients, seconds)
        self.one = durable_writes(directory, 1, seconds)
        print(f"durable 4 KiB writes: {self.many:.0f}/s with {clients} threads, {self.one:.0f}/s "
              "with 1", file=sys.stderr, flush=True)

    def ratio(self, rate):
        return fmt(rate / self.many, 2) if self.many else "-"

    def line(self, where):
        return (f"durable 4 KiB writes ({where}; create, write, fdatasync, fsync of the "
                f"directory): {self.many:.0f}/s with {self.clients} threads, {self.one:.0f}/s "
                "with 1")


def make_buckets(server, names):
    s3 = loadkit.client(server, "s3")
    for name in names:
        s3.create_bucket(Bucket=name)


def iam_user(server, buckets):
    iam = loadkit.client(server, "iam")
    iam.create_user(UserName="loader")
    resources = [f"arn:aws:s3:::{name}" for name in buckets]
    resources += [f"{arn}/*" for arn in resources]
    iam.put_user_policy(UserName="loader", PolicyName="objects", PolicyDocument=json.dumps({
        "Version": "2012-10-17",
        "Statement": [{"Effect": "Allow", "Action": ["s3:GetObject", "s3:PutObject",
                                                     "s3:DeleteObject", "s3:ListBucket"],
                       "Resource": resources}]}))
    key = iam.create_access_key(UserName="loader")["AccessKey"]
    return key["AccessKeyId"], key["SecretAccessKey"]


def table(title, header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    print(f"\n{title}")
    for row in (header, *rows):
        print("  ".join(str(cell).rjust(width) if i else str(cell).ljust(width)
                        for i, (cell, width) in enumerate(zip(row, widths))))


def fmt(value, digits=0):
    return "-" if value is None else f"{value:.{digits}f}"


def small_objects(seconds, clients):
    """Section 1."""
    one = ["solo"]
    many = [f"spread-{n:02d}" for n in range(32)]
    stores = (("tmpfs", "/dev/shm", {}), ("disk", None, {}),
              ("disk, data events off", None, DATA_EVENTS_OFF))
    rows = []
    wrk_row = None
    references = []
    for label, base, extra in stores:
        scratch = tempfile.mkdtemp(prefix="quoravin-s3-load-", dir=base) if base else None
        config = dict(ENFORCE, **extra)
        if scratch:
            config["data_dir"] = os.path.join(scratch, "data")
        server = loadkit.start_server(config=config)
        try:
            reference = (DurableReference(server, clients, min(seconds, 5))
                         if label != "tmpfs" else None)
            if reference:
                references.append(reference.line(label))
            make_buckets(server, one + many)
            identities = (("root", (server.access_key, server.secret_key)),
                          ("IAM user", iam_user(server, one + many)))
            for buckets in (one, many):
                generator(server, identities[0][1], "prefill", clients, 1000, ",".join(buckets))
            for who, credentials in identities:
                for buckets in (one, many):
                    for mode in ("put", "get"):
                        found, errors, cpu, syncs = measured(
                            server, credentials, mode, clients, seconds, 1000, buckets,
                            fsyncs=label != "tmpfs")
                        row = next(iter(found.values()))
                        ratio = (reference.ratio(row["rate"])
                                 if reference and mode == "put" else "")
                        rows.append((label, who, len(buckets), mode.upper(), fmt(row["rate"]),
                                     fmt(row["p50"], 2), fmt(row["p99"], 2), fmt(cpu, 3),
                                     fmt(syncs, 2), ratio, errors))
                        print(" ".join(map(str, rows[-1])), file=sys.stderr, flush=True)
            if label == "tmpfs" and shutil.which("wrk"):
                # SigV4 query signing: boto3 would presign S3 in the retired SigV2 form.
                url = loadkit.client(server, "s3", signature_version="s3v4").generate_presigned_url(
                    "get_object", Params={"Bucket": "solo", "Key": "k/1"},
                    ExpiresIn=loadkit.PRESIGN_SECONDS, HttpMethod="GET")
                report = loadkit.wrk(url, connections=clients, threads=4, duration=seconds)
                wrk_row = (label, "root (wrk, presigned)", 1, "GET", fmt(report["rate"]),
                           fmt(report["p50"], 2), fmt(report["p99"], 2), "-", "-", "",
                           str(report["non_2xx"] + report["socket_errors"]) + " errors")
        finally:
            server.close()
            if scratch:
                shutil.rmtree(scratch, ignore_errors=True)
    if wrk_row:
        rows.append(wrk_row)
    table(f"1. 4 KiB objects, {clients} clients, enforcement \"all\" (server CPU ms and fsyncs "
          "per request)",
          ("data directory", "identity", "buckets", "op", "req/s", "p50 ms", "p99 ms",
           "cpu ms/req", "fsync/req", "/ durable", "errors"), rows)
    for line in references:
        print(line)


def sizes(seconds, clients):
    """Section 2."""
    scratch = tempfile.mkdtemp(prefix="quoravin-s3-load-", dir="/dev/shm")
    rows = []
    startup = None
    server = loadkit.start_server(config={"data_dir": os.path.join(scratch, "data")})
    try:
        credentials = (server.access_key, server.secret_key)
        figures = {}
        for keys in (1000, 100000):
            bucket = f"size-{keys}"
            make_buckets(server, [bucket])
            generator(server, credentials, "prefill", clients, keys, bucket)
            for mode in ("put", "get", "head", "delete", "list"):
                found, errors, cpu, _ = measured(server, credentials, mode, clients, seconds,
                                                 keys, [bucket])
                name = {"put": "PutObject", "get": "GetObject", "head": "HeadObject",
                        "delete": "DeleteObject", "list": "ListObjectsV2"}[mode]
                row = found[name]
                figures[(keys, mode)] = (row["rate"], cpu)
                rows.append([f"{keys}", mode.upper(), fmt(row["rate"]), fmt(row["p50"], 2),
                             fmt(row["p99"], 2), fmt(cpu, 3), errors])
                print(" ".join(rows[-1]), file=sys.stderr, flush=True)
        for row in rows:
            if row[0] == "100000":
                small = figures[(1000, row[1].lower())][1]
                large = figures[(100000, row[1].lower())][1]
                row.append(fmt(large / small if small else None, 2))
            else:
                row.append("")
        server.stop()
        began = time.monotonic()
        server.start()
        startup = time.monotonic() - began
    finally:
        server.close()
        shutil.rmtree(scratch, ignore_errors=True)
    table(f"2. Bucket size, tmpfs, {clients} clients, root (DELETE rows put the key back; "
          "cpu ratio = 100k / 1k)",
          ("objects", "op", "req/s", "p50 ms", "p99 ms", "cpu ms/req", "errors", "cpu ratio"),
          rows)
    print(f"start-up with 100,000 objects (and 1,000 more in another bucket): {startup:.2f} s")


def acknowledged(output):
    """Every "ACK key version etag sent acked" line of an overwrite run, as dicts."""
    acks = []
    for line in output.splitlines():
        if line.startswith("ACK "):
            _, key, version, etag, sent, acked = line.split()
            acks.append({"key": f"k/{key}", "version": version, "etag": etag, "sent": int(sent),
                         "acked": int(acked)})
    return acks


def kept_every_version(s3, bucket, acks):
    """Versioned: every acknowledged version id is among the bucket's versions, once each."""
    listed = set()
    for page in s3.get_paginator("list_object_versions").paginate(Bucket=bucket):
        listed.update(version["VersionId"] for version in page.get("Versions", []))
    ids = [ack["version"] for ack in acks]
    missing = [each for each in ids if each not in listed]
    if missing or len(set(ids)) != len(ids):
        return f"FAILED: {len(missing)} of {len(ids)} acknowledged versions missing"
    return f"ok: {len(ids)} acknowledged versions kept"


def current_is_last(s3, bucket, acks):
    """Unversioned: each key's current object is an acknowledged PUT after whose acknowledgement
    no other acknowledged PUT of the key was sent (bodies differ, so ETags tell PUTs apart)."""
    by_key = {}
    for ack in acks:
        by_key.setdefault(ack["key"], []).append(ack)
    for key, puts in by_key.items():
        etag = s3.head_object(Bucket=bucket, Key=key)["ETag"]
        current = [ack for ack in puts if ack["etag"] == etag]
        if not current:
            return f"FAILED: {key} holds no acknowledged PUT"
        later = [ack for ack in puts if ack["sent"] > current[0]["acked"]]
        if later:
            return f"FAILED: {key}: {len(later)} PUTs sent after the current one's reply"
    return f"ok: {len(by_key)} keys hold their last acknowledged PUT"


def one_key(seconds, clients):
    """Section 4."""
    server = loadkit.start_server()
    rows = []
    try:
        reference = DurableReference(server, clients, min(seconds, 5))
        credentials = (server.access_key, server.secret_key)
        s3 = loadkit.client(server, "s3")
        for versioned in (False, True):
            rates = {}
            for label, keys in (("a key each", clients), ("one key", 1)):
                bucket = f"{'versioned' if versioned else 'plain'}-{keys}"
                s3.create_bucket(Bucket=bucket)
                if versioned:
                    s3.put_bucket_versioning(Bucket=bucket,
                                             VersioningConfiguration={"Status": "Enabled"})
                output = generator(server, credentials, "overwrite", clients, seconds, keys,
                                   bucket)
                found, errors = results(output)
                row = found["PutObject"]
                acks = acknowledged(output)
                verdict = (kept_every_version if versioned else current_is_last)(s3, bucket, acks)
                rates[label] = row["rate"]
                ratio = (fmt(row["rate"] / rates["a key each"], 2)
                         if label == "one key" and rates["a key each"] else "")
                rows.append(("versioned" if versioned else "unversioned", label,
                             fmt(row["rate"]), fmt(row["p50"], 2), fmt(row["p99"], 2), errors,
                             ratio, reference.ratio(row["rate"]), verdict))
                print(" ".join(map(str, rows[-1])), file=sys.stderr, flush=True)
        rss = loadkit.rss_mb(server.process.pid)
    finally:
        server.close()
    table(f"4. {clients} clients PUT 4 KiB, disk data directory: one key against a key each "
          "(ratio = one key / a key each)",
          ("bucket", "keys", "req/s", "p50 ms", "p99 ms", "errors", "ratio", "/ durable", "check"),
          rows)
    print(reference.line("the same data directory"))
    print(f"server RSS after the runs: {rss:.0f} MiB")


def evict(path):
    """Drops `path` (a file or every file under a directory) from the page cache."""
    paths = [path] if os.path.isfile(path) else [
        os.path.join(root, name) for root, _, names in os.walk(path) for name in names]
    for each in paths:
        try:
            fd = os.open(each, os.O_RDONLY)
        except OSError:
            continue
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def dd(source, target, *flags, mib=1024):
    began = time.monotonic()
    subprocess.run(["dd", f"if={source}", f"of={target}", "bs=1M", f"count={mib}", *flags],
                   check=True, capture_output=True, timeout=600)
    return (mib << 20) / (time.monotonic() - began) / 1e6


def bandwidth():
    """Section 3; one 256 MiB, then one 1 GiB file at a time."""
    server = loadkit.start_server(config=ENFORCE)
    rows = []
    try:
        data = server.data_dir
        probe = os.path.join(server.root, "dd.bin")
        credentials = (server.access_key, server.secret_key)
        make_buckets(server, ["large"])
        for mib, name in ((256, "256 MiB"), (1024, "1 GiB")):
            dd_write = dd("/dev/zero", probe, "conv=fsync", mib=mib)
            os.remove(probe)
            output = generator(server, credentials, "upload", mib, "large", "one-gib")
            size, taken = map(float, output.split("TRANSFER ", 1)[1].split()[:2])
            put = size / taken / 1e6
            rows.append((f"write {name}", fmt(dd_write), fmt(put), fmt(put / dd_write, 2)))
        dd("/dev/zero", probe, "conv=fsync")
        evict(probe)
        dd_read = dd(probe, "/dev/null")
        os.remove(probe)
        gets = []
        # The first read follows the write at once; the kernel reads a file it has just written
        # back more slowly (dd as well), so a second read, evicted again, is shown beside it.
        for _ in range(2):
            evict(data)
            output = generator(server, credentials, "download", "large", "one-gib")
            size, taken = map(float, output.split("TRANSFER ", 1)[1].split()[:2])
            gets.append(size / taken / 1e6)
        loadkit.client(server, "s3").delete_object(Bucket="large", Key="one-gib")
        rows.append(("read 1 GiB (page cache evicted)", fmt(dd_read), fmt(gets[0]),
                     fmt(gets[0] / dd_read, 2)))
        rows.append(("read 1 GiB again (evicted again)", fmt(dd_read), fmt(gets[1]),
                     fmt(gets[1] / dd_read, 2)))
        directory = server.root
    finally:
        server.close()
    store = objects_bench(directory if os.path.isdir(directory) else tempfile.gettempdir())
    table("3. 256 MiB and 1 GiB on the disk data directory's file system (MB/s; dd with "
          "conv=fsync for the writes)",
          ("transfer", "dd", "S3 (PUT/GET)", "S3 / dd"), rows)
    if store:
        table("   bench/objects_bench, same file system (MB/s; reads from a warm page cache, "
              "\"Evicted\" ones with the file dropped from it)",
              ("benchmark", "MB/s", "/ dd"), store)


def objects_bench(directory):
    path = os.path.join(BUILD, "bench", "objects_bench")
    if not os.access(path, os.X_OK):
        return None
    scratch = tempfile.mkdtemp(prefix="objects-bench-", dir=directory)
    try:
        report_path = os.path.join(scratch, "report.json")
        done = subprocess.run([path, f"--benchmark_out={report_path}",
                               "--benchmark_out_format=json"], capture_output=True, text=True,
                              timeout=1800, env=dict(os.environ, QUORAVIN_BENCH_DIR=scratch))
        if done.returncode != 0:
            return [("objects_bench failed", done.stderr[-200:], "")]
        with open(report_path) as report_file:
            report = json.load(report_file)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    rates = {}
    for entry in report["benchmarks"]:
        seconds = entry["real_time"] / {"ms": 1e3, "us": 1e6, "ns": 1e9, "s": 1}[entry["time_unit"]]
        rates[entry["name"].split("/")[0]] = (1 << 30) / seconds / 1e6
    rows = []
    for name, rate in rates.items():
        reference = rates.get("BM_DdWrite" if "Write" in name else
                              "BM_DdReadEvicted" if "Evicted" in name else "BM_DdRead")
        rows.append((name, fmt(rate), fmt(rate / reference, 2) if reference else "-"))
    return rows


def twenty_statements(bucket):
    """Nineteen Denies of other prefixes under conditions, and one Allow of the whole bucket."""
    statements = [{"Sid": f"d{n}", "Effect": "Deny", "Principal": "*",
                   "Action": ["s3:GetObject", "s3:PutObject"],
                   "Resource": f"arn:aws:s3:::{bucket}/private-{n}/*",
                   "Condition": {"StringNotEquals": {"aws:SourceIp": f"10.0.0.{n}"}}}
                  for n in range(19)]
    statements.append({"Sid": "all", "Effect": "Allow", "Principal": {"AWS": "*"},
                       "Action": "s3:*",
                       "Resource": [f"arn:aws:s3:::{bucket}", f"arn:aws:s3:::{bucket}/*"]})
    return json.dumps({"Version": "2012-10-17", "Statement": statements})


def policy(seconds, clients):
    """Section 5."""
    scratch = tempfile.mkdtemp(prefix="quoravin-s3-load-", dir="/dev/shm")
    server = loadkit.start_server(config=dict(ENFORCE, data_dir=os.path.join(scratch, "data")))
    rows = []
    try:
        credentials = (server.access_key, server.secret_key)
        make_buckets(server, ["pol"])
        generator(server, credentials, "prefill", clients, 1000, "pol")
        figures = {}
        for label in ("no policy", "20 statements"):
            if label != "no policy":
                loadkit.client(server, "s3").put_bucket_policy(Bucket="pol",
                                                               Policy=twenty_statements("pol"))
            found, errors, cpu, _ = measured(server, credentials, "get", clients, seconds, 1000,
                                             ["pol"])
            row = found["GetObject"]
            figures[label] = (row["rate"], cpu)
            rows.append([label, fmt(row["rate"]), fmt(row["p50"], 2), fmt(row["p99"], 2),
                         fmt(cpu, 3), errors])
            print(" ".join(map(str, rows[-1])), file=sys.stderr, flush=True)
    finally:
        server.close()
        shutil.rmtree(scratch, ignore_errors=True)
    table(f"5. Signed GETs with a bucket policy beside without, tmpfs, {clients} clients, root",
          ("bucket policy", "req/s", "p50 ms", "p99 ms", "cpu ms/req", "errors"), rows)
    (plain_rate, plain_cpu), (with_rate, with_cpu) = figures["no policy"], figures["20 statements"]
    print(f"with / without: req/s {with_rate / plain_rate:.2f}, cpu ms/req "
          f"{with_cpu / plain_cpu if plain_cpu else float('nan'):.2f}")


def access_point(seconds, clients):
    """Section 6: the bucket's GETs beside the same GETs through an access point's alias."""
    scratch = tempfile.mkdtemp(prefix="quoravin-s3-load-", dir="/dev/shm")
    server = loadkit.start_server(config=dict(ENFORCE, data_dir=os.path.join(scratch, "data")))
    rows, rates = [], {}
    try:
        credentials = (server.access_key, server.secret_key)
        make_buckets(server, ["apb"])
        generator(server, credentials, "prefill", clients, 1000, "apb")
        control = loadkit.client(server, "s3control", proxies={"http": server.endpoint})
        alias = control.create_access_point(AccountId=loadkit.harness.ACCOUNT_ID, Name="load",
                                            Bucket="apb")["Alias"]
        for label, target in (("bucket", "apb"), ("alias", alias)):
            found, errors, cpu, _ = measured(server, credentials, "get", clients, seconds, 1000,
                                             [target])
            row = found["GetObject"]
            rates[label] = row["rate"]
            rows.append([label, fmt(row["rate"]), fmt(row["p50"], 2), fmt(row["p99"], 2),
                         fmt(cpu, 3), errors])
            print(" ".join(map(str, rows[-1])), file=sys.stderr, flush=True)
    finally:
        server.close()
        shutil.rmtree(scratch, ignore_errors=True)
    table(f"6. Signed 4 KiB GETs on the bucket and through an access point's alias, tmpfs, "
          f"{clients} clients, root", ("addressed by", "req/s", "p50 ms", "p99 ms",
                                       "cpu ms/req", "errors"), rows)
    print(f"alias / bucket: req/s {rates['alias'] / rates['bucket']:.2f}")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--access-point":
        seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
        clients = int(sys.argv[3]) if len(sys.argv) > 3 else 32
        access_point(seconds, clients)
        return
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    clients = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    sections = sys.argv[3] if len(sys.argv) > 3 else "12345"
    print(f"cores: {os.cpu_count()} (server: {os.environ.get('LOAD_SERVER_CPUS', 'all')}, "
          f"generator: {CLIENT_CPUS or 'all'}); load average {os.getloadavg()[0]:.1f}; "
          f"{seconds} s per row")
    disk = subprocess.run(["df", "-h", "--output=source,fstype,size", tempfile.gettempdir()],
                          capture_output=True, text=True).stdout.splitlines()[-1]
    print(f"disk data directory: {tempfile.gettempdir()} on {disk}")
    if "1" in sections:
        small_objects(seconds, clients)
    if "2" in sections:
        sizes(seconds, clients)
    if "3" in sections:
        bandwidth()
    if "4" in sections:
        one_key(seconds, clients)
    if "5" in sections:
        policy(seconds, clients)


if __name__ == "__main__":
    main()
