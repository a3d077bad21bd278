#!/usr/bin/env bash
# The DNS server under load beside nsd: dnsperf with one query mix (a hit, a CNAME chain, a
# name that does not exist) against the server and against nsd serving the same records from a
# zone file, in one run; queries per second and their ratio, and the server's rate with 10,000
# record sets in the zone against 100 (see bench/dns_load.py). Needs dnsperf and the nsd that
# scripts/bootstrap unpacks into build/nsd.
#
#   bench/dns_load.sh [duration seconds, default 10]
exec "$(dirname "$0")/python_tool.sh" dns_load "$@"
