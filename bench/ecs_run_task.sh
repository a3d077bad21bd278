#!/usr/bin/env bash
# ECS RunTask to RUNNING beside `docker run` of the same image until inspect says running, in the
# real engine only; medians of one run (see bench/ecs_run_task.py). Run it with no build going.
#
#   bench/ecs_run_task.sh [tasks, default 20]
exec "$(dirname "$0")/python_tool.sh" ecs_run_task "$@"
