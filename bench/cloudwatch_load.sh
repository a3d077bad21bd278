#!/usr/bin/env bash
# CloudWatch PutMetricData beside presigned GetCallerIdentity, and GetMetricStatistics of one
# hour over 1k and 100k stored minutes, under signed keep-alive load (see bench/cloudwatch_load.py).
# Needs a build with -DQUORAVIN_BENCH=ON:
#
#   QUORAVIN_BUILD_DIR=build-bench bench/cloudwatch_load.sh [seconds per row] [connections]
exec "$(dirname "$0")/python_tool.sh" cloudwatch_load "$@"
