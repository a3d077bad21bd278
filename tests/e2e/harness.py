"""The shared end-to-end harness: runs the built quoravin as a user would and hands out clients.

A `Server` gets a fresh temporary directory with its own configuration and data directory,
listens on 127.0.0.1 on a port the system chooses (port 0; the harness reads the port from the
address the server announces), and is driven by real AWS clients (boto3) signed with the root
credentials it was started with. `ServerTestCase` shares one server between the tests of a
class; `Server` alone serves a test that needs a server of its own.

    class QueuesTest(ServerTestCase):
        def test_create(self):
            sqs = self.server.client("sqs")
            ...
"""

import contextlib
import importlib.machinery
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest
import urllib.error
import urllib.request

if sys.version_info < (3, 9):
    raise SystemExit("the end-to-end tests need python3 3.9 or newer")
try:
    import boto3
    import botocore.config
    import botocore.exceptions
    import botocore.session
except ImportError as error:
    raise SystemExit(f"the end-to-end tests need boto3 for python3 ({error}); "
                     "scripts/bootstrap installs it (Debian package python3-boto3)")

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("QUORAVIN_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
SOURCE_DIR = os.environ.get("QUORAVIN_SOURCE_DIR", os.path.join(HERE, "..", ".."))
LXC_STANDIN = os.path.join(SOURCE_DIR, "tests", "standins", "lxc.py")
EXECUTABLE = os.path.join(BUILD_DIR, "quoravin")


def _standin_module(name):
    """A module of tests/standins that the tests share with the stand-ins, loaded from its file
    (that folder is not put on the module path: its scripts are named as the programs they stand
    in for, and its `docker.py` would shadow other modules)."""
    loader = importlib.machinery.SourceFileLoader(
        name, os.path.join(HERE, "..", "standins", name + ".py"))
    module = types.ModuleType(name)
    module.__file__ = loader.path
    loader.exec_module(module)
    return module


# The reader (and writer) of files that a server or stand-in appends to line by line while a
# test reads them: only complete lines are there.
appended_lines = _standin_module("appended_lines")
# Signals to processes that are not the test's own unreaped children go through this.
own_processes = _standin_module("own_processes")


def _sanitizers(build_dir):
    """The sanitizers the build was configured with (CMake's QUORAVIN_SANITIZE), if any."""
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as cache:
            for line in cache:
                if line.startswith("QUORAVIN_SANITIZE:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return ""


# Whether the built programs run under AddressSanitizer, which keeps freed memory in quarantine
# and adds shadow memory: a memory bound of the uninstrumented server does not hold there.
ADDRESS_SANITIZED = "address" in _sanitizers(BUILD_DIR).split(",")

ACCOUNT_ID = "000000000000"
REGIONS = ["us-east-1", "us-west-2", "eu-west-1"]
LISTENING = "quoravin listening on "
# "quoravin listening on ADDRESS" for HTTP; "quoravin HTTPS|DNS|SMTP listening on ADDRESS" for
# the optional listeners, each with its bound address.
ANNOUNCED = re.compile(r"quoravin (?:(HTTPS|DNS|SMTP) )?listening on (\S+)")
# The refusal of a start whose listener cannot bind: "quoravin: {setting}: cannot bind
# {address}: {cause}", naming the setting that gave the address.
BIND_REFUSAL = re.compile(r"^quoravin: (\S+): cannot bind (\S+): (.+)$", re.MULTILINE)
# The setting of the ECR registry's port, which a restart may move (`Server._restart`).
REGISTRY_SETTING = "ecr.registry_port"
START_TIMEOUT = 60
# Lookups per second that CloudTrail admits on harness servers: high enough that no test meets
# the throttle unless it asks for it (by removing the setting from `env`).
LOOKUPS_PER_SECOND = "1000"


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on right now. Another process may take it
    before the caller binds it: prefer port 0 and the announced address, or start through
    `start_on_free_port`, which tries again with another port."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def quiet_port():
    """A TCP port on 127.0.0.1 that nothing listens on right now, below the kernel's range of
    ephemeral ports: no outgoing connection is ever given it, so a server that stops and starts
    again finds its port free (a port taken with port 0 may meanwhile be the local end of
    another test's client connection). Another server may still take it first: `Server.start`
    tries again with another."""
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            low = int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    floor = 10000 if low > 12000 else 1024
    for _ in range(100):
        port = floor + secrets.randbelow(low - floor)
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    return free_port()


# One boto3 session per thread: a client made from a session that already made one reuses the
# service models that session loaded. A session is not safe to share between threads; the
# clients made from it are used as before. The loaders of sessions that search the same folders
# share one memo of what they read (the list of services, the parsed models and endpoint
# rules): a fresh session would otherwise list botocore's 400 service folders and parse its
# models again, some 0.15 CPU s for each thread that makes clients.
_sessions = threading.local()
_loaded = {}  # the loader's search folders -> its memo


def session():
    """The calling thread's boto3 session, made on its first use, to make clients from. The
    clients take their endpoint, region and credentials from their own arguments."""
    if not hasattr(_sessions, "session"):
        core = botocore.session.Session()
        loader = core.get_component("data_loader")
        if isinstance(getattr(loader, "_cache", None), dict):
            loader._cache = _loaded.setdefault(tuple(loader.search_paths), {})
        _sessions.session = boto3.session.Session(botocore_session=core)
    return _sessions.session


def error_of(call):
    """(code, message, HTTP status) of the ClientError `call` raises; an assertion if none."""
    import botocore.exceptions
    try:
        call()
    except botocore.exceptions.ClientError as error:
        return (error.response["Error"]["Code"], error.response["Error"].get("Message"),
                error.response["ResponseMetadata"]["HTTPStatusCode"])
    raise AssertionError("the call succeeded")


def read_line(sock):
    """Bytes from `sock` up to and including the first CRLF, or all there were when it closed."""
    data = b""
    while not data.endswith(b"\r\n"):
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def read_to_close(sock, mark_reset=False):
    """Every byte from `sock` until the peer closes; a reset ends the read too, marked with
    b"<reset>" when `mark_reset` asks it."""
    data = b""
    while True:
        try:
            chunk = sock.recv(4096)
        except ConnectionResetError:
            return data + b"<reset>" if mark_reset else data
        if not chunk:
            return data
        data += chunk


def poll(check, deadline=30.0, interval=0.2):
    """The first truthy value of `check` within `deadline` seconds, else an assertion."""
    end = time.monotonic() + deadline
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("condition not reached in time")
        time.sleep(interval)


def write_state(path, value):
    """Writes the JSON document `value` to `path` as the stand-ins write their state: whole, by
    a rename over the old one, so that a stand-in reading it meanwhile sees the old document or
    the new, never a part of one (an emptied file read as it is rewritten fails the stand-in's
    command)."""
    temp = f"{path}.{os.getpid()}.{threading.get_ident()}.tmp"
    with open(temp, "w") as out:
        json.dump(value, out)
    os.replace(temp, path)


# How long a reading of what the server holds waits for what a burst of calls left free to go
# back: the allocator returns its free pages once they have aged five seconds (main.cpp's
# malloc_conf) and a look each second asks it to; under load the audit trail's delivery also
# takes a while to catch up with the records of the burst.
SETTLE_SECONDS = 30.0


def resident_bytes(pid):
    """The resident size of process `pid` (VmRSS), in bytes."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS in /proc status")


def assert_held(case, pid, before, bound, note=None):
    """Asserts that the server `pid` holds less than `bound` bytes more than the resident size
    `before` it had: the size is read until it is under that, for at most SETTLE_SECONDS (what
    the calls left free is not held), and the last reading is judged."""
    end = time.monotonic() + SETTLE_SECONDS
    while True:
        grown = resident_bytes(pid) - before
        if grown < bound or time.monotonic() > end:
            break
        time.sleep(0.25)
    said = f"resident memory grew {grown / (1 << 20):.1f} MiB, bound {bound / (1 << 20):.1f} MiB"
    case.assertLess(grown, bound, f"{said}: {note}" if note is not None else said)


def start_on_free_port(make, attempts=5):
    """Starts and returns the server that `make(port)` builds for a port from free_port(), for
    listeners that cannot take port 0. When another process took the port first, the start is
    tried again with another."""
    for attempt in range(attempts):
        server = make(free_port())
        try:
            return server.start()
        except AssertionError:
            server.close()
            if attempt + 1 == attempts or "Address already in use" not in server.output():
                raise
    raise AssertionError("unreachable")


def held_settings(said):
    """The settings whose addresses a start that printed `said` found in use."""
    return [setting for setting, _, cause in BIND_REFUSAL.findall(said)
            if cause.strip() == "Address already in use"]


def in_ci():
    """True when the tests run in CI: `CI` is set to anything but "", "0", "false" or "no"."""
    return os.environ.get("CI", "").strip().lower() not in ("", "0", "false", "no")


def require_engine(test, image=None, builder="scripts/lambda-images"):
    """Skips `test` with the reason when no real container engine answers (or, when `image` is
    given, when the engine lacks that image). Under CI, where the test command starts the engine
    and builds the images, it fails with the reason instead, so a broken engine cannot pass as
    a skip."""
    give_up = test.fail if in_ci() else test.skipTest
    try:
        version = subprocess.run(["docker", "version", "--format", "{{.Server.Version}}"],
                                 capture_output=True, text=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired) as error:
        give_up(f"no docker client or engine: {error}")
    if version.returncode != 0 or not version.stdout.strip():
        give_up(f"no docker engine answers: {version.stderr.strip()}")
    if image is not None:
        found = subprocess.run(["docker", "image", "inspect", image], capture_output=True,
                               text=True, timeout=60)
        if found.returncode != 0:
            give_up(f"{image} is not built ({builder} builds it)")


def listening(pid):
    """The listening sockets of process `pid`: its TCP ports and its unix socket paths (as
    the process named them)."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[len("socket:["):-1])
    ports = []
    for table in ("tcp", "tcp6"):
        with open(f"/proc/{pid}/net/{table}") as f:
            for fields in (line.split() for line in list(f)[1:]):
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    ports.append(int(fields[1].rsplit(":", 1)[1], 16))
    paths = []
    with open(f"/proc/{pid}/net/unix") as f:
        for fields in (line.split() for line in list(f)[1:]):
            # Flags 00010000: a socket that accepts connections.
            if int(fields[3], 16) & 0x10000 and fields[6] in inodes and len(fields) > 7:
                paths.append(fields[7])
    return ports, paths


def require_loopback_registries(test):
    """Skips `test` (fails it under CI) when the engine does not trust plain-HTTP registries on
    127.0.0.0/8, its default, which pulls through the server's registry port need. The test
    never changes the engine's setting."""
    cidrs = subprocess.run(["docker", "info", "--format",
                            "{{json .RegistryConfig.InsecureRegistryCIDRs}}"],
                           capture_output=True, text=True, timeout=30)
    if "127.0.0.0/8" not in cidrs.stdout:
        (test.fail if in_ci() else test.skipTest)(
            f"the engine does not trust 127.0.0.0/8 registries: {cidrs.stdout.strip()}")


def registry_container(data_dir):
    """The ECR registry container of the server whose data directory is `data_dir`, named after
    the installation as the server names it (its volume adds "-data")."""
    import hashlib
    text = os.path.normpath(os.path.abspath(data_dir))
    return "quoravin-ecr-registry-" + hashlib.sha256(text.encode()).hexdigest()[:16]


def require_lxd(test, lxc=None):
    """Skips `test` with "no LXD at {lxc}: {error}" when LXD does not answer `lxc query /1.0`.
    Under CI, whose test command starts LXD, it fails with the reason instead."""
    lxc = lxc or os.environ.get("LXC", "lxc")
    give_up = test.fail if in_ci() else test.skipTest
    try:
        answer = subprocess.run([lxc, "query", "/1.0"], capture_output=True, text=True,
                                timeout=20, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired) as error:
        give_up(f"no LXD at {lxc}: {error}")
    if answer.returncode != 0:
        give_up(f"no LXD at {lxc}: {answer.stderr.strip() or answer.stdout.strip()}")
    return lxc


def read_reply(sock):
    """One HTTP/1.1 reply framed by content-length: (status, lower-case headers, body)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError(f"connection closed after {data!r}")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return int(lines[0].split()[1]), headers, body


def plant(command, data_dir, *args):
    """Writes IAM state (a role, a user with an access key, role sessions …) into the data
    directory of a stopped server through the sealed stores, with the session_tool driver; returns
    what it printed (parsed when it is JSON)."""
    tool = os.path.join(BUILD_DIR, "drivers", "session_tool")
    done = subprocess.run([tool, command, data_dir, ACCOUNT_ID, *args], capture_output=True,
                          text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"session_tool {command} failed: {done.stderr}")
    out = done.stdout.strip()
    return json.loads(out) if out.startswith("{") else out


def lookup_events(cloudtrail, event_name=None, start_time=None, patience=120):
    """Every event `cloudtrail.lookup_events` returns, newest first, through all pages: only those
    named `event_name` when given, only those at `start_time` (a datetime) or later when given.
    LookupEvents admits few calls per second: a throttled page is asked again after a growing
    pause, for at most `patience` seconds in all."""
    arguments = {"MaxResults": 50}
    if event_name is not None:
        arguments["LookupAttributes"] = [{"AttributeKey": "EventName",
                                          "AttributeValue": event_name}]
    if start_time is not None:
        arguments["StartTime"] = start_time
    deadline = time.monotonic() + patience
    events, token, pause = [], None, 0.2
    while True:
        try:
            page = cloudtrail.lookup_events(**arguments, **({"NextToken": token} if token else {}))
        except botocore.exceptions.ClientError as error:
            if (error.response["Error"]["Code"] != "ThrottlingException"
                    or time.monotonic() + pause > deadline):
                raise
            time.sleep(pause)
            pause = min(pause * 2, 2.0)
            continue
        pause = 0.2
        events += page["Events"]
        token = page.get("NextToken")
        if not token:
            return events



def kill_during_writes(server, service, write, writers, per_writer, kill_after):
    """Runs `writers` threads, each with a client of `service`, calling `write(client, name)` for
    the names "w<writer>-<index>" until a call fails; kills the server (SIGKILL) once `kill_after`
    calls were acknowledged, starts it again and returns {name: what write returned} of every
    acknowledged call."""
    acknowledged, lock = {}, threading.Condition()
    stop = threading.Event()

    errors, ended = [], [0]

    def writer(number):
        client = server.client(service, connect_timeout=2, read_timeout=30)
        try:
            for index in range(per_writer):
                if stop.is_set():
                    return
                name = f"w{number}-{index}"
                try:
                    reply = write(client, name)
                except (botocore.exceptions.BotoCoreError,
                        botocore.exceptions.ClientError) as error:
                    with lock:
                        errors.append(f"{name}: {error}")
                    return
                with lock:
                    acknowledged[name] = reply
                    lock.notify_all()
        finally:
            with lock:
                ended[0] += 1
                lock.notify_all()

    threads = [threading.Thread(target=writer, args=(n,)) for n in range(writers)]
    for thread in threads:
        thread.start()
    with lock:
        # Until enough writes are acknowledged, or every writer has stopped short of that.
        lock.wait_for(lambda: len(acknowledged) >= kill_after or ended[0] == writers,
                      timeout=300)
        if len(acknowledged) < kill_after:
            raise AssertionError(
                f"only {len(acknowledged)} writes were acknowledged (writers' errors: "
                f"{errors[:8]}); the server "
                f"{'exited with ' + str(server.process.poll()) if server.process.poll() is not None else 'runs'}"
                f", its last output:\n{server.output()[-4000:]}")
    server.process.kill()
    server.process.wait()
    stop.set()
    for thread in threads:
        thread.join(timeout=120)
    server.start()
    with lock:
        return dict(acknowledged)


def ending(status):
    """What a process's return code says: "exit status N" or "signal N (SIGNAME)"."""
    if status is None:
        return "no end yet"
    if status >= 0:
        return f"exit status {status}"
    try:
        name = signal.Signals(-status).name
    except ValueError:
        name = "unknown"
    return f"signal {-status} ({name})"


# The server names who sent the signal it stops or dies of, when the kernel told it.
SENDER = re.compile(r"sent by pid (\d+)")
LAST_OUTPUT = 4000


class ServerProcess(subprocess.Popen):
    """The server's process as a test holds it (`Server.process`). A signal sent through it
    (`send_signal`, and `kill()`/`terminate()`, which go through it) asks for its end; a
    `wait` of the test's own that returns shows the test saw the end. An end neither asked for
    nor seen, nor declared with `Server.expect_end`, fails the test at `Server.close`."""

    def __init__(self, *args, **kwargs):
        self.asked = None  # the first signal sent through this handle while the process ran
        self.expected = False  # the harness or the test said the process is to end
        self.seen = False  # a wait of the test's own returned the end
        self.serving = False  # started and answering: a test uses it
        self.output_from = 0  # where its lines begin in the output its Server keeps
        super().__init__(*args, **kwargs)

    def send_signal(self, sig):
        if self.poll() is None and self.asked is None:
            self.asked = sig
        super().send_signal(sig)

    def wait(self, timeout=None):
        status = super().wait(timeout)
        self.seen = True
        return status

    def end_status(self, timeout=None):
        """The exit status once the process ended, without counting as the test's own wait."""
        return super().wait(timeout)

    def unasked(self):
        return self.serving and self.asked is None and not self.expected


class Server:
    """One quoravin process on a fresh data directory; a context manager.

    `config` entries replace those of the shipped configuration; `env` adds environment
    variables; `arguments` follow the executable on its command line. The root credentials are
    fresh random values for every server. The server listens on `port`, by default a free one
    below the ephemeral range (`quiet_port`): `port` and `endpoint` are known once it has
    started, and a restart keeps them.
    """

    def __init__(self, config=None, env=None, executable=EXECUTABLE, arguments=(), port=0):
        if not os.access(executable, os.X_OK):
            raise AssertionError(f"{executable} is not built; run scripts/build first")
        self.executable = executable
        self.arguments = list(arguments)
        self.root = tempfile.mkdtemp(prefix="quoravin-e2e-")
        self.data_dir = os.path.join(self.root, "data")
        self.config_path = os.path.join(self.root, "quoravin.json")
        self.log_path = os.path.join(self.root, "server.log")
        self.port = port
        self.endpoint = f"http://127.0.0.1:{port}" if port else None
        # Whether the harness picks the port (one the configuration names is left alone).
        self._picks_port = not port and "listen" not in (config or {})
        # The ECR registry's port, which the server binds from its start: a quiet one of its own
        # unless the test names one (picked again with the HTTP port when that was taken).
        self._picks_registry_port = "registry_port" not in ((config or {}).get("ecr") or {})
        self.registry_port = quiet_port() if self._picks_registry_port else None
        self.access_key = "AKIA" + secrets.token_hex(8).upper()
        self.secret_key = secrets.token_urlsafe(30)
        with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
            settings = json.load(shipped)
        settings.update({
            "listen": f"127.0.0.1:{port}",
            "account_id": ACCOUNT_ID,
            "regions": list(REGIONS),
            "data_dir": self.data_dir,
        })
        settings.update(config or {})
        if self._picks_registry_port:
            settings["ecr"] = dict(settings.get("ecr") or {}, registry_port=self.registry_port)
        # Machines run on a stand-in lxc of this server's own unless the test names an lxc.
        self.lxd_standin_state = None
        if "lxc_binary" not in (config or {}):
            self.lxd_standin_state = os.path.join(self.root, "lxd-standin")
            os.makedirs(self.lxd_standin_state)
            write_state(os.path.join(self.lxd_standin_state, "images.json"), sorted(set(settings.get("ec2", {}).get("images", {}).values())))
            settings["lxc_binary"] = LXC_STANDIN
        with open(self.config_path, "w") as out:
            json.dump(settings, out, indent=2)
        self.env = dict(os.environ)
        for name in ("AWS_PROFILE", "AWS_DEFAULT_PROFILE", "AWS_ACCESS_KEY_ID",
                     "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"):
            self.env.pop(name, None)
        self.env.update({
            "QUORAVIN_CONFIG": self.config_path,
            "QUORAVIN_IAM_ROOT_ACCESS_KEY_ID": self.access_key,
            "QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY": self.secret_key,
            "NO_COLOR": "1",
            "QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND": LOOKUPS_PER_SECOND,
        })
        if self.lxd_standin_state:
            self.env["LXD_STANDIN_STATE"] = self.lxd_standin_state
        # Where a stand-in docker finds the registry that scripts/registry-image unpacked.
        self.env.setdefault("DOCKER_STANDIN_REGISTRY", os.path.join(os.path.abspath(BUILD_DIR), "registry-image"))
        self.env.update(env or {})
        self.process = None
        self._output = []
        self._output_lock = threading.Lock()
        self._announced = {}  # listener ("HTTP", "HTTPS", "DNS", "SMTP") -> announced address
        self._announcement = threading.Condition(self._output_lock)
        self._collector = None
        # (process, explanation) for every process that ended while a test used it, unasked.
        self._unasked_ends = []

    # -- life cycle -------------------------------------------------------------------------

    def start(self, attempts=5):
        """Starts the server; returns once it said it listens and its health route answers."""
        if self.port:
            return self._restart(attempts)
        if not self._picks_port:
            return self._launch()
        for attempt in range(attempts):
            self.port = quiet_port()
            if attempt > 0 and self._picks_registry_port:
                self.registry_port = quiet_port()
            failed = self._launch_on_port()
            if failed is None:
                return self
            failure, said = failed
            self.port, self.endpoint = 0, None
            if attempt + 1 == attempts or "Address already in use" not in said:
                raise failure
        raise AssertionError("unreachable")

    def _restart(self, attempts):
        """A restart keeps the address the clients of the first start know. Another test's
        server may have taken the registry's port meanwhile: it moves to another. The listener's
        own port may be held for a moment by another test's probe: that start is tried again."""
        for attempt in range(attempts):
            failed = self._launch_on_port()
            if failed is None:
                return self
            failure, said = failed
            if attempt + 1 == attempts or "Address already in use" not in said:
                raise failure
            if REGISTRY_SETTING in held_settings(said) and self._picks_registry_port:
                self.registry_port = quiet_port()
            else:
                time.sleep(0.2)
        raise AssertionError("unreachable")

    def _launch_on_port(self):
        """Launches on `self.port`: None once it answers, else the failure and what the server
        said before it."""
        self._set_listen(f"127.0.0.1:{self.port}")
        with self._output_lock:
            begun = len(self._output)
        try:
            self._launch()
            return None
        except AssertionError as failure:
            with self._output_lock:
                return failure, "".join(self._output[begun:])

    def _launch(self):
        with self._output_lock:
            self._announced = {}
            begun = len(self._output)
        self.process = ServerProcess(
            [self.executable, *self.arguments], env=self.env, cwd=self.root, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.process.output_from = begun
        self._collector = threading.Thread(target=self._collect, args=(self.process,), daemon=True)
        self._collector.start()
        threading.Thread(target=self._watch, args=(self.process, self._collector),
                         daemon=True).start()
        deadline = time.monotonic() + START_TIMEOUT
        address = self.announced("HTTP", deadline)
        self.port = int(address.rsplit(":", 1)[1])
        self.endpoint = f"http://127.0.0.1:{self.port}"
        while True:
            try:
                status, _, _ = self.request("GET", "/_quoravin/health")
                if status == 200:
                    self.process.serving = True
                    return self
            except OSError:
                pass
            if self.process.poll() is not None or time.monotonic() > deadline:
                ended = self.process.poll()
                raise AssertionError(
                    "the health route did not answer" +
                    (f" (quoravin ended with {ending(ended)})" if ended is not None else "") +
                    ":\n" + self.output())
            time.sleep(0.05)

    def stop(self, timeout=20):
        """Asks the server to stop (SIGTERM) and returns its exit status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.expected = True
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.end_status(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.end_status()
            raise AssertionError(f"quoravin did not stop within {timeout} s:\n" + self.output())

    def expect_end(self):
        """Says the running server is to end by itself now (a shutdown route, a fault the test
        plants on purpose): that end fails nothing. Whatever ended it already is not excused."""
        if self.process is not None and self.process.poll() is None:
            self.process.expected = True

    def move(self, attempts=5):
        """Stops the server and starts it again on a port the system chooses other than the one
        it had, as a restart elsewhere would; `port` and `endpoint` change with it."""
        before = self.port
        self.stop()
        for _ in range(attempts):
            self.port = 0
            self._set_listen("127.0.0.1:0")
            self.start()
            if self.port != before:
                return self
            self.stop()
        raise AssertionError(f"every start took port {before} again")

    def close(self):
        """Stops the server if it still runs (killing it when it will not stop) and removes
        every file it made."""
        try:
            if self.process is not None and (self.process.poll() or 0) < 0 \
                    and not self.process.unasked():
                # Ended by a signal (one the watcher did not report): keep what it said.
                sys.stderr.write(f"quoravin died of signal {-self.process.returncode}:\n"
                                 + self.output())
            if self.process is not None and self.process.poll() is None:
                self.process.expected = True
                self.process.send_signal(signal.SIGTERM)
                try:
                    self.process.end_status(timeout=20)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.end_status()
        finally:
            if self.process is not None and self.process.stdout is not None:
                self.process.stdout.close()
            shutil.rmtree(self.root, ignore_errors=True)
        unexplained = self.unasked_ends()
        if unexplained:
            # Told once: a second close (a test's own, then its cleanup's) does not fail again.
            with self._output_lock:
                for process, _ in self._unasked_ends:
                    process.seen = True
            raise AssertionError("\n\n".join(unexplained))

    def unasked_ends(self):
        """The explanation of every end of this server's processes that came while a test used
        it and that nothing asked for, expected or waited for."""
        for process in {id(p): p for p, _ in self._unasked_ends}.values():
            if process.poll() is None:  # the watcher saw an end the process has not had yet
                process.end_status()
        with self._output_lock:
            return [told for process, told in self._unasked_ends if not process.seen]

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    # -- what tests use ---------------------------------------------------------------------

    def output(self):
        """Everything the server printed so far."""
        with self._output_lock:
            return "".join(self._output)

    def announced(self, listener="HTTP", deadline=None):
        """The address that `listener` ("HTTP", "HTTPS", "DNS" or "SMTP") announced it is bound
        to, once the server has printed it."""
        deadline = deadline or time.monotonic() + START_TIMEOUT
        with self._announcement:
            while listener not in self._announced:
                exited = self.process.poll() is not None and not self._collector.is_alive()
                if exited or time.monotonic() > deadline:
                    break
                self._announcement.wait(0.1)
            if listener in self._announced:
                return self._announced[listener]
        if self.process.poll() is not None:
            self._collector.join()
            raise AssertionError(
                f"quoravin exited with status {self.process.returncode} before its {listener} "
                "listener listened:\n" + self.output())
        raise AssertionError(f"quoravin did not announce its {listener} listener within "
                             f"{START_TIMEOUT} s:\n" + self.output())

    def announced_port(self, listener):
        """The port of the address that `listener` announced."""
        return int(self.announced(listener).rsplit(":", 1)[1])

    def client(self, service, region=REGIONS[0], **config):
        """A boto3 client for `service` signed with the server's root credentials; `config`
        goes to botocore's Config (S3 Control's clients pass proxies={"http": endpoint}, since
        botocore puts the account id before the endpoint's host)."""
        settings = {"retries": {"max_attempts": 1, "mode": "standard"},
                    "connect_timeout": 5, "read_timeout": 60}
        settings.update(config)
        return session().client(
            service, region_name=region, endpoint_url=self.endpoint,
            aws_access_key_id=self.access_key, aws_secret_access_key=self.secret_key,
            config=botocore.config.Config(**settings))

    def request(self, method, path, body=None, headers=None, timeout=10):
        """One plain HTTP request; returns (status, headers dict with lower-case names, body)."""
        request = urllib.request.Request(self.endpoint + path, data=body, method=method,
                                         headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                return reply.status, {k.lower(): v for k, v in reply.headers.items()}, reply.read()
        except urllib.error.HTTPError as reply:
            return reply.code, {k.lower(): v for k, v in reply.headers.items()}, reply.read()
        except OSError as error:
            with self._output_lock:
                told = [t for process, t in self._unasked_ends if process is self.process]
            if told:
                raise AssertionError(f"{error}: {told[0]}") from error
            raise

    def connect(self, timeout=10):
        """A raw TCP connection to the server, for tests that shape the bytes themselves."""
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def _set_listen(self, listen):
        with open(self.config_path) as current:
            settings = json.load(current)
        settings["listen"] = listen
        if self._picks_registry_port:
            settings["ecr"] = dict(settings.get("ecr") or {}, registry_port=self.registry_port)
        with open(self.config_path, "w") as out:
            json.dump(settings, out, indent=2)

    def _collect(self, process):
        for raw in iter(process.stdout.readline, b""):
            line = raw.decode("utf-8", "replace")
            found = ANNOUNCED.search(line)
            with self._announcement:
                self._output.append(line)
                if found:
                    self._announced[found.group(1) or "HTTP"] = found.group(2)
                    self._announcement.notify_all()
        # The process has ended: its pipe goes with it, also when a restart replaces it.
        process.stdout.close()
        with self._announcement:
            self._announcement.notify_all()

    def _watch(self, process, collector):
        """Waits for `process` to end (without reaping it, so the test's own waits go on as
        before); an end nobody asked for while a test used the server is written to standard
        error at once and kept for `close`, with the status, the sender of the signal when the
        server named one, and its last output."""
        try:
            handle = os.pidfd_open(process.pid)
            try:
                os.waitid(os.P_PIDFD, handle, os.WEXITED | os.WNOWAIT)
            finally:
                os.close(handle)
        except ChildProcessError:
            pass  # a wait of the test reaped it first
        except OSError:
            return  # no pidfd here: the end goes unwatched
        # The decision goes with what had been asked when it ended; a reaping wait elsewhere
        # sets the status a moment later.
        unasked = process.unasked()
        if not unasked:
            return
        deadline = time.monotonic() + 10
        while process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        collector.join(timeout=5)
        told = self._explain(process)
        with self._output_lock:
            self._unasked_ends.append((process, told))
        sys.stderr.write(told + "\n")
        sys.stderr.flush()

    def _explain(self, process):
        said = self.output()
        with self._output_lock:
            own = "".join(self._output[process.output_from:])
        why = (f"quoravin (pid {process.pid}) ended with {ending(process.returncode)} while the "
               "test still used it; no stop(), close(), expect_end() or signal through "
               "server.process asked for it")
        # A sender an earlier process of this server named (its stop) is not this one's.
        senders = SENDER.findall(own)
        if senders:
            sender = senders[-1]
            try:
                with open(f"/proc/{sender}/cmdline", "rb") as command:
                    named = command.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            except OSError:
                named = "gone now"
            why += f"; the signal was sent by pid {sender} ({named})"
        return f"{why}. Its last output:\n{said[-LAST_OUTPUT:]}"


@contextlib.contextmanager
def class_server(cls, prefix, **config):
    """Gives a test class a fresh temporary directory `cls.temp` and a server `cls.server`, not
    started, whose data directory is "data" inside it (yielded), for the body to prepare and
    start. When the body fails, the server is closed and the directory removed before the error
    goes on; `close_class_server` undoes the same in tearDownClass."""
    cls.temp = tempfile.mkdtemp(prefix=prefix)
    data_dir = os.path.join(cls.temp, "data")
    cls.server = Server(config={"data_dir": data_dir, **config})
    try:
        yield data_dir
    except BaseException:
        close_class_server(cls)
        raise


def close_class_server(cls):
    cls.server.close()
    shutil.rmtree(cls.temp, ignore_errors=True)


class ServerTestCase(unittest.TestCase):
    """Starts one server for all tests of the class and closes it afterwards."""

    server_config = None
    server_env = None
    server_executable = EXECUTABLE

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = Server(config=cls.server_config, env=cls.server_env,
                            executable=cls.server_executable)
        try:
            cls.server.start()
        except BaseException:
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        super().tearDownClass()
