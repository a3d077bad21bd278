"""A process posing as the live server of a data directory: it names itself "quoravin", writes
the pid file record (pid and start time) and listens on the port, where its health route answers
{"status":"ok"} and every other request is held unanswered. Prints "ready" once it listens.

    silent_owner.py PORT PID_FILE
"""

import ctypes
import http.server
import os
import sys
import threading

PR_SET_NAME = 15


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/_quoravin/health":
            body = b'{"status":"ok"}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        threading.Event().wait()

    def do_POST(self):
        threading.Event().wait()

    def log_message(self, *args):
        pass


def start_time():
    with open(f"/proc/{os.getpid()}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[19])


def main():
    port, pid_file = int(sys.argv[1]), sys.argv[2]
    ctypes.CDLL(None).prctl(PR_SET_NAME, b"quoravin", 0, 0, 0)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    with open(pid_file, "w") as record:
        record.write(f"{os.getpid()} {start_time()}\n")
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
