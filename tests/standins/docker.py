#!/usr/bin/env python3
"""A stand-in for the `docker` client, for tests on hosts without a container engine.

It answers the command lines the containers adapter uses. Containers are host programs: the
image names a host argv in images.json of the state directory ($DOCKER_STANDIN_STATE), and a
detached supervisor runs it in its own session and records its exit code and output. Every call
is appended to calls.jsonl there as {"argv": [...], "env": [names], "docker_config": folder,
"fds": [...]}; environment values are never recorded but for $DOCKER_CONFIG's, a folder. The function runtime images (quoravin/lambda-provided:1 and
quoravin/lambda-python3.11:1) need no entry there: they run the built quoravin-lambda-runtime
($QUORAVIN_LAMBDA_RUNTIME, else quoravin-lambda-runtime in $QUORAVIN_BUILD_DIR or ./build) with
the host's python3, as their entry points do in the images: the program's path is the "runtime"
member of settings.json in the state directory (tests write it; the server hands this program
only a filtered environment), else $QUORAVIN_LAMBDA_RUNTIME. With `--network host` a container
listens where its environment says (QUORAVIN_RUNTIME_LISTEN); `-p` publishes a free loopback
port instead. `run --pull missing` (or `pull`) of a "localhost:{port}/…" reference asks the registry on
that port for the manifest, with the login docker would present (the credential helper that
config.json of $DOCKER_CONFIG names for the host, else its "credsStore", else its "auths" entry),
and fails as docker does
when it is absent or refused (`pull` and `tag` record the name, which `image inspect` then
finds); images.json then maps the reference to its host program like any other image (a
"…@digest" reference of one port also as the same name and digest of another); an entry that is
a text names the image whose program it runs instead. The registry image told to listen on a
unix socket (REGISTRY_HTTP_NET=unix) listens at the host path of the directory bound there. A
container's LD_* variables are recorded but kept from its host
program, whose files are the host's. Output keeps the time each line came: `logs --timestamps`
leads every line with it, `--since` keeps the lines of that time on. `prune` kills every program
it started. $DOCKER_STANDIN_DELAY (seconds) makes every call hang that long first.

Network namespaces: a `--network none` container gets a loopback address of its own
(127.77.x.y), which the containers run with `--network container:X` share (docker refuses `-p`
and `--add-host` there, and so does the stand-in); in a container's environment values,
"//127.0.0.1:" (a URL's loopback authority) becomes "//" and that address, so a program reaches
what its namespace listens on. Images for tests (docker_images.py beside this script):
quoravin-test/http (an HTTP server on that address, port = first argument, answering its
container's name), quoravin-test/sleep, quoravin-test/exit (exit code = first argument, after
the seconds of the second, if any), quoravin-test/write (writes its second argument into the
file its first names, then stays up); each `-v SOURCE:TARGET` reaches the program as the
variable STANDIN_MOUNT_{TARGET with "/" as "_"} = SOURCE (a named volume's folder), through which a program reaches a
container path on the host (the `--user` is recorded, never taken on); quoravin-test/absent fails as a denied pull does (hint line,
125) and quoravin-test/failstart as a failed OCI start (127), each leaving its created container
behind; their hint lines are docker's two forms, "See 'docker run --help'." and "Run 'docker
run --help' for more information". The task relay image (quoravin/ecs-relay:1, or settings.json "relay_image") runs the built
relay (settings.json "relay", else quoravin-ecs-relay of the build) with its mounted container
paths as their host directories and `--inside` the address of its namespace. `inspect` takes
several references as docker does (the found ones printed, an error for each missing one);
`kill [--signal S]` and `rm -f` are the hooks by which a test ends or removes a container behind
its owner's back.

Named volumes are folders of the state directory (volumes/NAME), made by `volume create` (with
its `--label`s) or by the first `run -v NAME:TARGET`, removed by `volume rm`; `volume ls [-q]
[--filter label=KEY[=VALUE]]…` lists them by name. `run --mount
type=volume,source=NAME,target=TARGET[,volume-label=KEY=VALUE]…` is a `-v NAME:TARGET` whose run
gives the volume those labels when it makes it. A `-v NAME:TARGET` reaches the program as
STANDIN_MOUNT_{TARGET} = that folder. `exec -i` hands the command the stand-in's standard input
(which no record keeps); without it the command's input is empty. The database images
quoravin/rds-postgres:15 and quoravin/rds-mariadb:10.11 need no images.json entry: they run
fake_database.py beside this script as their server, which answers only after
$DOCKER_STANDIN_DATABASE_DELAY seconds (0.2 when unset) and keeps its accounts in its data
directory (the volume mounted there, else a folder of the container); their exec PATH begins
with database_clients/, whose psql and mysql change those accounts.
"""
import base64
import csv
import hashlib
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

import own_processes  # siblings of this script
from appended_lines import append_line, whole_bytes
from state_files import StateFiles

