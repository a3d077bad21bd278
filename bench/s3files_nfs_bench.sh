#!/usr/bin/env bash
# S3 Files over the wire: READ and WRITE of a 32 MiB file in 128 KiB chunks over NFSv3 beside
# signed GetObject and PutObject of the same chunks (see bench/s3files_nfs_bench.py). Needs a
# build with -DQUORAVIN_BENCH=ON:
#
#   QUORAVIN_BUILD_DIR=build-bench bench/s3files_nfs_bench.sh
exec "$(dirname "$0")/python_tool.sh" s3files_nfs_bench "$@"
