"""The blobs of an S3 data directory that its grouped log `.bodies/` holds (the others are files
of their own): body records not followed by a removal record naming them, read from the
segments' headers the way the store reads them on opening."""

import os
import struct

MAGIC = b"QLB1"
HEADER = 40
BODY, REMOVAL = 1, 2


def logged_blobs(store_dir):
    """The names of the blobs that the log in `store_dir`/.bodies holds."""
    directory = os.path.join(store_dir, ".bodies")
    if not os.path.isdir(directory):
        return set()
    index = {}
    for name in sorted(os.listdir(directory)):
        if len(name) != 16:
            continue  # the index files of sealed segments
        segment = int(name, 16)
        with open(os.path.join(directory, name), "rb") as file:
            data = file.read()
        offset = 0
        while len(data) - offset >= HEADER and data[offset:offset + 4] == MAGIC:
            kind = data[offset + 4]
            key_length, length, target_segment, target_offset = struct.unpack_from(
                "<IIQQ", data, offset + 8)
            end = offset + HEADER + key_length + length
            if end > len(data):
                break
            key = data[offset + HEADER:offset + HEADER + key_length].decode()
            if kind == BODY:
                index[key] = (segment, offset)
            elif kind == REMOVAL and index.get(key) == (target_segment, target_offset):
                del index[key]
            offset = end
    return set(index)

