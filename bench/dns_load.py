"""The DNS server under load beside nsd: one table from one run.

dnsperf asks DURATION seconds for one query mix (a hit, a CNAME chain to it, a name that does
not exist) of the zone "example.test": first nsd (one server process, `server-count: 1`) serving
the records from a zone file on a free loopback port, then the server with the same records
made through Route 53, then the server again with 10,000 record sets in the zone. Prints
queries per second of each and the ratios: the goal is at least half of nsd's rate, and the
large zone within 1.5 times the small one's cost. Needs dnsperf and the nsd that
scripts/bootstrap unpacks into build/nsd (never installed: its package would start a server on
port 53).

    bench/dns_load.sh [duration seconds, default 10]
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import loadkit

ZONE = "example.test"
MIX = ["www.example.test A", "alias.example.test A", "nope.example.test A"]
SMALL = 100
LARGE = 10_000
BATCH = 1000


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def filler(n):
    return f"h{n:05}.{ZONE}"


def zone_file(sets):
    lines = [f"$ORIGIN {ZONE}.", "$TTL 300",
             "@ SOA ns-1.ns.quoravin.internal. hostmaster.example.test. 1 7200 900 1209600 86400",
             "@ NS ns-1.ns.quoravin.internal.", "www A 127.0.0.2", "alias CNAME www"]
    lines += [f"{filler(n)}. A 127.0.0.3" for n in range(sets)]
    return "\n".join(lines) + "\n"


class Nsd:
    """nsd from build/nsd on a free loopback port, serving the zone with `sets` filler sets."""

    def __init__(self, build_dir, sets):
        program = os.path.join(build_dir, "nsd", "usr", "sbin", "nsd")
        if not os.access(program, os.X_OK):
            raise SystemExit(f"dns_load: {program} is missing; scripts/bootstrap unpacks it")
        self.root = tempfile.mkdtemp(prefix="dns-load-nsd-")
        self.port = free_udp_port()
        with open(os.path.join(self.root, "example.test.zone"), "w") as out:
            out.write(zone_file(sets))
        config = os.path.join(self.root, "nsd.conf")
        with open(config, "w") as out:
            out.write(f"""server:
  ip-address: 127.0.0.1
  port: {self.port}
  do-ip6: no
  server-count: 1
  username: ""
  chroot: ""
  zonesdir: "{self.root}"
  database: ""
  zonelistfile: "{self.root}/zone.list"
  xfrdfile: "{self.root}/xfrd.state"
  pidfile: "{self.root}/nsd.pid"
  logfile: "{self.root}/nsd.log"
  # Response rate limiting would drop most of one client's queries.
  rrl-ratelimit: 0
  rrl-whitelist-ratelimit: 0
remote-control:
  control-enable: no
zone:
  name: {ZONE}
  zonefile: example.test.zone
""")
        self.process = subprocess.Popen([program, "-d", "-c", config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_answering(self.port)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)


def wait_answering(port, deadline=30):
    end = time.monotonic() + deadline
    while True:
        done = subprocess.run(["dig", "@127.0.0.1", "-p", str(port), "+norecurse", "+short",
                               "+time=1", "+tries=1", f"www.{ZONE}", "A"],
                              capture_output=True, text=True)
        if done.stdout.strip() == "127.0.0.2":
            return
        if time.monotonic() > end:
            raise RuntimeError(f"nothing answers www.{ZONE} on port {port}")
        time.sleep(0.2)


def dnsperf(port, duration, queries):
    done = subprocess.run(["dnsperf", "-s", "127.0.0.1", "-p", str(port), "-d", queries,
                           "-l", str(duration), "-c", "4", "-q", "64"],
                          capture_output=True, text=True, timeout=duration + 60, check=True)
    found = re.search(r"Queries per second:\s+([0-9.]+)", done.stdout)
    if not found:
        raise RuntimeError(f"dnsperf printed no rate:\n{done.stdout}{done.stderr}")
    lost = re.search(r"Queries lost:\s+(\d+)", done.stdout)
    return float(found.group(1)), int(lost.group(1)) if lost else 0


def fill(server, sets):
    """The zone on the server, with the mix's records and `sets` filler sets."""
    r53 = loadkit.client(server, "route53")
    zone = r53.create_hosted_zone(Name=ZONE, CallerReference=f"dns-load-{sets}")["HostedZone"]
    changes = [
        {"Action": "CREATE", "ResourceRecordSet": {
            "Name": f"www.{ZONE}", "Type": "A", "TTL": 300,
            "ResourceRecords": [{"Value": "127.0.0.2"}]}},
        {"Action": "CREATE", "ResourceRecordSet": {
            "Name": f"alias.{ZONE}", "Type": "CNAME", "TTL": 300,
            "ResourceRecords": [{"Value": f"www.{ZONE}"}]}},
    ]
    changes += [{"Action": "CREATE", "ResourceRecordSet": {
        "Name": filler(n), "Type": "A", "TTL": 300,
        "ResourceRecords": [{"Value": "127.0.0.3"}]}} for n in range(sets)]
    for start in range(0, len(changes), BATCH):
        r53.change_resource_record_sets(HostedZoneId=zone["Id"],
                                        ChangeBatch={"Changes": changes[start:start + BATCH]})


def server_rate(sets, duration, queries):
    server = loadkit.start_server(config={"dns": {"listen": "127.0.0.1:0",
                                                  "address": "127.0.0.1"}})
    try:
        fill(server, sets)
        port = server.announced_port("DNS")
        wait_answering(port)
        return dnsperf(port, duration, queries)
    finally:
        server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("duration", nargs="?", type=int, default=10)
    arguments = parser.parse_args()
    missing = [tool for tool in ("dnsperf", "dig") if shutil.which(tool) is None]
    if missing:
        raise SystemExit(f"dns_load: {' '.join(missing)} missing; scripts/bootstrap installs them")
    build_dir = os.environ["QUORAVIN_BUILD_DIR"]

    scratch = tempfile.mkdtemp(prefix="dns-load-")
    try:
        queries = os.path.join(scratch, "queries")
        with open(queries, "w") as out:
            out.write("\n".join(MIX) + "\n")
        print(f"cores: {os.cpu_count()}; {arguments.duration} s per run; mix: {', '.join(MIX)}")
        nsd = Nsd(build_dir, SMALL)
        try:
            reference, reference_lost = dnsperf(nsd.port, arguments.duration, queries)
        finally:
            nsd.close()
        print(f"{'nsd':<28} {reference:>10.0f} queries/s ({reference_lost} lost)")
        small, small_lost = server_rate(SMALL, arguments.duration, queries)
        print(f"{f'quoravin, {SMALL} sets':<28} {small:>10.0f} queries/s ({small_lost} lost)")
        large, large_lost = server_rate(LARGE, arguments.duration, queries)
        print(f"{f'quoravin, {LARGE} sets':<28} {large:>10.0f} queries/s ({large_lost} lost)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    ratio = small / reference if reference else float("nan")
    growth = small / large if large else float("inf")
    print(f"quoravin / nsd: {ratio:.2f} (goal >= 0.5)")
    print(f"cost with {LARGE} sets / with {SMALL}: {growth:.2f} (goal <= 1.5)")
    return 0 if ratio >= 0.5 and growth <= 1.5 else 1


if __name__ == "__main__":
    sys.exit(main())
