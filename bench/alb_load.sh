#!/usr/bin/env bash
# An Application Load Balancer under load: wrk on a 1 KiB file nginx serves on loopback, through
# the server (a Host header naming a balancer with nginx as its one healthy target) and
# straight, in one run; requests per second, p99 and their ratios (see bench/alb_load.py).
# Needs wrk and nginx (apt-get install wrk nginx-light).
#
#   bench/alb_load.sh [duration seconds, default 30] [connections, default 64]
exec "$(dirname "$0")/python_tool.sh" alb_load "$@"
