"""The files a stand-in keeps its state in: one directory, an exclusive lock over each update, and
JSON documents that are replaced whole. Shared by the stand-ins of this folder, which import it as
their sibling."""

import fcntl
import json
import os


class StateFiles:
    def __init__(self, directory):
        self.directory = directory

    def path(self, *parts):
        return os.path.join(self.directory, *parts)

    def locked(self):
        """A context that holds the directory's lock (a flock on its file "lock")."""
        return _Lock(self.path("lock"))

    def load(self, name, default):
        try:
            with open(self.path(name)) as f:
                return json.load(f)
        except FileNotFoundError:
            return default

    def save(self, name, value):
        temp = self.path(name + ".tmp")
        with open(temp, "w") as f:
            json.dump(value, f)
        os.replace(temp, self.path(name))


class _Lock:
    def __init__(self, lock_path):
        self.lock_path = lock_path

    def __enter__(self):
        self.fd = os.open(self.lock_path, os.O_CREAT | os.O_RDWR, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def __exit__(self, *_):
        os.close(self.fd)
