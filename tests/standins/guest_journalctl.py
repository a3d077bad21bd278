#!/usr/bin/env python3
"""A stand-in for `journalctl` inside a stand-in machine: the entries of $GUEST_JOURNAL (one
journald JSON object a line, with "__CURSOR", "MESSAGE" and "_SYSTEMD_UNIT") of one unit, each
printed as one JSON line.

  journalctl --unit UNIT --output=json --no-pager [--after-cursor CURSOR] [--no-tail] [--lines=N]

An --after-cursor that names no entry of the journal fails with exit status 1, as journalctl
does; --lines=N keeps the last N entries unless --no-tail is given.
"""
import json
import os
import sys

from appended_lines import json_lines  # a sibling of this script


def main(argv):
    unit, after, lines, no_tail = None, None, None, False
    words = list(argv)
    while words:
        word = words.pop(0)
        if word == "--unit" and words:
            unit = words.pop(0)
        elif word == "--after-cursor" and words:
            after = words.pop(0)
        elif word == "--no-tail":
            no_tail = True
        elif word.startswith("--lines="):
            lines = int(word[len("--lines="):])
        elif word in ("--output=json", "--no-pager"):
            pass
        else:
            sys.stderr.write(f"journalctl: unrecognized option '{word}'\n")
            return 1
    entries = json_lines(os.environ["GUEST_JOURNAL"])
    if after is not None:
        cursors = [entry.get("__CURSOR") for entry in entries]
        if after not in cursors:
            sys.stderr.write("Failed to seek to cursor: Invalid argument\n")
            return 1
        entries = entries[cursors.index(after) + 1:]
    entries = [entry for entry in entries if unit is None or entry.get("_SYSTEMD_UNIT") == unit]
    if lines is not None and not no_tail:
        entries = entries[-lines:] if lines > 0 else []
    for entry in entries:
        sys.stdout.write(json.dumps(entry) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
