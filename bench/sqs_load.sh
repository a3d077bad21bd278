#!/usr/bin/env bash
# SQS send → receive → delete under signed keep-alive load, 1k and 100k queued, shipped settings
# and data events off (see bench/sqs_load.py). Needs a build with -DQUORAVIN_BENCH=ON:
#
#   QUORAVIN_BUILD_DIR=build-bench bench/sqs_load.sh [seconds per row] [connections]
exec "$(dirname "$0")/python_tool.sh" sqs_load "$@"
