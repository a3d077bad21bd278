"""AWS CLI commands run as `subprocess.run` runs them, each in a process of its own, but forked
from a warm interpreter of that CLI instead of started cold.

A cold `aws` command spends most of its second of CPU starting Python and importing the CLI and
its customizations; the tests run some nine hundred of them. `run` hands each command to a host
process of the CLI's own interpreter that imported the CLI once: the host forks, and the child
takes the command's arguments, environment, working directory, standard input and output files,
then runs the CLI's own entry script as `python3 SCRIPT ARGS…` would and exits with its status.
Nothing of one command is left for the next: each child starts from the host's state, which is
the CLI's modules after import and the model files (botocore's JSON data) that earlier commands
read, parsed by the host itself from the files as they are on disk; a child's first read of such a
file takes the host's parse (its own copy, as forked memory is), a file changed since is read
anew, and so is every later read of the same file in the same command. Parsing the models is
half of a warm command's CPU (the endpoints file and the service's model, decoded into ordered
dictionaries each time).

`run` takes `subprocess.run`'s arguments and returns a `CompletedProcess`. The command's
standard input is its `input`, else empty. It runs cold through `subprocess.run`, as before,
when its CLI is not a Python script (or a pyenv shim of one), when its interpreter would start
differently (options on the script's first line, PYTHONPATH or another variable of the start
that differs from the test's), when it is given arguments that only a process of its own can
take (`stdin` other than `DEVNULL`, `preexec_fn`, `shell` …), or when no host starts. Hosts are
kept per CLI, one for each command running at a time, and end with the test process.

Run as a program (`python3 warm_cli.py SCRIPT`), this file is the host: it reads one JSON request
a line on standard input and answers each with the exit status of the child that ran it.
"""

import atexit
import io
import json
import locale
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


# -- the host --------------------------------------------------------------------------------

def _exit_status(done):
    """The status a cold interpreter ends with on SystemExit `done`."""
    if done.code is None:
        return 0
    if isinstance(done.code, int):
        return done.code & 0xFF
    print(done.code, file=sys.stderr)
    return 1