OPEN_FDS = sorted(int(fd) for fd in os.listdir("/proc/self/fd"))[:-1]  # minus the listing's own
STATE = os.environ.get("DOCKER_STANDIN_STATE", "")
FILES = StateFiles(STATE)
path, load, save, Locked = FILES.path, FILES.load, FILES.save, FILES.locked


def fail(text, code=1):
    sys.stderr.write(text + "\n")
    sys.exit(code)


def program(record):
    """The identity of a container's program: its pid and start time as its supervisor recorded
    them (a record without the start time names no process that can be proven its program)."""
    return record.get("pid"), record.get("start")


def find(containers, reference):
    for cid, record in containers.items():
        if reference in (cid, record["name"]) or (len(reference) >= 12 and cid.startswith(reference)):
            return cid
    return None


def status_of(cid, record):
    exit_file = path("containers", cid, "exit")
    if os.path.exists(exit_file):
        with open(exit_file) as f:
            return "exited", int(f.read().strip() or 0)
    if own_processes.alive(program(record)):
        return "running", 0
    return "created", 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def host_environment(env):
    """A container's environment for the host program that stands for it. The dynamic loader's
    variables stay out: in a container they name files of the container's own root, here they
    would load host files into a host program."""
    return {name: value for name, value in env.items() if not name.startswith("LD_")}


