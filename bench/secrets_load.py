"""Secrets Manager under signed keep-alive load, with the shipped settings and with data events
off, side by side: GetSecretValue of a 1 KiB value at 64 connections, each call a secret drawn
from 1k and then from 100k stored (filled through CreateSecret, then the server restarted on
what it stored). One table from one run, with
the 100k / 1k cost ratio (it should stay within 1.5x) and the cost of data events; the load comes
from the C++ generator bench/secrets_load (build with -DQUORAVIN_BENCH=ON).

    bench/secrets_load.sh [seconds per row, default 10] [connections, default 64]
"""

import os
import subprocess
import sys
import time

import loadkit

SETTINGS = (("shipped", None), ("data_events off", {"observability": {"data_events": False}}))
SIZES = (1000, 100000)


def program():
    build = os.environ.get("QUORAVIN_BUILD_DIR", "build")
    path = os.path.join(build, "bench", "secrets_load")
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is not built: configure {build} with -DQUORAVIN_BENCH=ON")
    return path


def load(server, *arguments):
    done = subprocess.run([program(), server.endpoint, server.access_key, server.secret_key,
                           *map(str, arguments)], capture_output=True, text=True, timeout=3600)
    if done.returncode != 0:
        sys.exit(f"secrets_load {arguments[0]} failed: {done.stdout}{done.stderr}")
    if arguments[0] == "fill":
        return None
    print(f"{arguments}\n{done.stdout}", file=sys.stderr, flush=True)
    return float(done.stdout.split("RESULT ", 1)[1].split()[0])


LOADED = "Secrets Manager state loaded in "


def loaded(server, before, patience=600):
    """Returns once the server said its secrets are loaded (calls wait for them until then) for
    the start after the one that had said so `before` times."""
    deadline = time.monotonic() + patience
    while server.output().count(LOADED) <= before:
        if time.monotonic() > deadline:
            sys.exit("the secrets did not load:\n" + server.output())
        time.sleep(0.1)


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    rates = {}
    for label, config in SETTINGS:
        server = loadkit.start_server(config=config)
        try:
            stored = 0
            for size in SIZES:
                load(server, "fill", stored, size - stored, connections)
                stored = size
                # A restart writes the document the fill grew and loads it, so that the reads
                # do not run beside its checkpoint.
                before = server.output().count(LOADED)
                server.stop()
                server.start()
                loaded(server, before)
                rates[(label, size)] = load(server, "get", size, connections, seconds)
        finally:
            server.close()
    print(f"{'settings':16} {'secrets':>8} {'GetSecretValue':>18}  compared")
    for label, _ in SETTINGS:
        for size in SIZES:
            rate = rates[(label, size)]
            compared = [f"1k cost x{rates[(label, SIZES[0])] / rate:.2f}"]
            if label != SETTINGS[-1][0]:
                compared.append(f"data events cost x{rates[(SETTINGS[-1][0], size)] / rate:.2f}")
            print(f"{label:16} {size:>8} {rate:>13.0f} /s  {', '.join(compared)}")


if __name__ == "__main__":
    main()
