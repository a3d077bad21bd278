#!/usr/bin/env -S python3 -S
"""A stand-in for LXD's `lxc` client, for tests on hosts without LXD.

It answers the command lines the machines adapter uses, keeping its state in the directory
$LXD_STANDIN_STATE; every update holds a flock there. Each call is appended to calls.jsonl as
{"argv": [...], "pid": N} (standard input is never recorded).

  query PATH                         /1.0 answers the server document, /1.0/operations?recursion=1
                                     no operation; other paths "not found"
  launch IMAGE NAME --no-profiles -c KEY=VALUE...
                                     IMAGE must be listed in images.json (a JSON list); the
                                     standard input is kept in machines/NAME/launch.stdin; the
                                     machine starts Running
  list [^NAME$] --format json        the machines as LXD lists them: name, status, config,
                                     devices, state; a running machine with
                                     "user.quoravin.address" has that address on eth0 (inet,
                                     global)
  start NAME | stop NAME --force | delete NAME --force
  config unset NAME KEY              removes KEY from the machine's configuration
  config set NAME KEY=VALUE...       sets each KEY of the machine's configuration
  exec NAME -- sh -c SCRIPT sh PATH MODE
                                     writes the standard input to machines/NAME/rootfs/PATH with
                                     MODE (running machines only; ".." in PATH is refused)
  exec NAME -t --env TERM=VALUE -- bash -l
                                     a mini-shell on the terminal that is its standard input
                                     and output (running machines only): prompt "stub$ ",
                                     commands "size" (prints ROWS COLS of the window), "echo
                                     ARGS", "env TERM" (prints VALUE) and "exit"; EOF ends it too
  exec NAME -- python3 -c PROGRAM ARGS...
                                     runs the host's python3 with PROGRAM and ARGS (running
                                     machines only), each absolute ARG placed under
                                     machines/NAME/rootfs, and with a `journalctl` first on PATH
                                     that reads machines/NAME/journal.jsonl (guest_journalctl.py)
  console NAME --show-log            the bytes of machines/NAME/console.log
  reset                              empties faults.json and machines.json

Anything else exits 2. Tests steer it with two files of the state directory:
  faults.json    {OPERATION: {"exit": N, "stderr": TEXT, "on_call": K, "times": T,
                  "sleep_ms": MS, "until": FILE, "start_until": FILE}}: calls K (default 1) to
                  K+T-1 (default every call from K) of OPERATION first sleep MS, then wait until
                  FILE of the state directory exists, then fail with TEXT and exit N when "exit"
                  is given; a launch with "start_until" creates its machine Stopped (listed as
                  LXD lists one that unpacks its image) and starts it once that FILE exists.
                  A wait gives up with exit 1 after 300 s, or once the state directory is gone
  machines.json  {NAME: {"status": TEXT, "address_after": N, "never_address": true}}: the
                 status listed instead of the real one (such as "Frozen"); the address shows
                 only from the N-th list call after the machine (re)started, or never
"""
import fcntl
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import termios
import time

from appended_lines import append_line, json_lines  # siblings of this script
from state_files import StateFiles

STATE = os.environ.get("LXD_STANDIN_STATE", "")
FILES = StateFiles(STATE)
path, load, save, Locked = FILES.path, FILES.load, FILES.save, FILES.locked


def fail(text, code=1):
    sys.stderr.write(text + "\n")
    sys.exit(code)


def record_call(argv):
    """Appends the call and returns how many calls of its operation there were, this one too."""
    with Locked():
        append_line(path("calls.jsonl"), json.dumps({"argv": argv, "pid": os.getpid()}))
        count = 0
        for call in json_lines(path("calls.jsonl")):
            words = call["argv"]
            count += bool(words) and bool(argv) and words[0] == argv[0]
    return count


def fault_of(operation, count):
    """The fault that applies to this call of `operation`, or an empty one."""
    fault = load("faults.json", {}).get(operation)
    if not fault:
        return {}
    first = fault.get("on_call", 1)
    times = fault.get("times")
    if count < first or (times is not None and count >= first + times):
        return {}
    return fault


def wait_for(gate):
    give_up = time.monotonic() + 300
    while not os.path.exists(path(gate)):
        if time.monotonic() > give_up or not os.path.isdir(STATE):
            fail("Error: the stand-in's gate " + gate + " never opened")
        time.sleep(0.05)


def apply_fault(fault):
    if fault.get("sleep_ms"):
        time.sleep(fault["sleep_ms"] / 1000)
    if fault.get("until"):
        wait_for(fault["until"])
    if "exit" in fault:
        sys.stderr.write(fault.get("stderr", ""))
        sys.exit(fault["exit"])


def not_found():
    fail("Error: Instance not found")