class _Models:
    """The host's parses of botocore's JSON files: path -> (mtime_ns, size, data). The loader
    of a child reads a file of the memo once from it; what a command read for the first time
    the host parses after the command, for the next ones."""

    def __init__(self):
        self.parsed = {}
        self.read = []  # in a child: the paths it read from disk
        self.taken = set()  # in a child: the paths whose parse it took from the memo
        self.original = None
        self.list_original = None
        # (search folders, type name) -> (folder times, services) of listings the host made
        self.listings = {}
        self.listed = []  # in a child: the listings it made itself

    @staticmethod
    def _signature(path):
        try:
            found = os.stat(path)
        except OSError:
            return None
        return found.st_mtime_ns, found.st_size

    def install(self):
        """Puts the memo under botocore's loader; a botocore whose loader is built otherwise
        (older ones) is left as it is, and its commands read everything themselves."""
        from botocore import loaders
        if not (callable(getattr(loaders.JSONFileLoader, "_load_file", None))
                and isinstance(getattr(loaders, "_JSON_OPEN_METHODS", None), dict)
                and callable(getattr(loaders.Loader, "list_available_services", None))
                and hasattr(loaders.Loader, "search_paths")):
            return
        self.original = loaders.JSONFileLoader._load_file
        memo = self

        def load_file(loader, full_path, open_method):
            held = memo.parsed.get(full_path)
            if held is not None and full_path not in memo.taken and os.path.isfile(full_path):
                if memo._signature(full_path) == held[:2]:
                    memo.taken.add(full_path)
                    loaders.logger.debug("Loading JSON file: %s", full_path)
                    return held[2]
            data = memo.original(loader, full_path, open_method)
            if data is not None:
                memo.read.append((full_path, open_method))
            return data

        loaders.JSONFileLoader._load_file = load_file

        # The CLI lists every service of its data folders on every start (some 2,000 folder
        # listings and 6,000 file checks). A listing the host made is taken while each folder it
        # looked into still has the time of its last change (an entry added or removed changes
        # it) and the same search folders exist; else the child lists anew.
        listed = loaders.Loader.list_available_services

        def list_available_services(loader, *args, **kwargs):
            # The key under which botocore's own cache of the loader keeps the listing.
            key = ("list_available_services", *args)
            for pair in sorted(kwargs.items()):
                key += pair
            type_name = args[0] if args else kwargs.get("type_name")
            if (key not in loader._cache and isinstance(type_name, str) and len(args) + len(kwargs) == 1
                    and type(loader.file_loader) is loaders.JSONFileLoader):
                held = memo.listings.get((tuple(loader.search_paths), type_name))
                if held is not None and memo._folders_alike(held[0]):
                    loader._cache[key] = list(held[1])
                    return loader._cache[key]
                memo.listed.append((list(loader.search_paths), type_name))
            return listed(loader, *args, **kwargs)

        loaders.Loader.list_available_services = list_available_services
        self.list_original = listed

    @staticmethod
    def _folder_times(search_paths):
        """(folder, mtime_ns or None) of the search folders and every folder a listing of
        services looks into: the search folders' services and their API versions."""
        times = []
        for path in search_paths:
            try:
                times.append((path, os.stat(path).st_mtime_ns))
            except OSError:
                times.append((path, None))
                continue
            if not os.path.isdir(path):
                continue
            for service in sorted(os.listdir(path)):
                folder = os.path.join(path, service)
                if not os.path.isdir(folder):
                    continue
                times.append((folder, os.stat(folder).st_mtime_ns))
                for version in sorted(os.listdir(folder)):
                    inner = os.path.join(folder, version)
                    if os.path.isdir(inner):
                        times.append((inner, os.stat(inner).st_mtime_ns))
        return times

    @staticmethod
    def _folders_alike(times):
        for folder, when in times:
            try:
                now = os.stat(folder).st_mtime_ns
            except OSError:
                now = None
            if now != when:
                return False
        return True

    def learn(self, listing):
        if self.original is None:
            return
        try:
            self._learn(listing)
        except Exception:  # noqa: BLE001 - the host serves on without what it could not learn
            pass

    def _learn(self, listing):
        """Parses the files a command read from disk (its lines `PATH\tOPENER`) and makes the
        listings of services it made (its lines `list\tTYPE\tFOLDER\tFOLDER…`)."""
        from botocore import loaders
        for line in listing.splitlines():
            if not line.startswith("list\t"):
                continue
            _, type_name, *paths = line.split("\t")
            key = (tuple(paths), type_name)
            if key in self.listings:
                continue
            try:
                before = self._folder_times(paths)
                loader = loaders.Loader(extra_search_paths=[], include_default_search_paths=False,
                                        include_default_extras=False)
                loader._search_paths = list(paths)
                services = self.list_original(loader, type_name)
            except Exception:  # noqa: BLE001 - a listing the host cannot make stays unmemoized
                continue
            if self._folder_times(paths) == before:
                self.listings[key] = (before, services)
        openers = {method.__module__ + "." + method.__qualname__: method
                   for method in loaders._JSON_OPEN_METHODS.values()}
        for line in listing.splitlines():
            if line.startswith("list\t"):
                continue
            path, _, opener = line.partition("\t")
            method = openers.get(opener)
            if not path or method is None or path in self.parsed:
                continue
            before = self._signature(path)
            try:
                data = self.original(None, path, method)
            except Exception:  # noqa: BLE001 - a file the host cannot parse stays unmemoized
                continue
            if data is not None and before is not None and self._signature(path) == before:
                self.parsed[path] = (*before, data)

    def report(self, fd):
        """In a child, at its end: the files it read from disk, for the host to parse."""
        text = "".join(f"{path}\t{method.__module__}.{method.__qualname__}\n"
                       for path, method in self.read)
        text += "".join("\t".join(["list", type_name, *paths]) + "\n"
                        for paths, type_name in self.listed)
        data = text.encode("utf-8", "surrogateescape")
        while data:
            written = os.write(fd, data)
            data = data[written:]


_models = _Models()


def _child(script, request, channel, learned):
    """In the forked child: become the command and run the CLI as its entry script runs. Never
    returns: it ends as a cold interpreter ends, with the same status, its threads joined, its
    atexit handlers run and its output flushed; only the teardown of the modules is skipped."""
    for stream in channel:
        stream.close()
    os.close(learned[0])
    os.chdir(request["cwd"])
    os.environ.clear()
    os.environ.update(request["env"])
    stdin = os.open(request["stdin"] or os.devnull, os.O_RDONLY)
    stdout = os.open(request["stdout"], os.O_WRONLY | os.O_TRUNC)
    stderr = stdout if request["merge"] else os.open(request["stderr"], os.O_WRONLY | os.O_TRUNC)
    for fd, target in ((stdin, 0), (stdout, 1), (stderr, 2)):
        os.dup2(fd, target)
    import importlib
    import runpy
    # The CLI's package adds its data folder to AWS_DATA_PATH as it is imported: it is imported
    # again here, under the command's environment, as a cold start would.
    importlib.reload(sys.modules["awscli"])
    unbuffered = bool(os.environ.get("PYTHONUNBUFFERED"))
    sys.stdin = io.TextIOWrapper(io.FileIO(0, "r", closefd=False))
    sys.stdout = io.TextIOWrapper(io.FileIO(1, "w", closefd=False), write_through=unbuffered)
    sys.stderr = io.TextIOWrapper(io.FileIO(2, "w", closefd=False), errors="backslashreplace",
                                  line_buffering=True, write_through=unbuffered)
    sys.argv = [script, *request["args"]]
    try:
        runpy.run_path(script, run_name="__main__")
        status = 0
    except SystemExit as done:
        status = _exit_status(done)
    except BaseException:
        import traceback
        traceback.print_exc()
        status = 1
    try:
        getattr(threading, "_shutdown", lambda: None)()
        atexit._run_exitfuncs()
    except SystemExit as done:
        status = _exit_status(done)
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError):
            pass
    try:
        _models.report(learned[1])
    except OSError:
        pass
    os._exit(status)


