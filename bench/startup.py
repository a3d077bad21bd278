"""Start-up to the first healthy answer, with an empty data directory and with one that holds
100,000 S3 objects, 100,000 SQS messages, 5,000 IAM users, 100,000 secrets, 100,000 SSM
parameters, 10,000 EFS file systems, 1,000 hosted zones of 10 record sets each, 10,000 SES
identities, 1,000 requested certificates, the account public access block, 1,000 S3 Files file
systems, 100,000 S3 Tables namespaces in one table bucket and 100,000 S3 Vectors vectors of 8
components in one index, side by side:

  [QUORAVIN_COMPARE=other/quoravin] [STARTUP_STORED=dir] bench/startup.sh [starts per row]

The loaded data directory is filled once (S3 through bench/s3_load's prefill when the bench
build has it, else boto3), then every start runs on a copy of it (the blobs linked, not
copied), so that each start finds the same files. "Empty" is a data directory that one start
made and nothing filled; "new directory" is the very first start, which also makes the keys and
files. Figures: the median and the slowest of the starts (default 5 per row), from spawning the
process to the first 200 of the health route; the server's RSS then, and once the loads and the
check ended; the time until each service whose stored state loads after the server answers said
it was loaded (its calls wait until then); and the time until the S3 background check of the
stored objects logged its end. QUORAVIN_COMPARE names a second executable whose rows are printed
beside (an earlier build, say), the two starting by turns; STARTUP_STORED names a
directory that keeps the filled data directory between runs (filled when it holds none).
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import loadkit

import harness  # noqa: E402  (on the path through loadkit)

BUILD = os.environ.get("QUORAVIN_BUILD_DIR", "build")
OBJECTS = int(os.environ.get("STARTUP_OBJECTS", "100000"))
MESSAGES = int(os.environ.get("STARTUP_MESSAGES", "100000"))
USERS = int(os.environ.get("STARTUP_USERS", "5000"))
SECRETS = int(os.environ.get("STARTUP_SECRETS", "100000"))
PARAMETERS = int(os.environ.get("STARTUP_PARAMETERS", "100000"))
FILE_SYSTEMS = int(os.environ.get("STARTUP_FILE_SYSTEMS", "10000"))
ZONES = int(os.environ.get("STARTUP_ZONES", "1000"))
IDENTITIES = int(os.environ.get("STARTUP_IDENTITIES", "10000"))
CERTIFICATES = int(os.environ.get("STARTUP_CERTIFICATES", "1000"))
FILES = int(os.environ.get("STARTUP_FILES", "1000"))
NAMESPACES = int(os.environ.get("STARTUP_NAMESPACES", "100000"))
VECTORS = int(os.environ.get("STARTUP_VECTORS", "100000"))
STARTED = "S3 object check started"
FINISHED = "S3 object check finished"
OPENED = "S3 state opened in "
# The services whose stored state loads after the server answers, by the line that ends it.
LOADED = {"IAM": "IAM state loaded in ", "SQS": "SQS state loaded in ", "S3": "S3 state loaded in ",
          "Audit": "Audit journal state loaded in ",
          "Secrets Manager": "Secrets Manager state loaded in ",
          "Parameter Store": "Parameter Store state loaded in ",
          "EFS": "EFS state loaded in ",
          "Route 53": "Route 53 state loaded in ",
          "SES": "SES state loaded in ",
          "ACM": "ACM state loaded in ",
          "S3 Control": "S3 Control state loaded in ",
          "S3 Files": "S3 Files state loaded in ",
          "S3 Tables": "S3 Tables state loaded in ",
          "S3 Vectors": "S3 Vectors state loaded in "}
# S3 Files makes file systems only with the local NFS provider settings.
FILES_NFS = {"files_nfs": {
    "bind_ip": "127.0.0.1", "advertised_ipv4": "127.0.0.1",
    "subnets": {"subnet-0123abcd": {"vpc_id": "vpc-0123abcd", "availability_zone_id": "use1-az1",
                                    "security_groups": {"sg-0123abcd": ["127.0.0.1"]}}}}}
# A build that reads the audit journal's records before it answers says nothing of their load.
AUDIT_LOADING = ", its records loading"


def fill_s3(server):
    s3 = loadkit.client(server, "s3")
    s3.create_bucket(Bucket="startup")
    generator = os.path.join(BUILD, "bench", "s3_load")
    if os.access(generator, os.X_OK):
        subprocess.run([generator, server.endpoint, server.access_key, server.secret_key,
                        "prefill", "32", str(OBJECTS), "startup"],
                       check=True, capture_output=True, timeout=3600)
        return
    clients = [loadkit.client(server, "s3") for _ in range(16)]
    loadkit.in_threads(clients, lambda c, n: c.put_object(Bucket="startup", Key=f"k/{n}",
                                                          Body=b"o" * 64),
                       range(OBJECTS), patience=3600)


def fill_sqs(server):
    sqs = loadkit.client(server, "sqs")
    url = sqs.create_queue(QueueName="startup")["QueueUrl"]
    clients = [loadkit.client(server, "sqs") for _ in range(16)]

    def batch(client, n):
        entries = [{"Id": str(i), "MessageBody": f"message {n}-{i}"} for i in range(10)]
        failed = client.send_message_batch(QueueUrl=url, Entries=entries).get("Failed")
        if failed:
            raise RuntimeError(f"SendMessageBatch failed: {failed}")

    loadkit.in_threads(clients, batch, range(MESSAGES // 10), patience=3600)


def fill_secrets(server):
    generator = os.path.join(BUILD, "bench", "secrets_load")
    if os.access(generator, os.X_OK):
        subprocess.run([generator, server.endpoint, server.access_key, server.secret_key,
                        "fill", "0", str(SECRETS), "32"],
                       check=True, capture_output=True, timeout=3600)
        return
    clients = [loadkit.client(server, "secretsmanager") for _ in range(16)]
    loadkit.in_threads(clients, lambda c, n: c.create_secret(Name=f"startup/{n}",
                                                             SecretString="s" * 1024),
                       range(SECRETS), patience=3600)


def fill_parameters(server):
    """Parameters in groups of 1,000, every tenth a SecureString; Advanced, whose quota holds
    100,000 in a region."""
    clients = [loadkit.client(server, "ssm") for _ in range(16)]
    loadkit.in_threads(clients, lambda c, n: c.put_parameter(
        Name=f"/startup/g{n // 1000}/p{n}", Value="v" * 64, Tier="Advanced",
        Type="SecureString" if n % 10 == 0 else "String"), range(PARAMETERS), patience=3600)


def fill_file_systems(server):
    clients = [loadkit.client(server, "efs") for _ in range(16)]
    loadkit.in_threads(clients, lambda c, n: c.create_file_system(CreationToken=f"startup-{n}"),
                       range(FILE_SYSTEMS), patience=3600)


def fill_zones(server):
    """Public zones of 10 A record sets each, written in one batch per zone."""
    def zone(client, n):
        name = f"z{n}.startup.test."
        created = client.create_hosted_zone(Name=name, CallerReference=f"startup-{n}")
        client.change_resource_record_sets(
            HostedZoneId=created["HostedZone"]["Id"],
            ChangeBatch={"Changes": [
                {"Action": "CREATE", "ResourceRecordSet": {
                    "Name": f"h{k}.{name}", "Type": "A", "TTL": 60,
                    "ResourceRecords": [{"Value": "127.0.0.2"}]}} for k in range(10)]})

    clients = [loadkit.client(server, "route53") for _ in range(16)]
    loadkit.in_threads(clients, zone, range(ZONES), patience=3600)


def fill_identities(server):
    """Domain identities, half of them under the stored zones so that their checks find zones."""
    clients = [loadkit.client(server, "sesv2") for _ in range(16)]
    loadkit.in_threads(
        clients, lambda c, n: c.create_email_identity(
            EmailIdentity=f"i{n}.z{n % max(1, ZONES)}.startup.test" if n % 2 else f"i{n}.ses.test"),
        range(IDENTITIES), patience=3600)


def fill_certificates(server):
    """Certificates requested with two names each, waiting for their validation records."""
    def request(client, n):
        client.request_certificate(DomainName=f"c{n}.startup.test",
                                   SubjectAlternativeNames=[f"*.c{n}.startup.test"])

    clients = [loadkit.client(server, "acm") for _ in range(16)]
    loadkit.in_threads(clients, request, range(CERTIFICATES), patience=3600)


def fill_s3control(server):
    """The account public access block, S3 Control's one record that its API makes today; the
    client reaches the server as its HTTP proxy, since the account id leads the host."""
    control = loadkit.client(server, "s3control", proxies={"http": server.endpoint})
    control.put_public_access_block(
        AccountId=harness.ACCOUNT_ID,
        PublicAccessBlockConfiguration={"BlockPublicAcls": True})


def fill_files(server):
    """File systems over prefixes of one versioned bucket, under a role that may read it."""
    s3 = loadkit.client(server, "s3")
    s3.create_bucket(Bucket="startup-files")
    s3.put_bucket_versioning(Bucket="startup-files", VersioningConfiguration={"Status": "Enabled"})
    iam = loadkit.client(server, "iam")
    trust = {"Version": "2012-10-17", "Statement": [
        {"Effect": "Allow", "Principal": {"Service": "s3files.amazonaws.com"},
         "Action": "sts:AssumeRole"}]}
    role = iam.create_role(RoleName="startup-files",
                           AssumeRolePolicyDocument=json.dumps(trust))["Role"]["Arn"]
    iam.put_role_policy(RoleName="startup-files", PolicyName="bucket", PolicyDocument=json.dumps({
        "Version": "2012-10-17", "Statement": [
            {"Effect": "Allow", "Action": "s3:ListBucket", "Resource": "arn:aws:s3:::startup-files"},
            {"Effect": "Allow", "Action": "s3:GetObject",
             "Resource": "arn:aws:s3:::startup-files/*"}]}))
    clients = [loadkit.client(server, "s3files") for _ in range(16)]
    loadkit.in_threads(clients, lambda c, n: c.create_file_system(
        bucket="arn:aws:s3:::startup-files", prefix=f"p{n}/", roleArn=role,
        clientToken=f"startup-{n}"), range(FILES), patience=3600)


def fill_tables(server):
    """One table bucket holding the S3 Tables namespaces."""
    tables = loadkit.client(server, "s3tables")
    arn = tables.create_table_bucket(name="startup-tables")["arn"]
    clients = [loadkit.client(server, "s3tables") for _ in range(16)]
    loadkit.in_threads(clients, lambda c, n: c.create_namespace(
        tableBucketARN=arn, namespace=[f"startup_{n}"]), range(NAMESPACES), patience=3600)


def fill_vectors(server):
    """One vector index holding the S3 Vectors vectors, put 500 a call."""
    vectors = loadkit.client(server, "s3vectors")
    vectors.create_vector_bucket(vectorBucketName="startup-vectors")
    index = {"vectorBucketName": "startup-vectors", "indexName": "startup"}
    vectors.create_index(**index, dataType="float32", dimension=8, distanceMetric="euclidean")
    clients = [loadkit.client(server, "s3vectors") for _ in range(16)]
    loadkit.in_threads(clients, lambda c, batch: c.put_vectors(**index, vectors=[
        {"key": f"v{n:06}", "data": {"float32": [n % 7, n % 11, n % 13, 1, 2, 3, 4, n / 1000]},
         "metadata": {"n": n}} for n in range(batch, min(batch + 500, VECTORS))]),
        range(0, VECTORS, 500), patience=3600)


def fill():
    """A data directory holding the stored state; the caller removes its parent."""
    server = loadkit.start_server(config={"s3": FILES_NFS})
    try:
        began = time.monotonic()
        fill_s3(server)
        fill_sqs(server)
        loadkit.fill_account(server, USERS, 0)
        fill_secrets(server)
        fill_parameters(server)
        fill_file_systems(server)
        fill_zones(server)
        fill_identities(server)
        fill_certificates(server)
        fill_s3control(server)
        fill_files(server)
        fill_tables(server)
        fill_vectors(server)
        print(f"filled in {time.monotonic() - began:.0f} s: {OBJECTS} S3 objects, {MESSAGES} SQS "
              f"messages, {USERS} IAM users, {SECRETS} secrets, {PARAMETERS} SSM parameters, "
              f"{FILE_SYSTEMS} EFS file systems, {ZONES} hosted zones, {IDENTITIES} SES identities, "
              f"{CERTIFICATES} certificates, {FILES} S3 Files file systems, "
              f"{NAMESPACES} S3 Tables namespaces, {VECTORS} S3 Vectors vectors",
              file=sys.stderr, flush=True)
        server.stop()
        keep = tempfile.mkdtemp(prefix="quoravin-startup-")
        shutil.copytree(server.data_dir, os.path.join(keep, "data"), symlinks=True)
        return keep
    finally:
        server.close()


def started_once():
    """A data directory that one start made and nothing filled; the caller removes its parent."""
    server = loadkit.start_server()
    try:
        server.stop()
        keep = tempfile.mkdtemp(prefix="quoravin-startup-")
        shutil.copytree(server.data_dir, os.path.join(keep, "data"), symlinks=True)
        return keep
    finally:
        server.close()


def copy_or_link(source, target):
    """Blobs are never changed in place, so the copies share them; everything else is copied."""
    name = os.path.basename(source)
    if os.path.basename(os.path.dirname(source)) == "s3" and not name.startswith(".") \
            and not name.startswith("catalog."):
        os.link(source, target)
    else:
        shutil.copy2(source, target)


def one_start(executable, stored):
    """(seconds to the first healthy answer, RSS MiB then, seconds to the end of the S3 check
    or None, {service: seconds until its state was loaded}, RSS MiB once the loads and the
    check ended) of one start, on a copy of `stored` when given."""
    server = harness.Server(executable=executable)
    try:
        if stored:
            shutil.rmtree(server.data_dir, ignore_errors=True)
            shutil.copytree(os.path.join(stored, "data"), server.data_dir, symlinks=True,
                            copy_function=copy_or_link)
        began = time.monotonic()
        server.start()
        healthy = time.monotonic() - began
        rss = loadkit.rss_mb(server.process.pid)
        checked = None
        loaded = {}
        # A build without the background check never says it began; one that loads the S3
        # catalog in the background begins the check once it is loaded, and says when each
        # load ended (an earlier build says nothing of loads: its check's end ends the wait).
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline and server.process.poll() is None:
            output = server.output()
            if STARTED in output or OPENED in output:
                deadline = began + 300
            for name, line in LOADED.items():
                if name not in loaded and line in output:
                    loaded[name] = time.monotonic() - began
            if checked is None and FINISHED in output:
                checked = time.monotonic() - began
            # An earlier build loads IAM before it answers and says nothing of it; IAM's load
            # ends long before the S3 check does.
            awaited = [name for name in LOADED
                       if name != "IAM" and (name != "Audit" or AUDIT_LOADING in output)]
            if checked is not None and (not loaded or all(name in loaded for name in awaited)):
                break
            time.sleep(0.01)
        settled = loadkit.rss_mb(server.process.pid) if server.process.poll() is None else rss
        return healthy, rss, checked, loaded, settled
    finally:
        server.close()


def median_ms(values):
    return f"{statistics.median(values) * 1000:.0f}" if values else "-"


def summary(label, runs):
    healthy = [run[0] * 1000 for run in runs]
    return (label, f"{statistics.median(healthy):.0f}", f"{max(healthy):.0f}",
            f"{statistics.median(run[1] for run in runs):.0f}",
            f"{statistics.median(run[4] for run in runs):.0f}",
            *(median_ms([run[3][name] for run in runs if name in run[3]]) for name in LOADED),
            median_ms([run[2] for run in runs if run[2] is not None]))


def rows_of(executables, data, starts):
    """One summary per executable of `starts` starts on `data`, the executables taking turns
    start by start, so that a machine whose load drifts weighs on each alike."""
    runs = {name: [] for name, _ in executables}
    for _ in range(starts):
        for name, executable in executables:
            runs[name].append(one_start(executable, data))
    return runs


def main():
    starts = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    executables = loadkit.executables()
    print(f"cores: {os.cpu_count()}; load average {os.getloadavg()[0]:.1f}; {starts} starts per "
          "row")
    kept = os.environ.get("STARTUP_STORED")
    if kept and os.path.isdir(os.path.join(kept, "data")):
        stored = kept
    else:
        stored = fill()
        if kept:
            shutil.move(os.path.join(stored, "data"), os.path.join(kept, "data"))
            shutil.rmtree(stored, ignore_errors=True)
            stored = kept
    empty = started_once()
    try:
        runs = {label: rows_of(executables, data, starts)
                for label, data in (("new directory", None), ("empty", empty),
                                    ("stored", stored))}
        rows = []
        for name, _ in executables:
            for label in ("new directory", "empty", "stored"):
                rows.append(summary(f"{name}, {label}", runs[label][name]))
            ratio = float(rows[-1][1]) / max(1.0, float(rows[-2][1]))
            rows.append((f"{name}, stored / empty", f"{ratio:.2f}", "", "", "",
                         *[""] * len(LOADED), ""))
    finally:
        shutil.rmtree(empty, ignore_errors=True)
        if stored != kept:
            shutil.rmtree(stored, ignore_errors=True)
    print(f"\nStart-up to the first healthy answer (ms); stored: {OBJECTS} S3 objects, "
          f"{MESSAGES} SQS messages, {USERS} IAM users, {SECRETS} secrets, {PARAMETERS} SSM "
          f"parameters, {FILE_SYSTEMS} EFS file systems")
    loadkit.table(("executable, data", "median ms", "slowest ms", "RSS MiB", "RSS MiB loaded",
           *(f"{name} loaded ms" for name in LOADED), "S3 check done ms"), rows)


if __name__ == "__main__":
    main()
