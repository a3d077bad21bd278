#!/usr/bin/env bash
# Lambda Invoke: warm invocations through the server beside posts straight to the container, the
# parts of a cold start, and a Tail invocation early and late in a container's life; one table
# from one run (see bench/lambda_invoke.py). Uses the real engine when `docker` answers, else
# the stand-in.
#
#   bench/lambda_invoke.sh [warm invocations, default 300] [tail invocations, default 10000]
exec "$(dirname "$0")/python_tool.sh" lambda_invoke "$@"
