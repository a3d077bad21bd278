#!/usr/bin/env bash
# Step Functions executions: the cost of one single-Pass execution (start round trip, server CPU
# and wall time per execution) and the threads that 1,000 parked waits hold, beside a second
# executable when QUORAVIN_COMPARE names one; one table each from one run (see
# bench/states_executions.py).
#
#   [QUORAVIN_COMPARE=other/quoravin] bench/states_executions.sh [executions per round, default 500]
exec "$(dirname "$0")/python_tool.sh" states_executions "$@"