def host(script):
    """Serves commands of the CLI at SCRIPT until standard input ends."""
    requests = os.fdopen(os.dup(0), "r")
    replies = os.fdopen(os.dup(1), "w", buffering=1)
    null = os.open(os.devnull, os.O_RDWR)
    os.dup2(null, 0)
    os.dup2(null, 1)
    # As `python3 SCRIPT` sees it: the script's folder first on the module path.
    sys.path[0] = os.path.dirname(os.path.realpath(script))
    # What the entry script imports, and the customizations the CLI loads on every start.
    import awscli.clidriver  # noqa: F401
    import awscli.handlers  # noqa: F401
    _models.install()
    replies.write(json.dumps({"ready": True}) + "\n")
    for line in requests:
        request = json.loads(line)
        learned = os.pipe()
        pid = os.fork()
        if pid == 0:
            _child(script, request, (requests, replies), learned)
        os.close(learned[1])
        with os.fdopen(learned[0], "rb") as listing:
            read = listing.read()
        _, status = os.waitpid(pid, 0)
        replies.write(json.dumps({"status": os.waitstatus_to_exitcode(status)}) + "\n")
        _models.learn(read.decode("utf-8", "surrogateescape"))


# -- the test side ---------------------------------------------------------------------------

_resolved = {}
_idle = {}
_all = []
_failed = set()
_lock = threading.Lock()


