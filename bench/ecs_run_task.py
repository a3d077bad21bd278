"""ECS RunTask to RUNNING, one run, printed as one table, in the real container engine only:

- through the server: from the RunTask request to the first DescribeTasks that shows the task
  "RUNNING" (the client polls DescribeTasks without pause), for a task of one sleeping container
  of quoravin/lambda-provided:1 (its relay and its container started by the server);
- straight to the engine: `docker run -d --pull never --network none quoravin/lambda-provided:1`
  with the same sleeping command, then `docker inspect` until it says running;

each the median of N samples taken in alternation, and their ratio. The tasks stay running until
the end (so each pass of the server's refresh inspects all of them); the bare containers are
removed as they go. Needs quoravin/lambda-provided:1 (scripts/lambda-images) and
quoravin/ecs-relay:1 (scripts/ecs-images).

    bench/ecs_run_task.sh [tasks, default 20]
"""

import json
import statistics
import subprocess
import sys
import time

import loadkit

IMAGE = "quoravin/lambda-provided:1"
RELAY_IMAGE = "quoravin/ecs-relay:1"
SLEEP = ["sleep", "3600"]


def docker(*arguments, timeout=120):
    return subprocess.run(["docker", *arguments], capture_output=True, text=True, timeout=timeout)


def engine_ready():
    """Why the real engine cannot serve this bench, or None."""
    try:
        version = docker("version", "--format", "{{.Server.Version}}", timeout=20)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"no docker engine: {error}"
    if version.returncode != 0 or not version.stdout.strip():
        return f"no docker engine answers: {version.stderr.strip()}"
    for image, script in ((IMAGE, "scripts/lambda-images"), (RELAY_IMAGE, "scripts/ecs-images")):
        if docker("image", "inspect", image).returncode != 0:
            return f"{image} is not built ({script} builds it)"
    return None


def through_server(ecs):
    began = time.perf_counter()
    arn = ecs.run_task(taskDefinition="idle")["tasks"][0]["taskArn"]
    deadline = time.monotonic() + 60
    while True:
        task = ecs.describe_tasks(tasks=[arn])["tasks"][0]
        if task["lastStatus"] == "RUNNING":
            return time.perf_counter() - began, arn
        if task["lastStatus"] == "STOPPED" or time.monotonic() > deadline:
            raise SystemExit(f"the task did not run: {json.dumps(task, default=str)}")


def straight(number):
    name = f"quoravin-bench-ecs-{number}"
    docker("rm", "-f", name)
    began = time.perf_counter()
    run = docker("run", "-d", "--pull", "never", "--network", "none", "--name", name,
                 "--entrypoint", "/bin/busybox", IMAGE, *SLEEP)
    if run.returncode != 0:
        raise SystemExit(f"docker run failed: {run.stderr.strip()}")
    deadline = time.monotonic() + 60
    while True:
        state = docker("inspect", "--format", "{{.State.Status}}", name).stdout.strip()
        if state == "running":
            elapsed = time.perf_counter() - began
            docker("rm", "-f", name)
            return elapsed
        if time.monotonic() > deadline:
            raise SystemExit(f"{name} did not run: {state}")


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    reason = engine_ready()
    if reason:
        raise SystemExit(f"ecs_run_task: the real engine is needed: {reason}")
    server = loadkit.start_server()
    arns = []
    try:
        ecs = loadkit.client(server, "ecs")
        ecs.create_cluster(clusterName="default")
        ecs.register_task_definition(family="idle", containerDefinitions=[{
            "name": "app", "image": IMAGE, "memory": 64, "entryPoint": ["/bin/busybox"],
            "command": SLEEP}])
        # One of each first, untimed: the engine's caches and the server's first passes.
        arns.append(through_server(ecs)[1])
        straight(0)
        served, bare = [], []
        for number in range(1, count + 1):
            seconds, arn = through_server(ecs)
            arns.append(arn)
            served.append(seconds * 1000)
            bare.append(straight(number) * 1000)
        through, direct = statistics.median(served), statistics.median(bare)
        rows = [(f"RunTask to RUNNING through the server (median of {count})", f"{through:.1f} ms"),
                (f"docker run until inspect says running (median of {count})", f"{direct:.1f} ms"),
                ("through / straight", f"{through / direct:.2f}x")]
        width = max(len(label) for label, _ in rows)
        for label, value in rows:
            print(f"{label:<{width}}  {value}")
    finally:
        try:
            ecs = loadkit.client(server, "ecs")
            for arn in arns:
                ecs.stop_task(task=arn)
            deadline = time.monotonic() + 120
            while arns and time.monotonic() < deadline:
                tasks = ecs.describe_tasks(tasks=arns)["tasks"]
                if all(t["lastStatus"] == "STOPPED" for t in tasks):
                    break
                time.sleep(1)
        finally:
            server.close()


if __name__ == "__main__":
    main()
