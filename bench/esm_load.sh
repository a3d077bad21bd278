#!/usr/bin/env bash
# Event source mappings from SQS queues under load, on the stand-in `docker`: messages per second
# to a no-op handler through one mapping, through eight side by side, and through a client loop
# of ReceiveMessage, Invoke and DeleteMessageBatch; the server's CPU with 100 idle mappings beside
# none; PutItem-to-handler latency beside SendMessage-to-handler, records per second through one
# shard beside a GetRecords client loop, CPU with 50 idle stream mappings. One table from one run
# (see bench/esm_load.py).
#
#   bench/esm_load.sh [messages per queue, default 400] [idle seconds, default 10]
#                     [stream writes, default 1000] [shard records, default 2000]
exec "$(dirname "$0")/python_tool.sh" esm_load "$@"