def _python_script(path):
    """PATH's CLI as (interpreter, script) when it is a Python script, following a pyenv shim
    to the script it runs; None otherwise."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096).decode(errors="replace")
    except OSError:
        return None
    first = head.split("\n", 1)[0]
    if first.startswith("#!") and "python" in first:
        words = first[2:].split()
        if os.path.basename(words[0]) == "env" and len(words) > 1:
            words = [shutil.which(words[1]) or words[1], *words[2:]]
        # An interpreter started with options of its own is left to start as it asks.
        return (words[0], path) if len(words) == 1 and os.access(words[0], os.X_OK) else None
    if "pyenv" in head and "exec" in head:
        found = [word.strip('"') for word in head.split() if word.strip('"').endswith("/pyenv")]
        if found:
            done = subprocess.run([found[-1], "which", os.path.basename(path)], capture_output=True,
                                  text=True, timeout=60)
            real = done.stdout.strip()
            if done.returncode == 0 and real and real != path:
                return _python_script(real)
    return None


def _cli_of(program, env):
    search = (env or os.environ).get("PATH", os.defpath)
    path = program if os.sep in program else shutil.which(program, path=search)
    if not path:
        return None
    path = os.path.abspath(path)
    with _lock:
        if path not in _resolved:
            _resolved[path] = _python_script(path)
        return _resolved[path]


class _Host:
    def __init__(self, interpreter, script):
        self.process = subprocess.Popen([interpreter, os.path.abspath(__file__), script],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True,
                                        start_new_session=True)
        # Its group is killed through its identity: by then it may have been reaped.
        from harness import own_processes  # not at the top: the host itself runs this module
        self.own_processes = own_processes
        self.leader = own_processes.identity(self.process.pid)
        try:
            ready = self.reply(_now() + 120)
        except OSError:
            ready = None
        if not ready or not ready.get("ready"):
            self.close()
            raise OSError(f"no warm host of {script} could start under {interpreter}")

    def reply(self, deadline):
        wait = None if deadline is None else max(0.0, deadline - _now())
        ready, _, _ = select.select([self.process.stdout], [], [], wait)
        if not ready:
            return None
        line = self.process.stdout.readline()
        if not line:
            raise OSError("the warm CLI host ended")
        return json.loads(line)

    def close(self):
        self.own_processes.signal_group(self.leader, signal.SIGKILL)
        self.process.wait()


def _now():
    return time.monotonic()


def _take(key):
    """An idle host of the CLI, or a new one; None when none can start."""
    with _lock:
        idle = _idle.setdefault(key, [])
        if idle:
            return idle.pop()
    try:
        made = _Host(*key)
    except OSError:
        with _lock:
            _failed.add(key)
        return None
    with _lock:
        _all.append(made)
    return made


def _give_back(key, used):
    with _lock:
        _idle.setdefault(key, []).append(used)


@atexit.register
def _close_all():
    with _lock:
        hosts = list(_all)
        _all.clear()
        _idle.clear()
    for each in hosts:
        each.close()


# The variables that change what an interpreter imports, or how it runs or writes, from its
# start; the host was started under the test's own. PYTHONUNBUFFERED is taken by the child
# itself, and PYTHONDONTWRITEBYTECODE only decides whether a cache is written.
_START_VARIABLES = ("PYTHONPATH", "PYTHONHOME", "PYTHONSAFEPATH", "PYTHONNOUSERSITE",
                    "PYTHONUSERBASE", "PYTHONPLATLIBDIR", "PYTHONIOENCODING", "PYTHONUTF8",
                    "PYTHONOPTIMIZE", "PYTHONWARNINGS", "PYTHONHASHSEED", "PYTHONDEVMODE",
                    "PYTHONEXECUTABLE", "PYTHONWARNDEFAULTENCODING", "PYTHONINTMAXSTRDIGITS")


def _starts_alike(env):
    """Whether an interpreter started under `env` would start as the host did."""
    return env is None or all(env.get(k) == os.environ.get(k) for k in _START_VARIABLES)


def _write_out(wanted, data, decode):
    """Hands output that was not captured to where subprocess would have written it."""
    if not data or wanted == subprocess.DEVNULL:
        return
    if wanted is None:
        wanted = sys.stdout if decode is None else sys.stderr
    if isinstance(wanted, int):
        os.write(wanted, data)
    elif isinstance(wanted, io.TextIOBase):
        wanted.flush()
        os.write(wanted.fileno(), data)
    else:
        wanted.write(data)
        wanted.flush()


def run(args, *, input=None, capture_output=False, stdin=None, stdout=None, stderr=None,
        text=False, env=None, cwd=None, timeout=None, check=False, encoding=None, errors=None,
        **rest):
    """`subprocess.run(args, …)` for an AWS CLI command; see the module's text. Standard input
    is the `input` given, else empty (the tests' own standard input is not the command's)."""
    cold = dict(input=input, capture_output=capture_output, stdin=stdin, stdout=stdout,
                stderr=stderr, text=text, env=env, cwd=cwd, timeout=timeout, check=check,
                encoding=encoding, errors=errors, **rest)
    if (isinstance(args, (str, bytes)) or rest or stdin not in (None, subprocess.DEVNULL)
            or not _starts_alike(env)):
        return subprocess.run(args, **cold)
    args = [os.fspath(a) for a in args]
    cli = _cli_of(args[0], env)
    if cli is None or cli in _failed:
        return subprocess.run(args, **cold)
    if capture_output:
        stdout = stderr = subprocess.PIPE
    decode = text or encoding is not None or errors is not None
    with tempfile.TemporaryDirectory(prefix="warm-cli-") as scratch:
        files = {name: os.path.join(scratch, name) for name in ("in", "out", "err")}
        for name in ("out", "err"):
            open(files[name], "wb").close()
        if input is not None:
            with open(files["in"], "wb") as f:
                f.write(input.encode(encoding or "utf-8", errors or "strict")
                        if isinstance(input, str) else input)
        request = {"args": args[1:], "env": dict(env if env is not None else os.environ),
                   "cwd": os.path.abspath(cwd or os.getcwd()),
                   "stdin": files["in"] if input is not None else None,
                   "stdout": files["out"], "stderr": files["err"],
                   "merge": stderr == subprocess.STDOUT}
        deadline = None if timeout is None else _now() + timeout
        used = _take(cli)
        if used is None:
            return subprocess.run(args, **cold)
        try:
            used.process.stdin.write(json.dumps(request) + "\n")
            used.process.stdin.flush()
            done = used.reply(deadline)
        except BaseException:
            used.close()
            raise
        if done is None:
            used.close()
        else:
            _give_back(cli, used)
        outputs = {}
        for name, wanted in (("out", stdout), ("err", stderr)):
            with open(files[name], "rb") as f:
                data = f.read()
            if wanted == subprocess.PIPE:
                # As subprocess reads text: the locale's encoding and universal newlines.
                outputs[name] = (io.TextIOWrapper(io.BytesIO(data), encoding=encoding or
                                                  locale.getpreferredencoding(False),
                                                  errors=errors).read()
                                 if decode else data)
            else:
                outputs[name] = None
                _write_out(wanted, data, None if name == "out" else True)
        if done is None:
            raise subprocess.TimeoutExpired(args, timeout, outputs["out"], outputs["err"])
    completed = subprocess.CompletedProcess(args, done["status"], outputs["out"], outputs["err"])
    if check:
        completed.check_returncode()
    return completed


if __name__ == "__main__":
    host(sys.argv[1])
