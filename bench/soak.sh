#!/usr/bin/env bash
# A soak of the server: signed reads and IAM writes from many clients while idle and slow-head
# connections are held open; reports 5xx, lost acknowledged writes, calls missing from
# LookupEvents and RSS over time (see bench/soak.py). Loopback only, bounded in time.
#
#   bench/soak.sh [duration seconds, default 120]
exec "$(dirname "$0")/python_tool.sh" soak "$@"
