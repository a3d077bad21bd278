"""An Application Load Balancer under load, beside its target alone: one table from one run.

wrk with CONNECTIONS connections for DURATION seconds asks for a 1 KiB file that nginx serves on
loopback, first straight from nginx, then through the server: each request carries a Host
header naming a balancer whose listener forwards to one "ip" target group holding nginx as its
one healthy target. Prints requests per second and p99 latency of both, and their ratios.
Needs wrk and nginx (apt-get install wrk nginx-light); the server runs on a fresh data
directory with EC2's default network, where the balancer's subnets come from.

    bench/alb_load.sh [duration seconds, default 30] [connections, default 64]
"""

import argparse
import os
import sys
import urllib.request

import loadkit
from signed_load import Nginx

import elbv2_calls  # noqa: E402 (tests/e2e is on the path through loadkit)

FILE_BYTES = 1024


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


def row(name, result):
    print(f"{name:<22} {result['rate']:>10.0f} requests/s  p99 {result['p99']:>7.2f} ms  "
          f"({result['requests']} requests, {result['non_2xx']} non-2xx, "
          f"{result['socket_errors']} socket errors, {result['timeouts']} timeouts)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("duration", nargs="?", type=int, default=30)
    parser.add_argument("connections", nargs="?", type=int, default=64)
    arguments = parser.parse_args()
    loadkit.require_tools("wrk", "nginx")

    body = bytes(ord("a") + i % 26 for i in range(FILE_BYTES))
    nginx = Nginx(body)
    server = None
    try:
        server = loadkit.start_server(env=elbv2_calls.DEFAULT_NETWORK)
        host = f"{balancer_to(server, nginx.port)}:{server.port}"
        through = server.endpoint + "/health"
        probe = urllib.request.Request(through, headers={"Host": host})
        with urllib.request.urlopen(probe, timeout=10) as reply:
            if reply.read() != body:
                raise RuntimeError("the balancer did not answer with nginx's file")

        print(f"cores: {os.cpu_count()}; {arguments.connections} connections, "
              f"{arguments.duration} s per run, a {FILE_BYTES}-byte file")
        straight = loadkit.wrk(nginx.url, connections=arguments.connections,
                               duration=arguments.duration)
        row("nginx straight", straight)
        balanced = loadkit.wrk(through, connections=arguments.connections,
                               duration=arguments.duration, headers=[f"Host: {host}"])
        row("through the balancer", balanced)
        rate = balanced["rate"] / straight["rate"] if straight["rate"] else float("nan")
        p99 = balanced["p99"] / straight["p99"] if straight["p99"] else float("nan")
        print(f"ratio balancer/nginx:  {rate:.2f} requests/s, {p99:.2f} p99 latency")
        if balanced["non_2xx"] or balanced["socket_errors"] or balanced["timeouts"]:
            print("the balancer's run had failures", file=sys.stderr)
            return 1
        return 0
    finally:
        if server:
            server.close()
        nginx.close()


if __name__ == "__main__":
    sys.exit(main())
