"""Lambda Invoke costs, one run, printed as one table:

- warm: the median of a synchronous invocation through the server (one request signed once and
  replayed on one keep-alive connection) beside the same bytes posted straight to the function
  container's port, and their ratio;
- cold start of a new function, with its parts timed by hand against the same engine: `run`,
  `inspect`, the probes until the runtime answers, and the first reply;
- a Tail invocation (log tail in the reply) at a container's 10th and 10,000th invocation;
- warm: the same invocation on a second server that hands its containers execution-role
  credentials (workloads on, the lease reused), measured in rounds alternating with the first
  server, and the ratio of the two medians.

Containers run in the real engine when `docker` answers, else in the stand-in
(tests/standins/docker.py), whose `logs --since` still reads a container's whole output file
each time before it keeps the lines asked for: there the Tail figure grows with the container's
age, which the real engine's `--since` avoids.

    bench/lambda_invoke.sh [warm invocations, default 300] [tail invocations, default 10000]
"""

import io
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile
import http.client

import loadkit

import botocore.auth
import botocore.awsrequest
import botocore.credentials

ROLE = "arn:aws:iam::000000000000:role/lambda-exec"
STANDIN = os.path.join(loadkit.harness.SOURCE_DIR, "tests", "standins", "docker.py")
INVOKE_PATH = "/2015-03-31/functions/function/invocations"
EVENT = json.dumps({"key": "value", "n": 1}).encode()


def zipped():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", "def handler(event, context):\n    print('one line')\n    return event\n")
    return out.getvalue()