def stamp(nanos):
    """RFC 3339 in UTC with nanoseconds, as `docker logs --timestamps` writes it."""
    seconds, fraction = divmod(nanos, 1_000_000_000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + f".{fraction:09d}Z"


def copy_output(source, out, timed):
    """Copies a program's standard output into `out` as it comes and, line by line, into `timed`
    with the time its first byte came."""
    partial, began = b"", None
    while True:
        chunk = os.read(source, 65536)
        if not chunk:
            break
        out.write(chunk)
        out.flush()
        now = time.time_ns()
        lines = (partial + chunk).split(b"\n")
        partial = lines.pop()
        for line in lines:
            timed.write(stamp(began or now).encode() + b" " + line + b"\n")
            began = None
        if partial and began is None:
            began = now
        timed.flush()
    if partial:
        timed.write(stamp(began or time.time_ns()).encode() + b" " + partial + b"\n")
        timed.flush()


def supervise(cid, record):
    """Starts the container's program under a detached supervisor; returns the program's pid and
    start time (None and None when it could not start)."""
    folder = path("containers", cid)
    for name in ("exit",):
        try:
            os.unlink(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    read_end, write_end = os.pipe()
    if os.fork() == 0:
        os.close(read_end)
        os.setsid()
        if os.fork() != 0:
            os._exit(0)
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        # Nothing of the caller stays open here: not its pipes, not the state lock.
        os.closerange(3, write_end)
        os.closerange(write_end + 1, 4096)
        out = open(os.path.join(folder, "stdout"), "ab")
        timed = open(os.path.join(folder, "stdout.timed"), "ab")
        err = open(os.path.join(folder, "stderr"), "ab")
        output, program_output = os.pipe()
        try:
            child = subprocess.Popen(record["argv"], env=host_environment(record["env"]),
                                     stdin=subprocess.DEVNULL,
                                     stdout=program_output, stderr=err, start_new_session=True,
                                     pass_fds=())
            # The program is the supervisor's unreaped child: its pid is its own here.
            os.write(write_end, "{} {}".format(*own_processes.identity(child.pid)).encode())
        except OSError:
            os.write(write_end, b"-1")
            os._exit(0)
        os.close(write_end)
        os.close(program_output)
        reader = threading.Thread(target=copy_output, args=(output, out, timed), daemon=True)
        reader.start()
        code = child.wait()
        # What the program wrote before it ended is in its logs before it counts as exited;
        # a descendant that keeps the pipe open is not waited for long.
        reader.join(timeout=2)
        with open(os.path.join(folder, "exit"), "w") as f:
            f.write(str(code if code >= 0 else 128 - code))
        os._exit(0)
    os.close(write_end)
    text = b""
    while True:
        chunk = os.read(read_end, 64)
        if not chunk:
            break
        text += chunk
    os.close(read_end)
    os.wait()
    pid, _, start = text.decode().partition(" ")
    return (int(pid), int(start)) if start else (None, None)


def wait_exit(cid, seconds=10):
    """Waits until the supervisor of a program that was killed has recorded its exit."""
    deadline = time.monotonic() + seconds
    while not os.path.exists(path("containers", cid, "exit")) and time.monotonic() < deadline:
        time.sleep(0.02)


def options(args, flags_with_values, flags=()):
    """Splits leading options from positional words; returns (list of (flag, value), rest)."""
    found = []
    at = 0
    while at < len(args) and args[at].startswith("-"):
        flag = args[at]
        if "=" in flag and flag.startswith("--"):
            name, value = flag.split("=", 1)
            found.append((name, value))
            at += 1
        elif flag in flags:
            found.append((flag, None))
            at += 1
        elif flag in flags_with_values and at + 1 < len(args):
            found.append((flag, args[at + 1]))
            at += 2
        else:
            fail(f"unknown flag: {flag}", 125)
    return found, args[at:]


HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def runtime_images():
    """The entry points of the function runtime images, with host programs in their place."""
    program = load("settings.json", {}).get("runtime") or os.environ.get("QUORAVIN_LAMBDA_RUNTIME")
    python = shutil.which("python3") or sys.executable
    bootstrap = os.path.join(SOURCE, "src", "lambda_runtime", "python", "bootstrap.py")
    return {
        "quoravin/lambda-provided:1": [program, "--"],
        "quoravin/lambda-python3.11:1": [program, "--bootstrap", python, "-u", bootstrap, "--"],
    }


REGISTRY_IMAGE = "quoravin/registry:2.8"
REGISTRY_STORAGE = "/var/lib/registry"


def registry_folder():
    build = os.environ.get("QUORAVIN_BUILD_DIR") or os.path.join(SOURCE, "build")
    return os.environ.get("DOCKER_STANDIN_REGISTRY") or os.path.join(build, "registry-image")


def registry_image():
    """The registry image's entry point with the unpacked program in its place, or None when
    scripts/registry-image has not unpacked it."""
    folder = registry_folder()
    program = os.path.join(folder, "root", "usr", "bin", "docker-registry")
    config = os.path.join(folder, "config.yml")
    if not (os.access(program, os.X_OK) and os.path.isfile(config)):
        return None
    return [program, "serve", config]


def registry_login(host):
    """The Authorization header the docker client would send to the registry at `host`: from
    the credential helper that config.json of $DOCKER_CONFIG (else ~/.docker) names for it in
    "credHelpers", else the one its "credsStore" names, run as docker runs it ("get", the host
    on standard input; a helper that finds none gives none), or from its "auths" entry; None
    without either."""
    folder = os.environ.get("DOCKER_CONFIG") or os.path.join(os.path.expanduser("~"), ".docker")
    try:
        with open(os.path.join(folder, "config.json")) as f:
            config = json.load(f)
    except (OSError, ValueError):
        return None
    helper = config.get("credHelpers", {}).get(host) or config.get("credsStore")
    if helper:
        program = shutil.which("docker-credential-" + helper)
        if program is None:
            fail(f'error getting credentials - err: exec: "docker-credential-{helper}": '
                 "executable file not found in $PATH, out: ``")
        done = subprocess.run([program, "get"], input=host, capture_output=True, text=True,
                              timeout=30)
        if done.returncode != 0:
            return None
        found = json.loads(done.stdout)
        pair = f"{found['Username']}:{found['Secret']}"
        return "Basic " + base64.b64encode(pair.encode()).decode()
    auth = config.get("auths", {}).get(host, {}).get("auth")
    return "Basic " + auth if auth else None


def pull_from_registry(image):
    """`--pull missing` of "localhost:{port}/{name}[:tag|@digest]": the running registry on that
    port must hold the manifest and take the client's login (registry_login), as the engine's
    pull would need; other references pull nothing."""
    host, _, remainder = image.partition("/")
    if not host.startswith("localhost:") or not remainder:
        return
    if "@" in remainder:
        name, reference = remainder.split("@", 1)
    elif ":" in remainder.rsplit("/", 1)[-1]:
        name, reference = remainder.rsplit(":", 1)
    else:
        name, reference = remainder, "latest"
    port = host.split(":", 1)[1]
    headers = {"Accept": "application/vnd.docker.distribution.manifest.v2+json, "
                         "application/vnd.oci.image.manifest.v1+json"}
    login = registry_login(host)
    if login:
        headers["Authorization"] = login
    request = urllib.request.Request(
        f"http://127.0.0.1:{port}/v2/{name}/manifests/{reference}", method="HEAD",
        headers=headers)
    try:
        urllib.request.urlopen(request, timeout=10).close()
    except urllib.error.HTTPError as error:
        if error.code == 404:
            fail(f"docker: Error response from daemon: manifest for {image} not found: "
                 f"manifest unknown: manifest unknown.", 125)
        if error.code == 401 and not login:
            fail(f"Error response from daemon: Head \"http://{host}/v2/{name}/manifests/"
                 f"{reference}\": no basic auth credentials", 125)
        fail(f"docker: Error response from daemon: received unexpected HTTP status: {error.code}", 125)
    except OSError:
        fail(f'docker: Error response from daemon: Get "http://{host}/v2/": dial tcp '
             f"127.0.0.1:{port}: connect: connection refused.", 125)


TEST_IMAGES = {"quoravin-test/http": "http", "quoravin-test/sleep": "sleep",
               "quoravin-test/exit": "exit", "quoravin-test/write": "write"}
ABSENT_IMAGE = "quoravin-test/absent"
FAILSTART_IMAGE = "quoravin-test/failstart"
RELAY_IMAGE = "quoravin/ecs-relay:1"
# The database images and the engine their fake server takes.
DATABASE_IMAGES = {"quoravin/rds-postgres:15": "postgres", "quoravin/rds-mariadb:10.11": "mysql"}
DATA_DIRECTORIES = {"postgres": "/var/lib/postgresql/data", "mysql": "/var/lib/mysql"}
DATABASE_DELAY = "0.2"


def bare(image):
    """The image reference without the tag ":latest" that docker assumes when there is none."""
    return image[:-len(":latest")] if image.endswith(":latest") else image


def relay_program():
    """The task relay that the relay image holds: the built one on this host."""
    build = os.environ.get("QUORAVIN_BUILD_DIR") or os.path.join(SOURCE, "build")
    program = load("settings.json", {}).get("relay") or os.path.join(build, "quoravin-ecs-relay")
    return program if os.access(program, os.X_OK) else None


def listening_addresses():
    """The IPv4 addresses that some socket of this host listens on (from /proc/net/tcp)."""
    found = set()
    try:
        with open("/proc/net/tcp") as table:
            next(table)
            for line in table:
                fields = line.split()
                if len(fields) > 3 and fields[3] == "0A":
                    packed = bytes.fromhex(fields[1].split(":")[0])
                    found.add(socket.inet_ntoa(packed[::-1]))
    except OSError:
        pass
    return found


def loopback_address(containers):
    """A loopback address of 127.77.0.0/16 that no container of this state has and no socket of
    the host listens on (stand-ins of other tests may run beside this one): the stand-in's
    network namespace of a `--network none` container."""
    taken = {record.get("address") for record in containers.values()} | listening_addresses()
    while True:
        address = f"127.77.{secrets.randbelow(256)}.{1 + secrets.randbelow(254)}"
        if address not in taken:
            return address


def on_host(word, mounts):
    """A word of a command with a mounted container path in it, as the host path it stands for."""
    for source, target in mounts:
        if word == target or word.startswith(target.rstrip("/") + "/"):
            return source + word[len(target):]
    return word


def leave_created(name, image, labels, network, address):
    """Records a container that was created but never started (docker keeps such a record after
    a failed start); returns its id."""
    with Locked():
        containers = load("containers.json", {})
        if any(record["name"] == name for record in containers.values()):
            return None
        cid = secrets.token_hex(32)
        os.makedirs(path("containers", cid))
        containers[cid] = {"name": name, "image": image, "labels": labels, "ports": {}, "argv": [],
                           "env": {}, "network": network, "address": address, "mounts": [],
                           "pid": None}
        save("containers.json", containers)
        return cid


def volume_mount(value):
    """The source, target and volume labels of `--mount type=volume,source=S,target=T
    [,volume-label=K=V]…`, a CSV record as docker reads it."""
    fields = next(csv.reader([value]))
    found, labels = {}, {}
    for field in fields:
        key, _, val = field.partition("=")
        if key == "volume-label":
            name, _, label = val.partition("=")
            labels[name] = label
        else:
            found[key] = val
    if found.get("type") != "volume" or not found.get("source") or not found.get("target"):
        fail(f'invalid argument "{value}" for "--mount" flag: the stand-in takes named volumes '
             "only", 125)
    return found["source"], found["target"], labels


def run(args):
    found, rest = options(args, {"--name", "--user", "--label", "-e", "--add-host", "--network", "-p",
                                 "-v", "--mount", "--memory", "--cpus", "--entrypoint", "--pull",
                                 "--env-file"}, {"-d"})
    if not rest:
        fail('"docker run" requires at least 1 argument.', 125)
    image, words = rest[0], rest[1:]
    if ("--pull", "missing") in found:
        pull_from_registry(image)
    settings = load("settings.json", {})
    images = dict(runtime_images(), **load("images.json", {}))
    # A digest names one image through whichever port of the local registry it was pulled.
    if image not in images and image.startswith("localhost:") and "@" in image:
        same = [key for key in images if key.startswith("localhost:") and "/" in key
                and key.split("/", 1)[1] == image.split("/", 1)[1]]
        if same:
            images[image] = images[same[0]]
    # An entry of images.json that is a text names the image whose program it runs.
    program_image = image
    if isinstance(images.get(image), str):
        program_image = images.pop(image)
        if isinstance(images.get(program_image), list):
            images[image] = images[program_image]
    if image == REGISTRY_IMAGE and REGISTRY_IMAGE not in images:
        entry = registry_image()
        if entry is None:
            fail(f"Unable to find image '{image}' locally (scripts/registry-image unpacks it into "
                 f"{registry_folder()})", 125)
        images[image] = entry
    kind = TEST_IMAGES.get(bare(program_image))
    relay_image = settings.get("relay_image", RELAY_IMAGE)
    relay = program_image == relay_image and program_image not in images
    failing = bare(program_image) in (ABSENT_IMAGE, FAILSTART_IMAGE)
    database = DATABASE_IMAGES.get(program_image) if program_image not in images else None
    if relay and relay_program() is None:
        fail(f"Unable to find image '{image}' locally (the stand-in runs the built relay: write "
             "{\"relay\": PATH} to settings.json in $DOCKER_STANDIN_STATE)", 125)
    if not (kind or relay or failing or database) and image not in images:
        fail(f"Unable to find image '{image}' locally", 125)
    if not (kind or relay or failing or database) and not images[image][0]:
        fail("the stand-in does not know the function runtime: write {\"runtime\": PATH} to "
             "settings.json in $DOCKER_STANDIN_STATE", 125)
    name = next((v for f, v in found if f == "--name"), None) or "standin_" + secrets.token_hex(4)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    labels, ports, entrypoint, network, storage, mounts = {}, {}, None, "bridge", None, []
    named = {}  # the named volumes among the mounts -> the labels a run that makes one gives it
    user = next((v for f, v in found if f == "--user"), None)

    def setting(value):
        if "=" in value:
            key, val = value.split("=", 1)
            env[key] = val
        elif value in os.environ:
            env[value] = os.environ[value]

    for flag, value in found:
        if flag == "-e":
            setting(value)
        elif flag == "--env-file":
            # Read as docker reads it: lines end at a line feed (a carriage return before it
            # goes), leading white space and blank or "#" lines are skipped.
            try:
                with open(value, "rb") as source:
                    text = source.read()
            except OSError as error:
                fail(f"docker: open {value}: {error.strerror.lower()}.", 125)
            for number, raw in enumerate(text.split(b"\n")):
                if number == 0 and raw.startswith(b"\xef\xbb\xbf"):
                    raw = raw[3:]
                line = raw[:-1] if raw.endswith(b"\r") else raw
                try:
                    line = line.decode().lstrip()
                except UnicodeDecodeError:
                    fail(f"docker: invalid utf8 bytes at line {number + 1}", 125)
                if line and not line.startswith("#"):
                    setting(line)
        elif flag == "--network":
            network = value
        elif flag == "--label":
            key, _, val = value.partition("=")
            labels[key] = val
        elif flag == "-p":
            container = value.rsplit(":", 1)[-1]
            host = value.split(":")[1] if value.count(":") == 2 else ""
            ports[container + "/tcp"] = int(host) if host else free_port()
        elif flag in ("-v", "--mount"):
            if flag == "-v":
                source, target, made_with = value.split(":")[0], value.split(":")[1], {}
            else:
                source, target, made_with = volume_mount(value)
            mounts.append([source, target])
            if not source.startswith("/"):
                named[source] = made_with
            # The program reaches a bound directory or a volume through its host path.
            folder = source if source.startswith("/") else path("volumes", source)
            env["STANDIN_MOUNT_" + target.replace("/", "_")] = folder
            if target == "/var/task":
                env["LAMBDA_TASK_ROOT"] = source
            elif target == REGISTRY_STORAGE and image == REGISTRY_IMAGE:
                storage = folder
        elif flag == "--entrypoint":
            entrypoint = value
    if ports and network.startswith("container:"):
        fail("docker: Error response from daemon: conflicting options: port publishing and the "
             "container type network mode.\nSee 'docker run --help'.", 125)
    if any(flag == "--add-host" for flag, _ in found) and network.startswith("container:"):
        fail("docker: Error response from daemon: conflicting options: custom host-to-IP mapping "
             "and the network mode\n\nRun 'docker run --help' for more information", 125)
    if "8080/tcp" in ports:
        env["QUORAVIN_RUNTIME_LISTEN"] = f"127.0.0.1:{ports['8080/tcp']}"
    if "5000/tcp" in ports and image == REGISTRY_IMAGE:
        env["REGISTRY_HTTP_ADDR"] = f"127.0.0.1:{ports['5000/tcp']}"
    if image == REGISTRY_IMAGE and env.get("REGISTRY_HTTP_NET") == "unix":
        # The registry's socket in a bound directory: where that directory is on the host.
        env["REGISTRY_HTTP_ADDR"] = on_host(env.get("REGISTRY_HTTP_ADDR", ""), mounts)
    if bare(program_image) == ABSENT_IMAGE:
        # The engine pulls an image it lacks, and is denied; the created container stays.
        leave_created(name, image, labels, network, None)
        fail(f"Unable to find image '{image}' locally\n"
             f"docker: Error response from daemon: pull access denied for {bare(image)}, repository "
             "does not exist or may require 'docker login': denied: requested access to the "
             "resource is denied.\nSee 'docker run --help'.", 125)
    with Locked():
        containers = load("containers.json", {})
        if any(record["name"] == name for record in containers.values()):
            fail(f'docker: Error response from daemon: Conflict. The container name "/{name}" is already '
                 f"in use by another container. You have to remove (or rename) that container to be able "
                 f"to reuse that name.", 125)
        # The address of the container's network namespace: a fresh one for "none", that of the
        # container it joins for "container:X".
        address = None
        if network == "none":
            address = loopback_address(containers)
        elif network.startswith("container:"):
            joined = find(containers, network[len("container:"):])
            if joined is None:
                fail(f"docker: Error response from daemon: No such container: "
                     f"{network[len('container:'):]}.", 125)
            if status_of(joined, containers[joined])[0] != "running":
                fail(f"docker: Error response from daemon: cannot join network namespace of a non "
                     f"running container: container {joined} is not running.", 125)
            address = containers[joined].get("address")
        if address:
            # The namespace's loopback address stands for 127.0.0.1 in there: what the program
            # is told to reach at 127.0.0.1 it reaches through its namespace.
            env = {key: value.replace("//127.0.0.1:", f"//{address}:") for key, value in env.items()}
        cid = secrets.token_hex(32)
        os.makedirs(path("containers", cid))
        if named:
            # As docker does, a run makes the named volumes it mounts that do not exist yet.
            volumes = load("volumes.json", {})
            for volume, made_with in named.items():
                volumes.setdefault(volume, {"labels": made_with})
                os.makedirs(path("volumes", volume), exist_ok=True)
            save("volumes.json", volumes)
        if image == REGISTRY_IMAGE:
            # Never the host's own /var/lib/registry: without a volume, the container's folder.
            env["REGISTRY_STORAGE_FILESYSTEM_ROOTDIRECTORY"] = storage or path("containers", cid, "storage")
            os.makedirs(env["REGISTRY_STORAGE_FILESYSTEM_ROOTDIRECTORY"], exist_ok=True)
        if kind:
            python = shutil.which("python3") or sys.executable
            argv = [python, os.path.join(HERE, "docker_images.py"), kind, address or "127.0.0.1",
                    name] + words
        elif relay:
            # The relay's directory is its mount's host directory, and what it dials inside its
            # task is the address of the namespace it holds.
            argv = ([relay_program()] + ([entrypoint] if entrypoint else [])
                    + [on_host(word, mounts) for word in words]
                    + ["--inside", address or "127.0.0.1"])
        elif failing:
            argv = []
        elif database:
            python = shutil.which("python3") or sys.executable
            argv = [python, os.path.join(HERE, "fake_database.py"), "serve", database,
                    os.environ.get("DOCKER_STANDIN_DATABASE_DELAY") or DATABASE_DELAY] + words
            # Without a volume there, the data stays in the container's own folder.
            data = "STANDIN_MOUNT_" + DATA_DIRECTORIES[database].replace("/", "_")
            if data not in env:
                env[data] = path("containers", cid, "data")
                os.makedirs(env[data])
            # `docker exec` finds the image's psql and mysql first.
            env["PATH"] = os.path.join(HERE, "database_clients") + ":" + env.get("PATH", "")
        else:
            argv = list(images[image]) + ([entrypoint] if entrypoint else []) + words
        record = {"name": name, "image": image, "labels": labels, "ports": ports, "argv": argv,
                  "env": env, "network": network, "address": address, "mounts": mounts,
                  "user": user, "pid": None}
        if not failing:
            record["pid"], record["start"] = supervise(cid, record)
        containers[cid] = record
        save("containers.json", containers)
    if failing:
        fail('docker: Error response from daemon: failed to create task for container: failed to '
             'create shim task: OCI runtime create failed: runc create failed: unable to start '
             'container process: exec: "/standin/start": stat /standin/start: no such file or '
             "directory: unknown.\n\nRun 'docker run --help' for more information", 127)
    print(cid)


def inspect(args):
    if not args:
        fail('"docker inspect" requires at least 1 argument.')
    containers = load("containers.json", {})
    documents, missing = [], []
    for reference in args:
        cid = find(containers, reference)
        if cid is None:
            missing.append(reference)
            continue
        record = containers[cid]
        status, code = status_of(cid, record)
        network = record.get("network", "bridge")
        if network.startswith("container:"):
            networks = {}
        else:
            shown = "" if network in ("host", "none") or status != "running" else "127.0.0.1"
            networks = {network: {"IPAddress": shown}}
        documents.append({
            "Id": cid,
            "Name": "/" + record["name"],
            "State": {"Status": status, "Running": status == "running", "ExitCode": code},
            "Config": {"Labels": record["labels"], "Image": record["image"],
                       "User": record.get("user") or ""},
            "HostConfig": {"NetworkMode": network},
            "Mounts": [{"Type": "bind", "Source": source, "Destination": target}
                       for source, target in record.get("mounts", [])],
            "NetworkSettings": {
                "Ports": {key: [{"HostIp": "127.0.0.1", "HostPort": str(port)}]
                          for key, port in record["ports"].items()},
                "Networks": networks,
            },
        })
    print(json.dumps(documents, indent=4))
    if missing:
        fail("\n".join(f"Error: No such object: {reference}" for reference in missing))


def with_container(args, command):
    if not args:
        fail(f'"docker {command}" requires at least 1 argument.')
    containers = load("containers.json", {})
    cid = find(containers, args[-1] if command == "logs" else args[0])
    if cid is None:
        fail(f"Error: No such container: {args[-1] if command == 'logs' else args[0]}")
    return containers, cid


def stop_program(record):
    """Kills a running container's program; true when there was one."""
    return own_processes.signal_group(program(record), signal.SIGKILL)


def since_nanos(text):
    """`--since` as docker reads it: Unix seconds with an optional fraction, or an RFC 3339 time."""
    if text.replace(".", "", 1).isdigit():
        seconds, _, fraction = text.partition(".")
        return int(seconds) * 1_000_000_000 + int((fraction + "0" * 9)[:9])
    import datetime
    whole, _, rest = text.rstrip("Z").partition(".")
    moment = datetime.datetime.strptime(whole, "%Y-%m-%dT%H:%M:%S").replace(
        tzinfo=datetime.timezone.utc)
    return int(moment.timestamp()) * 1_000_000_000 + int((rest + "0" * 9)[:9])


def logs(args):
    """`docker logs [--timestamps] [--since T] CONTAINER`: the output with each line's time when
    asked, from the lines of `--since` on. While the program runs, a last line that has not got
    its newline yet is not in the logs; once it has ended, all it wrote is."""
    found, rest = options(args, {"--since", "--tail", "--until"}, {"--timestamps", "-t", "-f"})
    if not rest:
        fail('"docker logs" requires exactly 1 argument.')
    _, cid = with_container(rest, "logs")
    since = next((since_nanos(v) for f, v in found if f == "--since"), None)
    timestamps = any(f in ("--timestamps", "-t") for f, _ in found)
    folder = path("containers", cid)
    # The supervisor writes "exit" once the program's output is all in its files.
    output = read_file if os.path.exists(os.path.join(folder, "exit")) else whole_bytes
    if since is None and not timestamps:
        out = output(os.path.join(folder, "stdout"))
    else:
        # The supervisor ends every line it times, the last one too.
        out = b""
        for line in whole_bytes(os.path.join(folder, "stdout.timed")).splitlines(keepends=True):
            when, _, text = line.partition(b" ")
            if since is not None and since_nanos(when.decode()) < since:
                continue
            out += line if timestamps else text
    sys.stdout.buffer.write(out)
    sys.stderr.buffer.write(output(os.path.join(folder, "stderr")))


def read_file(name):
    try:
        with open(name, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def main():
    # An inherited "ignore" would make the supervisor's wait lose the exit code.
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    argv = sys.argv[1:]
    if STATE:
        os.makedirs(STATE, exist_ok=True)
        append_line(path("calls.jsonl"), json.dumps({"argv": argv, "env": sorted(os.environ),
                                                     "docker_config": os.environ.get("DOCKER_CONFIG"),
                                                     "fds": OPEN_FDS, "pid": os.getpid()}))
    delay = os.environ.get("DOCKER_STANDIN_DELAY")
    if delay:
        time.sleep(float(delay))
    if not argv:
        fail("Usage:  docker [OPTIONS] COMMAND")
    if not STATE:
        fail("DOCKER_STANDIN_STATE is not set")
    command, args = argv[0], argv[1:]
    if command == "version":
        print("Client:\n Version: standin\nServer:\n Version: standin")
    elif command == "run":
        run(args)
    elif command == "image" and args[:1] == ["inspect"]:
        # Only what `pull` or `tag` made is known; images.json entries are run, never listed.
        reference = args[-1]
        if reference not in load("tagged.json", []):
            fail(f"Error: No such image: {reference}")
        print("sha256:" + hashlib.sha256(reference.encode()).hexdigest())
    elif command == "pull":
        image = [a for a in args if not a.startswith("-")][0]
        pull_from_registry(image)
        if not image.startswith("localhost:"):
            fail(f"Error response from daemon: pull access denied for {image}")
        with Locked():
            known = load("tagged.json", [])
            if image not in known:
                known.append(image)
            save("tagged.json", known)
        print(image)
    elif command == "tag":
        with Locked():
            tagged = load("tagged.json", [])
            if args[1] not in tagged:
                tagged.append(args[1])
            save("tagged.json", tagged)
    elif command == "inspect":
        inspect(args)
    elif command in ("start", "stop"):
        with Locked():
            containers, cid = with_container(args, command)
            record = containers[cid]
            if command == "stop":
                if stop_program(record):
                    wait_exit(cid)
            elif status_of(cid, record)[0] != "running":
                record["pid"], record["start"] = supervise(cid, record)
                save("containers.json", containers)
        print(args[0])
    elif command == "kill":
        # Ends containers as a signal would (default KILL): the test's hook to end one.
        found, references = options(args, {"--signal", "-s"})
        name = next((v for f, v in found if f in ("--signal", "-s")), "KILL").upper()
        number = int(name) if name.isdigit() else getattr(signal, "SIG" + name.removeprefix("SIG"))
        containers = load("containers.json", {})
        for reference in references:
            cid = find(containers, reference)
            if cid is None:
                fail(f"Error response from daemon: No such container: {reference}")
            record = containers[cid]
            if status_of(cid, record)[0] != "running":
                fail(f"Error response from daemon: Cannot kill container: {reference}: "
                     f"container {cid} is not running")
            own_processes.signal_group(program(record), number)
            if number == signal.SIGKILL:
                wait_exit(cid)
            print(reference)
    elif command == "rm":
        found, rest = options(args, set(), {"-f"})
        with Locked():
            containers = load("containers.json", {})
            cid = find(containers, rest[0]) if rest else None
            if cid is None:
                fail(f"Error: No such container: {rest[0] if rest else ''}")
            stop_program(containers.pop(cid))
            save("containers.json", containers)
        print(rest[0])
    elif command == "logs":
        logs(args)
    elif command == "exec":
        found, rest = options(args, set(), {"-i", "--interactive"})
        if len(rest) < 2:
            fail('"docker exec" requires at least 2 arguments.')
        containers, cid = with_container(rest, command)
        record = containers[cid]
        if status_of(cid, record)[0] != "running":
            fail(f"Error response from daemon: container {cid} is not running")
        # With -i the command reads what the caller writes; it is never recorded.
        stdin = None if found else subprocess.DEVNULL
        try:
            done = subprocess.run(rest[1:], env=host_environment(record["env"]), stdin=stdin)
        except OSError:
            fail("OCI runtime exec failed: exec failed: unable to start container process: exec: "
                 f'"{rest[1]}": executable file not found in $PATH: unknown', 126)
        sys.exit(done.returncode)
    elif command in ("volume", "network"):
        objects(command, args)
    elif command == "ps":
        found, _ = options(args, {"--filter"}, {"-a", "-q", "--no-trunc"})
        wanted = [v[len("label="):] for f, v in found if f == "--filter" and v.startswith("label=")]
        for cid, record in load("containers.json", {}).items():
            labels = {f"{k}={v}" for k, v in record["labels"].items()}
            if all(w in labels or w in record["labels"] for w in wanted):
                print(cid)
    elif command == "prune":
        with Locked():
            containers = load("containers.json", {})
            for record in containers.values():
                stop_program(record)
            save("containers.json", {})
    else:
        fail(f"docker: '{command}' is not a docker command.")


def objects(kind, args):
    store = kind + "s.json"
    if not args:
        fail(f'"docker {kind}" requires a subcommand')
    sub, rest = args[0], args[1:]
    with Locked():
        known = load(store, {})
        if sub == "create":
            found, names = options(rest, {"--label", "--driver", "--subnet"})
            if not names:
                fail(f'"docker {kind} create" requires 1 argument.')
            name = names[0]
            if kind == "network" and name in known:
                fail(f"Error response from daemon: network with name {name} already exists")
            known.setdefault(name, {"labels": dict(v.partition("=")[::2] for f, v in found
                                                   if f == "--label")})
            if kind == "volume":
                os.makedirs(path("volumes", name), exist_ok=True)
            save(store, known)
            print(name)
        elif sub == "ls" and kind == "volume":
            found, extra = options(rest, {"--filter", "-f"}, {"-q", "--quiet"})
            if extra:
                fail('"docker volume ls" accepts no arguments.')
            wanted = []
            for flag, value in found:
                if flag in ("--filter", "-f"):
                    key, _, condition = value.partition("=")
                    if key != "label":
                        fail(f"Error response from daemon: invalid filter '{key}'")
                    wanted.append(condition.partition("="))
            chosen = sorted(name for name, record in known.items()
                            if all(k in record["labels"] and (not sep or record["labels"][k] == v)
                                   for k, sep, v in wanted))
            if not any(flag in ("-q", "--quiet") for flag, _ in found):
                print(f"{'DRIVER':<10}VOLUME NAME")
                chosen = [f"{'local':<10}{name}" for name in chosen]
            for line in chosen:
                print(line)
        elif sub in ("rm", "inspect"):
            if not rest or rest[0] not in known:
                missing = rest[0] if rest else ""
                if kind == "volume" and sub == "rm":
                    fail(f"Error response from daemon: get {missing}: no such volume")
                fail(f"Error: No such {kind}: {missing}")
            if sub == "rm":
                del known[rest[0]]
                save(store, known)
                if kind == "volume":
                    shutil.rmtree(path("volumes", rest[0]), ignore_errors=True)
                print(rest[0])
            else:
                print(json.dumps([{"Name": rest[0], "Labels": known[rest[0]]["labels"]}]))
        else:
            fail(f"docker {kind} {sub}: unknown command")


if __name__ == "__main__":
    main()
