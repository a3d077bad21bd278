#!/usr/bin/env bash
# DynamoDB GetItem, PutItem and a full-key PartiQL SELECT (ExecuteStatement) under signed
# keep-alive load, at 1k and 100k stored items, with the shipped settings and with data events
# off: one table from one run (see bench/dynamodb_load.py). Installs wrk from Debian when it is
# missing; starts its own servers on loopback and stops them.
#
#   bench/dynamodb_load.sh [duration seconds per run, default 20]
exec "$(dirname "$0")/python_tool.sh" dynamodb_load "$@"
