#!/usr/bin/env bash
# DynamoDB memory per stored item: the server's resident set grown by 100,000 items of 1 KB
# written through BatchWriteItem, per item and against the item's size (bench/dynamodb_memory.py).
#
#   bench/dynamodb_memory.sh [items, default 100000]
exec "$(dirname "$0")/python_tool.sh" dynamodb_memory "$@"
