"""A small WebSocket client over the standard library, for the tests of the server's WebSocket
routes: the opening handshake, masked frames out, frames in (ping answered, close reported),
and the presigned URLs that the routes authenticate."""

import base64
import hashlib
import os
import socket
import struct
import time
import urllib.parse

from botocore.auth import SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TEXT, BINARY, CLOSE, PING, PONG = 1, 2, 8, 9, 10


def presigned(url, access_key, secret_key, region="us-east-1", service="ec2", expires=60):
    """`url` signed in its query string as botocore presigns."""
    request = AWSRequest(method="GET", url=url)
    SigV4QueryAuth(Credentials(access_key, secret_key), service, region, expires).add_auth(request)
    return request.prepare().url


class Refused(Exception):
    """The server answered the handshake with an HTTP error."""

    def __init__(self, status, headers, body):
        super().__init__(f"{status}: {body!r}")
        self.status, self.headers, self.body = status, headers, body


class WebSocket:
    def __init__(self, url, timeout=30.0, upgrade=True, extra_headers=()):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=timeout)
        target = parts.path + ("?" + parts.query if parts.query else "")
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {target} HTTP/1.1", f"Host: {parts.netloc}"]
        if upgrade:
            lines += ["Upgrade: websocket", "Connection: Upgrade", f"Sec-WebSocket-Key: {key}",
                      "Sec-WebSocket-Version: 13"]
        lines += list(extra_headers)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.buffer = b""
        head = self._read_until(b"\r\n\r\n").decode("latin-1")
        status_line, *header_lines = head.split("\r\n")
        status = int(status_line.split(" ")[1])
        headers = {}
        for line in header_lines:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        if status != 101:
            length = int(headers.get("content-length", "0"))
            body = self._read_exactly(length)
            self.sock.close()
            raise Refused(status, headers, body)
        expected = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        if headers.get("sec-websocket-accept") != expected:
            raise AssertionError(f"bad accept header: {headers}")
        self.headers = headers

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("connection closed")
        self.buffer += chunk

    def _read_until(self, marker):
        while marker not in self.buffer:
            self._fill()
        head, _, self.buffer = self.buffer.partition(marker)
        return head

    def _read_exactly(self, size):
        while len(self.buffer) < size:
            self._fill()
        data, self.buffer = self.buffer[:size], self.buffer[size:]
        return data

    def send(self, opcode, payload, fin=True):
        if isinstance(payload, str):
            payload = payload.encode()
        head = bytes([(0x80 if fin else 0) | opcode])
        size = len(payload)
        if size < 126:
            head += bytes([0x80 | size])
        elif size < 65536:
            head += bytes([0x80 | 126]) + struct.pack("!H", size)
        else:
            head += bytes([0x80 | 127]) + struct.pack("!Q", size)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def send_binary(self, payload):
        self.send(BINARY, payload)

    def send_text(self, payload):
        self.send(TEXT, payload)

    def frame(self):
        """The next frame: (opcode, payload)."""
        first, second = self._read_exactly(2)
        size = second & 0x7F
        if size == 126:
            size = struct.unpack("!H", self._read_exactly(2))[0]
        elif size == 127:
            size = struct.unpack("!Q", self._read_exactly(8))[0]
        return first & 0x0F, self._read_exactly(size)

    def read_until(self, expected, deadline=30.0):
        """Binary output gathered until it holds `expected` (bytes); everything read so far."""
        seen = b""
        end = time.monotonic() + deadline
        while expected not in seen:
            if time.monotonic() > end:
                raise AssertionError(f"{expected!r} not seen in {seen!r}")
            opcode, payload = self.frame()
            if opcode == BINARY:
                seen += payload
            elif opcode == CLOSE:
                raise AssertionError(f"closed before {expected!r}: {payload!r} after {seen!r}")
        return seen

    def until_close(self):
        """Binary output up to the Close frame: (output, code, reason)."""
        seen = b""
        while True:
            opcode, payload = self.frame()
            if opcode == BINARY:
                seen += payload
            elif opcode == CLOSE:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                return seen, code, payload[2:].decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
