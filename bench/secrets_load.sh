#!/usr/bin/env bash
# Secrets Manager GetSecretValue of 1 KiB values with 1k and 100k secrets stored, under signed
# keep-alive load, shipped settings and data events off (see bench/secrets_load.py). Needs a
# build with -DQUORAVIN_BENCH=ON:
#
#   QUORAVIN_BUILD_DIR=build-bench bench/secrets_load.sh [seconds per row] [connections]
exec "$(dirname "$0")/python_tool.sh" secrets_load "$@"
