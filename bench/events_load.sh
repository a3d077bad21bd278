#!/usr/bin/env bash
# EventBridge PutEvents and delivery to SQS under signed keep-alive load, beside SQS sends of the
# same bodies, with 1k and 100k delivered items in the queue and at a steady half rate over 8
# target queues (see bench/events_load.py). Needs a build with -DQUORAVIN_BENCH=ON:
#
#   QUORAVIN_BUILD_DIR=build-bench bench/events_load.sh [seconds per row] [connections]
exec "$(dirname "$0")/python_tool.sh" events_load "$@"
