#!/usr/bin/env bash
# The signed request path under load, beside nginx and the health route: one table from one run
# (see bench/signed_load.py for the rows and settings). Installs wrk and nginx-light from Debian
# when they are missing; starts its own servers on loopback and stops them.
#
#   bench/signed_load.sh [duration seconds per run, default 10]
#   bench/signed_load.sh [duration] --perf [DIRECTORY]   # perf profiles, audit on and off
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QUORAVIN_BUILD_DIR=${QUORAVIN_BUILD_DIR:-$root/build}
export QUORAVIN_SOURCE_DIR=$root
[[ -x $QUORAVIN_BUILD_DIR/quoravin ]] || { echo "signed_load: $QUORAVIN_BUILD_DIR/quoravin is not built" >&2; exit 1; }
exec python3 "$root/bench/signed_load.py" "$@"
