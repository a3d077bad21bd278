#!/usr/bin/env bash
# The audit journal's delivery beside the calls that write: DynamoDB PutItem and GetItem, SQS
# SendMessage and S3 4 KiB PUT at 64 connections, delivery on and off side by side in one run
# (see bench/audit_load.py). Installs wrk from Debian when it is missing; starts its own servers
# on loopback and stops them. QUORAVIN_COMPARE=<another quoravin> runs that build beside this one.
#
#   bench/audit_load.sh [seconds per row, default 10] [rounds, default 1]
exec "$(dirname "$0")/python_tool.sh" audit_load "$@"
