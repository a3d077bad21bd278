#!/usr/bin/env python3
"""A stand-in for rpcbind on port 111, for running rpcinfo inside a private network namespace:
rpcinfo 1.2.6 asks rpcbind (GETADDR, versions 4 and 3) where a program listens before it calls
it, even when given a port with -n. `rpcbind.py PORT` answers every GETADDR with
127.0.0.1:PORT, as an rpcbind would where the server at PORT had registered; any other call is
PROG_UNAVAIL, so that nothing but the server at PORT ever answers a ping. Prints "listening"
once bound and serves until killed."""

import socket
import struct
import sys
import threading


def read_exactly(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def answer(body, uaddr):
    xid, _kind, _rpcvers, program, version, procedure = struct.unpack(">6I", body[:24])
    if program == 100000 and version in (3, 4) and procedure == 3:
        return (struct.pack(">6I", xid, 1, 0, 0, 0, 0) + struct.pack(">I", len(uaddr)) + uaddr +
                b"\0" * (-len(uaddr) % 4))
    return struct.pack(">6I", xid, 1, 0, 0, 0, 1)


def serve(conn, uaddr):
    with conn:
        try:
            while True:
                (mark,) = struct.unpack(">I", read_exactly(conn, 4))
                reply = answer(read_exactly(conn, mark & 0x7FFFFFFF), uaddr)
                conn.sendall(struct.pack(">I", 0x80000000 | len(reply)) + reply)
        except (EOFError, OSError, struct.error):
            pass


def main():
    port = int(sys.argv[1])
    uaddr = f"127.0.0.1.{port >> 8}.{port & 0xFF}".encode()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 111))
    listener.listen(8)
    print("listening", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, uaddr), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
