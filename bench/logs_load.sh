#!/usr/bin/env bash
# CloudWatch Logs PutLogEvents beside SQS SendMessage, and first pages of GetLogEvents and
# FilterLogEvents in groups of 1k and 100k events, under signed keep-alive load, shipped settings
# and data events off (see bench/logs_load.py). Needs a build with -DQUORAVIN_BENCH=ON:
#
#   QUORAVIN_BUILD_DIR=build-bench bench/logs_load.sh [seconds per row] [connections]
exec "$(dirname "$0")/python_tool.sh" logs_load "$@"