def listed(name, machine, overrides):
    override = overrides.get(name, {})
    running = machine["status"] == "Running"
    status = override.get("status", machine["status"])
    network = None
    if running:
        network = {"lo": {"addresses": [{"family": "inet", "address": "127.0.0.1", "netmask": "8",
                                         "scope": "local"}], "state": "up", "type": "loopback"}}
        address = machine["config"].get("user.quoravin.address")
        shown = (address and not override.get("never_address")
                 and machine["lists"] >= override.get("address_after", 0))
        eth0 = {"addresses": [], "state": "down", "type": "broadcast", "host_name": "veth-peer0"}
        if shown:
            ip, _, prefix = address.partition("/")
            eth0["addresses"].append({"family": "inet", "address": ip, "netmask": prefix or "32",
                                      "scope": "global"})
        if address:
            network["eth0"] = eth0
    return {"name": name, "status": status, "status_code": 103 if running else 102,
            "type": "container", "profiles": [], "config": machine["config"],
            "devices": machine.get("devices", {}),
            "state": {"status": status, "network": network}}


def require_running(name):
    """Fails as lxc does unless the machine exists and runs."""
    with Locked():
        machine = load("instances.json", {}).get(name)
    if machine is None:
        not_found()
    if machine["status"] != "Running":
        fail("Error: Instance is not running")


def terminal_exec(rest):
    """`exec NAME -t --env TERM=VALUE -- bash -l`: a mini-shell on the terminal at fd 0."""
    name, term = rest[0], rest[3].partition("=")[2]
    require_running(name)
    return mini_shell(term)


def mini_shell(term):
    def say(text):
        os.write(1, text.encode())

    pending = b""
    while True:
        say("stub$ ")
        while b"\n" not in pending:
            chunk = os.read(0, 4096)
            if not chunk:
                return 0
            pending += chunk
        line, _, pending = pending.partition(b"\n")
        words = line.decode(errors="replace").strip("\r").split()
        if not words:
            continue
        if words == ["exit"]:
            return 0
        if words == ["size"]:
            rows, cols, _, _ = struct.unpack("HHHH", fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8))
            say(f"{rows} {cols}\r\n")
        elif words[0] == "echo":
            say(" ".join(words[1:]) + "\r\n")
        elif words == ["env", "TERM"]:
            say(term + "\r\n")
        else:
            say(f"bash: {words[0]}: command not found\r\n")


def is_terminal_exec(rest):
    return len(rest) == 7 and rest[1:3] == ["-t", "--env"] and rest[3].startswith("TERM=") \
        and rest[4:] == ["--", "bash", "-l"]


def guest_python(name, program, arguments):
    """Runs a python3 program as if inside the machine: absolute paths among its arguments lead
    into the machine's root directory, and `journalctl` reads the machine's journal.jsonl."""
    require_running(name)
    root = os.path.realpath(path("machines", name, "rootfs"))
    mapped = [root + a if a.startswith("/") else a for a in arguments]
    tools = path("guest-tools")
    os.makedirs(tools, exist_ok=True)
    journalctl = os.path.join(tools, "journalctl")
    if not os.path.exists(journalctl):
        try:
            os.symlink(os.path.join(os.path.dirname(os.path.realpath(__file__)),
                                    "guest_journalctl.py"), journalctl)
        except FileExistsError:
            pass
    env = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""),
               GUEST_JOURNAL=path("machines", name, "journal.jsonl"))
    return subprocess.run(["python3", "-c", program, *mapped], stdin=subprocess.DEVNULL,
                          env=env).returncode


