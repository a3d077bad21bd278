#!/usr/bin/env bash
# An Application Load Balancer under load: wrk on a 1 KiB file nginx serves on loopback, straight,
# through nginx as a reverse proxy (kept upstream connections) and through the server (a Host
# header naming a balancer with nginx as its one healthy target), in one run; requests per
# second, p99, CPU time per request and the balancer's ratios to the proxy (see
# bench/alb_load.py). QUORAVIN_COMPARE=<an earlier quoravin> adds that build's balancer row.
# Needs wrk and nginx (apt-get install wrk nginx-light).
#
# Provisional figures (Test build, 15 cores shared with other work, load average 39 rising to
# 67; 64 connections, 15 s runs, median of 3 rounds), to be measured again on a quiet machine:
# nginx straight 68.6k req/s; nginx reverse proxy 29.7k req/s, p99 8.1 ms, 37.5 CPU us/request;
# balancer with kept upstream connections 12.7k req/s, 137 CPU us/request; the balancer before,
# a new libcurl handle per request over a locked shared connection cache, 10.1k req/s, 189 CPU
# us/request. p99 under that load is noise (29.8 ms before, 58.6 ms after).
# With the hop written on the socket itself in place of libcurl (Release builds side by side, load
# average 28 to 33, 10 s runs, median of 3 rounds): 87.4 CPU us/request and 14.0k req/s against
# 138.7 CPU us/request and 11.0k req/s before; nginx as a proxy 34.9 CPU us/request.
# Quiet figures (Release builds, nothing else running): docs/benchmarks.md.
#
#   bench/alb_load.sh [duration seconds, default 30] [connections, default 64] [rounds, default 1]
exec "$(dirname "$0")/python_tool.sh" alb_load "$@"
