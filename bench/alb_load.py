"""An Application Load Balancer under load, beside its target alone and beside nginx as a
reverse proxy to the same target: one table from one run.

wrk with CONNECTIONS connections for DURATION seconds asks for a 1 KiB file that nginx serves on
loopback: straight from nginx; through a second nginx that proxies to it (`proxy_pass` to an
`upstream` with `keepalive 64`, HTTP/1.1 with the Connection header cleared, as many workers as
the server has cores to run on: each row names what forwards and on how many cores), the
reference a forwarding hop is measured against; and through
the server, each request carrying a Host header naming a balancer whose listener forwards to one
"ip" target group holding nginx as its one healthy target. With QUORAVIN_COMPARE naming another
quoravin executable (an earlier build), that one's balancer row follows this build's. ROUNDS
rounds (default 1) alternate the rows; each row reports the median round's requests per second
and p99, the median CPU time per request of the process answering (the proxy's CPU counts its
workers; nginx straight has none shown), and the balancer's ratios to the proxy. Needs wrk and nginx (apt-get install wrk
nginx-light); each server runs on a fresh data directory with EC2's default network, where the
balancer's subnets come from.

    bench/alb_load.sh [duration seconds, default 30] [connections, default 64] [rounds, default 1]
"""

import argparse
import os
import statistics
import sys
import tempfile
import urllib.request

import loadkit
from signed_load import Nginx

import elbv2_calls  # noqa: E402 (tests/e2e is on the path through loadkit)

FILE_BYTES = 1024


def server_cores():
    """How many cores the server may run on: those of LOAD_SERVER_CPUS, else this process's."""
    if not loadkit.SERVER_CPUS:
        return len(os.sched_getaffinity(0))
    count = 0
    for part in loadkit.SERVER_CPUS.split(","):
        low, _, high = part.partition("-")
        count += int(high or low) - int(low) + 1
    return count


class NginxProxy(Nginx):
    """nginx on a free loopback port proxying every request to `target_port` over kept
    connections, with `workers` worker processes (on LOAD_SERVER_CPUS when set)."""

    def __init__(self, target_port, workers):
        self.root = tempfile.mkdtemp(prefix="quoravin-bench-proxy-")
        self.port = loadkit.harness.free_port()
        os.makedirs(os.path.join(self.root, "logs"))
        os.chmod(self.root, 0o755)
        with open(os.path.join(self.root, "nginx.conf"), "w") as conf:
            conf.write(f"""daemon off;
worker_processes {workers};
pid {self.root}/nginx.pid;
error_log {self.root}/logs/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  keepalive_requests 1000000;
  upstream target {{ server 127.0.0.1:{target_port}; keepalive 64; }}
  server {{
    listen 127.0.0.1:{self.port};
    location / {{
      proxy_pass http://target;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }}
  }}
}}
""")
        pin = ["taskset", "-c", loadkit.SERVER_CPUS] if loadkit.SERVER_CPUS else []
        self.start(lambda answer: True, "the nginx proxy did not start", pin)

    def cpu_seconds(self):
        """CPU seconds of the master and its workers."""
        with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as children:
            workers = [int(pid) for pid in children.read().split()]
        return sum(loadkit.cpu_seconds(pid) for pid in [self.process.pid, *workers])

    def run(self, connections, duration):
        before = self.cpu_seconds()
        result = loadkit.wrk(self.url, connections=connections, duration=duration)
        return with_cpu(result, self.cpu_seconds() - before)


def with_cpu(result, seconds):
    """`result` with the CPU time its server spent per answered request, in microseconds: the
    figure a busy machine disturbs far less than the rate."""
    result["cpu_us"] = seconds * 1e6 / result["requests"] if result["requests"] else float("nan")
    return result


def balancer_to(server, port):
    """The DNS name of a balancer whose listener on the server's port forwards to one healthy
    "ip" target, 127.0.0.1:`port`."""
    elb = loadkit.client(server, "elbv2")
    vpc, subnets = elbv2_calls.default_network(loadkit.client(server, "ec2"))
    balancer = elb.create_load_balancer(Name="alb-load", Subnets=subnets[:2])["LoadBalancers"][0]
    group = elb.create_target_group(
        Name="alb-load", Protocol="HTTP", Port=port, VpcId=vpc, TargetType="ip",
        HealthCheckPath="/health", HealthCheckIntervalSeconds=5, HealthCheckTimeoutSeconds=2,
        HealthyThresholdCount=2)["TargetGroups"][0]
    elb.register_targets(TargetGroupArn=group["TargetGroupArn"],
                         Targets=[{"Id": "127.0.0.1", "Port": port}])
    elb.create_listener(
        LoadBalancerArn=balancer["LoadBalancerArn"], Protocol="HTTP", Port=server.port,
        DefaultActions=[{"Type": "forward", "TargetGroupArn": group["TargetGroupArn"]}])
    elb.get_waiter("target_in_service").wait(
        TargetGroupArn=group["TargetGroupArn"], WaiterConfig={"Delay": 1, "MaxAttempts": 60})
    return balancer["DNSName"]


