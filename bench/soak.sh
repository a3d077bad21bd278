#!/usr/bin/env bash
# A soak of the server: signed reads and IAM writes from many clients while idle and slow-head
# connections are held open; reports 5xx, lost acknowledged writes, calls missing from
# LookupEvents and RSS over time (see bench/soak.py). Loopback only, bounded in time.
#
#   bench/soak.sh [duration seconds, default 120]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QUORAVIN_BUILD_DIR=${QUORAVIN_BUILD_DIR:-$root/build}
export QUORAVIN_SOURCE_DIR=$root
[[ -x $QUORAVIN_BUILD_DIR/quoravin ]] || { echo "soak: $QUORAVIN_BUILD_DIR/quoravin is not built" >&2; exit 1; }
exec python3 "$root/bench/soak.py" "$@"
