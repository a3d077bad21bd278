#!/usr/bin/env python3
"""The host programs behind the stand-in docker's test images (quoravin-test/…). The stand-in
runs them as `docker_images.py KIND ADDRESS NAME [ARGUMENT…]`: ADDRESS is the container's
loopback address, NAME its container name, the arguments are the container's command.

- http PORT: serves HTTP on ADDRESS:PORT, answering every GET with NAME; prints
  "listening on PORT" once it listens and "GET PATH" for each request.
- sleep: prints "sleeping" and sleeps until it is killed.
- exit CODE [SECONDS]: prints "exiting with CODE", waits SECONDS (none by default), exits CODE.
- write PATH TEXT: writes TEXT into the file PATH names inside the container, through the
  variables STANDIN_MOUNT_{container path, "/" as "_"} = host path of the container's bind
  mounts (the longest mounted path that holds PATH), prints "wrote PATH" and sleeps until it is
  killed; a PATH on no mount, or a failed write, is printed to standard error and exits 1.
"""
import http.server
import os
import signal
import sys
import time


def http_image(address, name, arguments):
    port = int(arguments[0]) if arguments else 80
    body = name.encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            print(f"GET {self.path}", flush=True)
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer((address, port), Handler)
    print(f"listening on {port}", flush=True)
    server.serve_forever()


def sleep_image(_address, _name, _arguments):
    print("sleeping", flush=True)
    while True:
        time.sleep(3600)


def exit_image(_address, _name, arguments):
    code = int(arguments[0]) if arguments else 0
    print(f"exiting with {code}", flush=True)
    if len(arguments) > 1:
        time.sleep(float(arguments[1]))
    sys.exit(code)


def on_host(container_path):
    """The host path of a path inside the container, through its bind mounts; None when no
    mount holds it."""
    parts = container_path.split("/")
    for end in range(len(parts), 1, -1):
        mounted = "/".join(parts[:end])
        source = os.environ.get("STANDIN_MOUNT_" + mounted.replace("/", "_"))
        if source is not None:
            return source + container_path[len(mounted):]
    return None


def write_image(_address, _name, arguments):
    target, text = arguments[0], arguments[1] if len(arguments) > 1 else ""
    host = on_host(target)
    if host is None:
        sys.stderr.write(f"{target}: not on a mounted volume\n")
        sys.exit(1)
    try:
        with open(host, "w") as out:
            out.write(text)
    except OSError as error:
        sys.stderr.write(f"{target}: {error.strerror}\n")
        sys.exit(1)
    print(f"wrote {target}", flush=True)
    sleep_image(_address, _name, [])


def main():
    # A container's PID 1 dies of the signal docker stop sends.
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    kind, address, name, arguments = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    {"http": http_image, "sleep": sleep_image, "exit": exit_image,
     "write": write_image}[kind](address, name, arguments)


if __name__ == "__main__":
    main()
