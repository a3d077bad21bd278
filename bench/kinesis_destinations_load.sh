#!/usr/bin/env bash
# Kinesis streaming destinations under signed keep-alive load: PutItem with and without an ACTIVE
# destination, GetRecords with Limit 10,000 from streams of 1k and 100k records (see
# bench/kinesis_destinations_load.py). Needs a build with -DQUORAVIN_BENCH=ON:
#
#   QUORAVIN_BUILD_DIR=build-bench bench/kinesis_destinations_load.sh [seconds] [connections]
exec "$(dirname "$0")/python_tool.sh" kinesis_destinations_load "$@"
