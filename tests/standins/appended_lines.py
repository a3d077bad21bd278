"""Files that processes append to one line at a time (a stand-in's calls.jsonl, a container's
output, a guest journal), read while another process may still be appending.

A writer appends each line as one write of the whole line with its newline on a file opened with
O_APPEND, so lines of concurrent writers never mix. A reader takes only the lines that end in
their newline: a last line without it is still being written, is not there yet, and is neither
an error nor a partial record. Shared by the stand-ins of this folder, which import it as their
sibling, and by the end-to-end tests (through their harness)."""

import json
import os


def append_line(name, text):
    """Appends `text` (str or bytes, without its newline) and a newline to the file `name` in
    one write, making the file (mode 0600) if it is not there."""
    data = (text.encode() if isinstance(text, str) else text) + b"\n"
    fd = os.open(name, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    try:
        written = os.write(fd, data)
    finally:
        os.close(fd)
    if written != len(data):
        raise OSError(f"{name}: appended {written} of the {len(data)} bytes of a line")


def whole_bytes(name):
    """The bytes of the file `name` up to and with its last newline; b"" when it is missing."""
    try:
        with open(name, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return b""
    return data[:data.rfind(b"\n") + 1]


def whole_lines(name):
    """The complete lines of the file `name` as texts without their newlines, oldest first; none
    when it is missing."""
    return whole_bytes(name).decode().split("\n")[:-1]


def json_lines(name):
    """The records of a JSON-lines file `name`, one a complete non-blank line, oldest first; none
    when it is missing."""
    return [json.loads(line) for line in whole_lines(name) if line.strip()]