def main(argv):
    if not STATE:
        fail("Error: LXD_STANDIN_STATE is not set", 2)
    os.makedirs(STATE, exist_ok=True)
    count = record_call(argv)
    if not argv:
        fail("Error: no command", 2)
    fault = fault_of(argv[0], count)
    apply_fault(fault)
    operation, rest = argv[0], argv[1:]

    if operation == "reset" and not rest:
        with Locked():
            save("faults.json", {})
            save("machines.json", {})
        return 0
    if operation == "query" and len(rest) == 1:
        if rest[0] == "/1.0/operations?recursion=1":
            print("{}")  # every command of the stand-in is over when it answers
            return 0
        if rest[0] != "/1.0":
            fail("Error: not found")
        print(json.dumps({"api_version": "1.0", "auth": "trusted",
                          "environment": {"server": "lxd-standin", "server_version": "5.0.2"}}))
        return 0
    if operation == "launch" and len(rest) >= 3 and rest[2] == "--no-profiles":
        image, name, options = rest[0], rest[1], rest[3:]
        config = {}
        while options:
            if len(options) < 2 or options[0] != "-c" or "=" not in options[1]:
                fail("Error: unknown flag: " + options[0], 2)
            key, _, value = options[1].partition("=")
            config[key] = value
            options = options[2:]
        document = sys.stdin.buffer.read()
        with Locked():
            if image not in load("images.json", []):
                fail(f"Error: Failed instance creation: Image \"{image}\" not found")
            machines = load("instances.json", {})
            if name in machines:
                fail(f"Error: Failed instance creation: Instance \"{name}\" already exists")
            try:
                devices = json.loads(document or b"{}").get("devices", {})
                extra = json.loads(document or b"{}").get("config", {})
            except ValueError:
                fail("Error: Failed to parse the instance configuration")
            config = {**extra, **config}
            folder = path("machines", name)
            os.makedirs(os.path.join(folder, "rootfs"), exist_ok=True)
            with open(os.path.join(folder, "launch.stdin"), "wb") as f:
                f.write(document)
            held = fault.get("start_until")
            machines[name] = {"image": image, "config": config, "devices": devices,
                              "status": "Stopped" if held else "Running", "lists": 0}
            save("instances.json", machines)
        if held:
            wait_for(held)
            with Locked():
                machines = load("instances.json", {})
                if name not in machines:
                    fail(f"Error: Failed to start instance \"{name}\": not found")
                machines[name]["status"], machines[name]["lists"] = "Running", 0
                save("instances.json", machines)
        return 0
    if operation == "list" and rest[-2:] == ["--format", "json"] and len(rest) <= 3:
        pattern = rest[0] if len(rest) == 3 else None
        with Locked():
            machines = load("instances.json", {})
            overrides = load("machines.json", {})
            out = []
            for name, machine in machines.items():
                if pattern is not None and not re.search(pattern, name):
                    continue
                if machine["status"] == "Running":
                    machine["lists"] += 1
                out.append(listed(name, machine, overrides))
            save("instances.json", machines)
        print(json.dumps(out))
        return 0
    if (operation in ("start",) and len(rest) == 1) or \
            (operation in ("stop", "delete") and len(rest) == 2 and rest[1] == "--force"):
        name = rest[0]
        with Locked():
            machines = load("instances.json", {})
            if name not in machines:
                not_found()
            if operation == "delete":
                del machines[name]
                shutil.rmtree(path("machines", name), ignore_errors=True)
            elif operation == "start":
                if machines[name]["status"] == "Running":
                    fail("Error: The instance is already running")
                machines[name]["status"], machines[name]["lists"] = "Running", 0
            else:
                machines[name]["status"] = "Stopped"
            save("instances.json", machines)
        return 0
    if operation == "config" and len(rest) >= 3 and rest[0] == "set" \
            and all("=" in pair for pair in rest[2:]):
        name = rest[1]
        with Locked():
            machines = load("instances.json", {})
            if name not in machines:
                not_found()
            for pair in rest[2:]:
                key, _, value = pair.partition("=")
                machines[name]["config"][key] = value
            save("instances.json", machines)
        return 0
    if operation == "config" and len(rest) == 3 and rest[0] == "unset":
        name, key = rest[1], rest[2]
        with Locked():
            machines = load("instances.json", {})
            if name not in machines:
                not_found()
            machines[name]["config"].pop(key, None)
            save("instances.json", machines)
        return 0
    if operation == "exec" and len(rest) == 8 and rest[1:5] == ["--", "sh", "-c", rest[4]] \
            and rest[5] == "sh":
        name, target, mode = rest[0], rest[6], rest[7]
        with Locked():
            machine = load("instances.json", {}).get(name)
        if machine is None:
            not_found()
        if machine["status"] != "Running":
            fail("Error: Instance is not running")
        if not target.startswith("/") or ".." in target.split("/"):
            fail(f"sh: cannot create {target}: refused", 1)
        file = path("machines", name, "rootfs", target.lstrip("/"))
        os.makedirs(os.path.dirname(file), mode=0o700, exist_ok=True)
        data = sys.stdin.buffer.read()
        fd = os.open(file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(file, int(mode, 8))
        return 0
    if operation == "exec" and is_terminal_exec(rest):
        return terminal_exec(rest)
    if operation == "exec" and len(rest) >= 5 and rest[1:4] == ["--", "python3", "-c"]:
        return guest_python(rest[0], rest[4], rest[5:])
    if operation == "console" and len(rest) == 2 and rest[1] == "--show-log":
        name = rest[0]
        with Locked():
            known = name in load("instances.json", {})
        if not known:
            not_found()
        try:
            with open(path("machines", name, "console.log"), "rb") as f:
                sys.stdout.buffer.write(f.read())
        except FileNotFoundError:
            pass
        return 0
    fail("Error: unknown command: " + " ".join(argv), 2)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
