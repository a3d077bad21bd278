#!/usr/bin/env bash
# DynamoDB global tables under signed keep-alive load: PutItem on a three-region global table
# beside plain tables, replication lag to each replica, and PutItem on global tables of 1k and
# 100k items (see bench/dynamodb_global_load.py). Needs a build with -DQUORAVIN_BENCH=ON:
#
#   QUORAVIN_BUILD_DIR=build-bench bench/dynamodb_global_load.sh [seconds per row] [connections]
exec "$(dirname "$0")/python_tool.sh" dynamodb_global_load "$@"