def real_engine():
    try:
        done = subprocess.run(["docker", "version", "--format", "{{.Server.Version}}"], capture_output=True,
                              text=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0 and bool(done.stdout.strip())


def signed(server, path, headers=None):
    request = botocore.awsrequest.AWSRequest(method="POST", url=server.endpoint + path, data=EVENT,
                                             headers=headers or {})
    credentials = botocore.credentials.Credentials(server.access_key, server.secret_key)
    botocore.auth.SigV4Auth(credentials, "lambda", loadkit.REGION).add_auth(request)
    return dict(request.prepare().headers)


def timed_posts(host, port, path, headers, count):
    """Milliseconds of each of `count` posts of EVENT on one keep-alive connection."""
    connection = http.client.HTTPConnection(host, port, timeout=60)
    times = []
    for _ in range(count):
        began = time.perf_counter()
        connection.request("POST", path, body=EVENT, headers=headers)
        response = connection.getresponse()
        response.read()
        if response.status != 200:
            raise SystemExit(f"POST {path} answered {response.status}")
        times.append((time.perf_counter() - began) * 1000)
    connection.close()
    return times


def container_port(docker, env, name):
    listed = subprocess.run(docker + ["ps", "-a", "-q", "--no-trunc", "--filter", "label=quoravin.owner"],
                            env=env, capture_output=True, text=True, timeout=60).stdout.split()
    for cid in listed:
        info = json.loads(subprocess.run(docker + ["inspect", cid], env=env, capture_output=True, text=True,
                                         timeout=60).stdout)[0]
        if info["Name"].lstrip("/").startswith(name):
            return int(info["NetworkSettings"]["Ports"]["8080/tcp"][0]["HostPort"])
    raise SystemExit(f"no container named {name}")


def cold_parts(docker, env, task_root):
    """Seconds of run, inspect, probes until an answer, and the first reply of one container."""
    parts = {}
    began = time.perf_counter()
    cid = subprocess.run(docker + ["run", "-d", "--pull", "never", "-p", "127.0.0.1::8080", "-v",
                                   f"{task_root}:/var/task:ro", "quoravin/lambda-python3.11:1", "app.handler"],
                         env=env, capture_output=True, text=True, timeout=120).stdout.strip()
    parts["run"] = time.perf_counter() - began
    try:
        began = time.perf_counter()
        info = json.loads(subprocess.run(docker + ["inspect", cid], env=env, capture_output=True, text=True,
                                         timeout=60).stdout)[0]
        port = int(info["NetworkSettings"]["Ports"]["8080/tcp"][0]["HostPort"])
        parts["inspect"] = time.perf_counter() - began
        began = time.perf_counter()
        while True:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                    s.sendall(b"GET / HTTP/1.0\r\n\r\n")
                    if s.recv(1):
                        break
            except OSError:
                pass
            if time.perf_counter() - began > 20:
                raise SystemExit("the container never answered its probe")
            time.sleep(0.1)
        parts["probes"] = time.perf_counter() - began
        began = time.perf_counter()
        timed_posts("127.0.0.1", port, INVOKE_PATH, {}, 1)
        parts["first reply"] = time.perf_counter() - began
    finally:
        subprocess.run(docker + ["rm", "-f", cid], env=env, capture_output=True, timeout=60)
    return parts


def credentialed_server(config, env):
    """A second server with workloads on and the execution role made; the caller closes it."""

    def make(port):
        iam = {"enforcement": "record", "workloads": {
            "credentials": "on", "endpoint_url": f"http://127.0.0.1:{port}", "ecs_relay_image": "quoravin/relay:1"}}
        return loadkit.harness.Server(config=dict(config, iam=iam), env=env, port=port)

    server = loadkit.harness.start_on_free_port(make)
    try:
        trust = {"Version": "2012-10-17", "Statement": [{
            "Effect": "Allow", "Principal": {"Service": "lambda.amazonaws.com"}, "Action": "sts:AssumeRole"}]}
        loadkit.client(server, "iam").create_role(RoleName="lambda-exec", AssumeRolePolicyDocument=json.dumps(trust))
        return server
    except BaseException:
        server.close()
        raise


def alternating(first, second, count, rounds=6):
    """Each of the two (host, port, path, headers) targets posted `count` times in all, in
    alternating rounds so that a change of the machine's load touches both alike."""
    times = ([], [])
    for _ in range(rounds):
        for index, target in enumerate((first, second)):
            times[index].extend(timed_posts(*target, max(1, count // rounds)))
    return times


def main():
    warm_count = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    tail_count = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
    state = tempfile.mkdtemp(prefix="lambda-bench-engine-")
    engine = "real engine" if real_engine() else "stand-in"
    if engine == "real engine":
        docker, env, config = ["docker"], dict(os.environ), {}
    else:
        docker = [sys.executable, STANDIN]
        env = dict(os.environ, DOCKER_STANDIN_STATE=state)
        config = {"docker_binary": STANDIN}
    server = loadkit.start_server(config=config, env={"DOCKER_STANDIN_STATE": state})
    task_root = tempfile.mkdtemp(prefix="lambda-bench-task-")
    try:
        with zipfile.ZipFile(io.BytesIO(zipped())) as z:
            z.extractall(task_root)
        lam = loadkit.client(server, "lambda")
        host, port = urllib.parse.urlsplit(server.endpoint).netloc.split(":")
        port = int(port)
        rows = []

        began = time.perf_counter()
        lam.create_function(FunctionName="cold", Runtime="python3.11", Handler="app.handler", Role=ROLE,
                            Code={"ZipFile": zipped()})
        lam.invoke(FunctionName="cold", Payload=EVENT)
        rows.append(("cold start through the server (create + first invoke)", f"{(time.perf_counter() - began) * 1000:.1f} ms"))
        for part, seconds in cold_parts(docker, env, task_root).items():
            rows.append((f"  cold part: {part}", f"{seconds * 1000:.1f} ms"))

        lam.create_function(FunctionName="warm", Runtime="python3.11", Handler="app.handler", Role=ROLE,
                            Code={"ZipFile": zipped()})
        lam.invoke(FunctionName="warm", Payload=EVENT)
        path = "/2015-03-31/functions/warm/invocations"
        through = statistics.median(timed_posts(host, port, path, signed(server, path), warm_count))
        direct = statistics.median(timed_posts("127.0.0.1", container_port(docker, env, "quoravin-lambda-us-east-1-warm-"),
                                               INVOKE_PATH, {}, warm_count))
        rows.append(("warm median through the server", f"{through:.2f} ms"))
        rows.append(("warm median straight to the container", f"{direct:.2f} ms"))
        rows.append(("through / direct", f"{through / direct:.2f}x"))

        credentialed = credentialed_server(config, {"DOCKER_STANDIN_STATE": state})
        try:
            clam = loadkit.client(credentialed, "lambda")
            clam.create_function(FunctionName="warm", Runtime="python3.11", Handler="app.handler", Role=ROLE,
                                 Code={"ZipFile": zipped()})
            clam.invoke(FunctionName="warm", Payload=EVENT)
            plain, leased = alternating((host, port, path, signed(server, path)),
                                        ("127.0.0.1", credentialed.port, path, signed(credentialed, path)),
                                        warm_count)
        finally:
            credentialed.close()
        plain, leased = statistics.median(plain), statistics.median(leased)
        rows.append(("warm median without credentials (alternating rounds)", f"{plain:.2f} ms"))
        rows.append(("warm median with a reused credential lease", f"{leased:.2f} ms"))
        rows.append(("with / without credentials", f"{leased / plain:.2f}x"))

        lam.create_function(FunctionName="tail", Runtime="python3.11", Handler="app.handler", Role=ROLE,
                            Code={"ZipFile": zipped()})
        path = "/2015-03-31/functions/tail/invocations"
        headers = signed(server, path, {"X-Amz-Log-Type": "Tail"})
        times = timed_posts(host, port, path, headers, tail_count)
        early = statistics.median(times[9:19])
        late = statistics.median(times[-10:])
        rows.append((f"Tail invoke at the 10th invocation", f"{early:.2f} ms"))
        rows.append((f"Tail invoke at the {tail_count:,}th invocation", f"{late:.2f} ms"))
        rows.append(("late / early", f"{late / early:.2f}x"))
    finally:
        server.close()
        if engine == "stand-in":
            subprocess.run(docker + ["prune"], env=env, capture_output=True, timeout=60)
        shutil.rmtree(state, ignore_errors=True)
        shutil.rmtree(task_root, ignore_errors=True)
    print(f"Lambda invoke ({engine}, one run; a loaded machine gives noisy figures)")
    width = max(len(name) for name, _ in rows)
    for name, value in rows:
        print(f"  {name.ljust(width)}  {value}")


if __name__ == "__main__":
    main()
