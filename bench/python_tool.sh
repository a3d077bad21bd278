#!/usr/bin/env bash
# Runs the Python load tool bench/NAME.py against the built server (QUORAVIN_BUILD_DIR, default
# ./build) with the end-to-end harness on its path.
#
#   bench/python_tool.sh NAME [arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
shift
export QUORAVIN_BUILD_DIR=${QUORAVIN_BUILD_DIR:-$root/build}
export QUORAVIN_SOURCE_DIR=$root
[[ -x $QUORAVIN_BUILD_DIR/quoravin ]] || { echo "$name: $QUORAVIN_BUILD_DIR/quoravin is not built" >&2; exit 1; }
exec python3 "$root/bench/$name.py" "$@"