class Balanced:
    """One server with a balancer in front of nginx; `run` measures it with wrk."""

    def __init__(self, executable, nginx, body):
        self.server = loadkit.start_server(env=elbv2_calls.DEFAULT_NETWORK,
                                           executable=executable)
        try:
            self.host = f"{balancer_to(self.server, nginx.port)}:{self.server.port}"
            self.url = self.server.endpoint + "/health"
            probe = urllib.request.Request(self.url, headers={"Host": self.host})
            with urllib.request.urlopen(probe, timeout=10) as reply:
                if reply.read() != body:
                    raise RuntimeError("the balancer did not answer with nginx's file")
        except BaseException:
            self.server.close()
            raise

    def run(self, connections, duration):
        pid = self.server.process.pid
        before = loadkit.cpu_seconds(pid)
        result = loadkit.wrk(self.url, connections=connections, duration=duration,
                             headers=[f"Host: {self.host}"])
        return with_cpu(result, loadkit.cpu_seconds(pid) - before)

    def close(self):
        self.server.close()


def median_round(results):
    """The round of median rate, with the failures of every round added up."""
    ordered = sorted(results, key=lambda result: result["rate"])
    chosen = dict(ordered[(len(ordered) - 1) // 2])
    for name in ("non_2xx", "socket_errors", "timeouts"):
        chosen[name] = sum(result[name] for result in results)
    chosen["rates"] = [result["rate"] for result in results]
    if "cpu_us" in chosen:
        chosen["cpu_us"] = statistics.median(result["cpu_us"] for result in results)
    return chosen


def row(name, result, threads=""):
    rounds = ""
    if len(result["rates"]) > 1:
        rounds = "  rounds " + "/".join(f"{rate / 1000:.1f}k" for rate in result["rates"])
    cpu = f"  {result['cpu_us']:>6.1f} CPU us/request" if "cpu_us" in result else ""
    threads = f"  {threads}" if threads else ""
    print(f"{name:<30} {result['rate']:>10.0f} requests/s  p99 {result['p99']:>7.2f} ms{cpu}{threads}  "
          f"({result['requests']} requests, {result['non_2xx']} non-2xx, "
          f"{result['socket_errors']} socket errors, {result['timeouts']} timeouts){rounds}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("duration", nargs="?", type=int, default=30)
    parser.add_argument("connections", nargs="?", type=int, default=64)
    parser.add_argument("rounds", nargs="?", type=int, default=1)
    arguments = parser.parse_args()
    loadkit.require_tools("wrk", "nginx")

    body = bytes(ord("a") + i % 26 for i in range(FILE_BYTES))
    workers = server_cores()
    nginx = Nginx(body)
    proxy = None
    balanced = []
    try:
        proxy = NginxProxy(nginx.port, workers)
        for name, executable in loadkit.executables():
            balanced.append((f"balancer ({name})", Balanced(executable, nginx, body)))

        with open("/proc/loadavg") as load:
            average = " ".join(load.read().split()[:3])
        print(f"cores: {os.cpu_count()} (server and proxy on {workers}); load average "
              f"{average}; {arguments.connections} connections, {arguments.duration} s per run, "
              f"{arguments.rounds} round(s), a {FILE_BYTES}-byte file")
        runs = {"nginx straight": [], "nginx reverse proxy": []}
        runs.update({name: [] for name, _ in balanced})
        for _ in range(arguments.rounds):
            runs["nginx straight"].append(loadkit.wrk(
                nginx.url, connections=arguments.connections, duration=arguments.duration))
            runs["nginx reverse proxy"].append(
                proxy.run(arguments.connections, arguments.duration))
            for name, target in balanced:
                runs[name].append(target.run(arguments.connections, arguments.duration))
        medians = {name: median_round(results) for name, results in runs.items()}
        # What forwards on each side: nginx's workers, and the server's connection threads (it
        # forwards each request on the thread of its connection), both on the same cores.
        threads = {"nginx reverse proxy": f"{workers} workers on {workers} cores"}
        threads.update({name: f"{arguments.connections} connection threads on {workers} cores"
                        for name, _ in balanced})
        for name, result in medians.items():
            row(name, result, threads.get(name, ""))
        reference = medians["nginx reverse proxy"]
        failed = False
        for name, _ in balanced:
            result = medians[name]
            rate = result["rate"] / reference["rate"] if reference["rate"] else float("nan")
            p99 = result["p99"] / reference["p99"] if reference["p99"] else float("nan")
            cpu = result["cpu_us"] / reference["cpu_us"] if reference["cpu_us"] else float("nan")
            print(f"ratio {name}/proxy: {rate:.2f} requests/s, {p99:.2f} p99 latency, "
                  f"{cpu:.2f} CPU per request")
            failed = failed or bool(result["non_2xx"] or result["socket_errors"] or
                                    result["timeouts"])
        if failed:
            print("a balancer's run had failures", file=sys.stderr)
            return 1
        return 0
    finally:
        for _, target in balanced:
            target.close()
        if proxy:
            proxy.close()
        nginx.close()


if __name__ == "__main__":
    sys.exit(main())
