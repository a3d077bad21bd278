#!/usr/bin/env python3
"""A `docker` client that holds the first database run: it runs the real client
($DOCKER_PAUSE_CLIENT) with the same arguments, standard input and environment, and appends each
call's arguments as a JSON line to calls.jsonl in the folder $DOCKER_PAUSE_DIR. The first `run`
whose --name begins with "quoravin-rds-" first makes `paused` in that folder (holding its process
id) and waits, for at most ten minutes, until the test makes `go` there: the test then does what
it wants to happen while a server is between the start of a creation and the engine's run."""
import json
import os
import sys
import time

from appended_lines import append_line
from racing_docker import name_of


def main():
    arguments = sys.argv[1:]
    folder = os.environ["DOCKER_PAUSE_DIR"]
    append_line(os.path.join(folder, "calls.jsonl"), json.dumps(arguments))
    if arguments[:1] == ["run"] and (name_of(arguments) or "").startswith("quoravin-rds-"):
        try:
            marker = os.open(os.path.join(folder, "paused"), os.O_WRONLY | os.O_CREAT | os.O_EXCL,
                             0o600)
        except FileExistsError:
            marker = None
        if marker is not None:
            os.write(marker, str(os.getpid()).encode())
            os.close(marker)
            deadline = time.monotonic() + 600
            while not os.path.exists(os.path.join(folder, "go")) and time.monotonic() < deadline:
                time.sleep(0.02)
    client = os.environ["DOCKER_PAUSE_CLIENT"]
    os.execv(client, [client, *arguments])


if __name__ == "__main__":
    main()
