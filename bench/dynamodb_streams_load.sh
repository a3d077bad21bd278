#!/usr/bin/env bash
# DynamoDB Streams under signed keep-alive load: PutItem with and without a stream, GetRecords of
# 1000 records from shards of 1k and 100k records (see bench/dynamodb_streams_load.py). Needs a
# build with -DQUORAVIN_BENCH=ON:
#
#   QUORAVIN_BUILD_DIR=build-bench bench/dynamodb_streams_load.sh [seconds per row] [connections]
exec "$(dirname "$0")/python_tool.sh" dynamodb_streams_load "$@"
