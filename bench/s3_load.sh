#!/usr/bin/env bash
# S3 under signed keep-alive load: small objects on tmpfs and on disk, bucket size, 256 MiB and
# 1 GiB transfers against dd, one key overwritten by every client against a key each, signed GETs
# with a 20-statement bucket policy beside without, in one table (see bench/s3_load.py). Needs a
# build with -DQUORAVIN_BENCH=ON:
#
#   QUORAVIN_BUILD_DIR=build-bench bench/s3_load.sh [seconds per row] [clients] [sections]
#   QUORAVIN_BUILD_DIR=build-bench bench/s3_load.sh --access-point [seconds per row] [clients]
#     (signed GETs on a bucket beside the same GETs through an access point's alias)
exec "$(dirname "$0")/python_tool.sh" s3_load "$@"
