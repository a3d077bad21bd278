#!/usr/bin/env python3
"""The real `docker` client with a workload racing a task's start in front of it.

Before it runs the real client ($DOCKER_RACE_CLIENT) with the same arguments, standard input
and environment, it looks at the plan file $DOCKER_RACE_PLAN (JSON, when there is one):
{"container": SUFFIX, "directory": D, "link": TARGET}. On a `run` of a container whose --name
ends in SUFFIX, while D is still a directory, it renames D to D + ".checked" and puts a link to
TARGET in its place: the swap lands after the server's last look at D and before the engine
resolves the bind, as a workload swapping D in a loop would at its luckiest."""
import json
import os
import sys


def name_of(arguments):
    for at, word in enumerate(arguments[:-1]):
        if word == "--name":
            return arguments[at + 1]
    return None


def main():
    arguments = sys.argv[1:]
    plan_path = os.environ.get("DOCKER_RACE_PLAN", "")
    if arguments[:1] == ["run"] and plan_path and os.path.exists(plan_path):
        with open(plan_path) as source:
            plan = json.load(source)
        name = name_of(arguments) or ""
        directory = plan["directory"]
        if name.endswith(plan["container"]) and not os.path.islink(directory) \
                and os.path.isdir(directory):
            os.rename(directory, directory + ".checked")
            os.symlink(plan["link"], directory)
    client = os.environ["DOCKER_RACE_CLIENT"]
    os.execv(client, [client, *arguments])


if __name__ == "__main__":
    main()
