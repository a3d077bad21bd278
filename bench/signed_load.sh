#!/usr/bin/env bash
# The signed request path under load, beside nginx and the health route: one table from one run
# (see bench/signed_load.py for the rows and settings). Installs wrk and nginx-light from Debian
# when they are missing; starts its own servers on loopback and stops them.
#
#   bench/signed_load.sh [duration seconds per run, default 10]
#   bench/signed_load.sh [duration] --perf [DIRECTORY]   # perf profiles, audit on and off
exec "$(dirname "$0")/python_tool.sh" signed_load "$@"
