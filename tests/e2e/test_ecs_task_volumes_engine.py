"""EFS volumes of ECS tasks in the real container engine (skipped without one, failed under CI):
busybox's `touch` through an access point's bind mount makes a file owned by the access point's
user in the root EFS made for it; a read-only mount refuses the write; a workload that swaps a
volume's root directory for a link to a host directory while the task starts gets the file
system's directory, never the host's."""
import json
import os
import shutil
import stat
import tempfile
import unittest

from ecs_cli import ENGINE_IMAGE, EcsCli, EcsTasks, EngineTasks, engine, task_id
from harness import REGIONS, SOURCE_DIR, ServerTestCase, poll

IMAGE = ENGINE_IMAGE
U, G = os.getuid(), os.getgid()
RACING = os.path.join(SOURCE_DIR, "tests", "standins", "racing_docker.py")


def staged(server, arn, n=0):
    """Where the server stages the task's n-th volume for the engine."""
    return os.path.join(os.path.abspath(server.data_dir), "ecs", "volumes", task_id(arn), str(n))


class VolumeTasks(EcsCli, EngineTasks, EcsTasks, ServerTestCase):
    pass


class EcsTaskVolumesEngineTest(VolumeTasks):

    def test_touch_through_an_access_point_and_a_read_only_mount(self):
        ecs, efs = self.ecs_client(), self.server.client("efs")
        ecs.create_cluster(clusterName="default")
        fs = efs.create_file_system(CreationToken="engine")["FileSystemId"]
        point = efs.create_access_point(FileSystemId=fs, PosixUser={"Uid": U, "Gid": G},
                                        RootDirectory={"Path": "/app", "CreationInfo": {
                                            "OwnerUid": U, "OwnerGid": G,
                                            "Permissions": "750"}})["AccessPointId"]
        volumes = [{"name": "data", "efsVolumeConfiguration": {
            "fileSystemId": fs, "authorizationConfig": {"accessPointId": point}}}]

        def touching(name, read_only):
            return [{"name": "app", "image": IMAGE, "memory": 64, "user": f"{U}:{G}",
                     "entryPoint": ["/bin/busybox"],
                     "command": ["sh", "-c", f"touch /mnt/data/{name} && exec sleep 600"],
                     "mountPoints": [{"sourceVolume": "data", "containerPath": "/mnt/data",
                                      "readOnly": read_only}]}]
        ecs.register_task_definition(family="touch", volumes=volumes,
                                     containerDefinitions=touching("made", False))
        ecs.register_task_definition(family="touch-ro", volumes=volumes,
                                     containerDefinitions=touching("refused", True))

        root = os.path.join(os.path.realpath(self.server.data_dir), "efs", REGIONS[0], fs, "app")
        arn = ecs.run_task(taskDefinition="touch")["tasks"][0]["taskArn"]
        self.wait_running([arn])
        made = os.path.join(root, "made")
        poll(lambda: os.path.exists(made), deadline=60)
        self.assertEqual(os.stat(made).st_uid, U)
        self.assertEqual(stat.S_IMODE(os.stat(root).st_mode), 0o750)
        box = self.describe_task(arn)["containers"][0]
        inspected = json.loads(engine("inspect", box["runtimeId"]).stdout)[0]
        self.assertEqual(inspected["Config"]["User"], f"{U}:{G}")
        self.assertEqual([(m["Source"], m["Destination"], m["RW"]) for m in inspected["Mounts"]],
                         [(staged(self.server, arn), "/mnt/data", True)])

        # The write fails on the read-only mount: the container exits at once.
        refused = ecs.run_task(taskDefinition="touch-ro")["tasks"][0]["taskArn"]
        task = self.until_stopped(refused, deadline=60)
        self.assertEqual(task["stopCode"], "EssentialContainerExited")
        self.assertEqual(task["containers"][0].get("exitCode"), 1)
        self.assertFalse(os.path.exists(os.path.join(root, "refused")))

        ecs.stop_task(task=arn)
        ecs.get_waiter("tasks_stopped").wait(tasks=[arn],
                                             WaiterConfig={"Delay": 1, "MaxAttempts": 60})
        efs.delete_access_point(AccessPointId=point)
        efs.delete_file_system(FileSystemId=fs)



class EcsTaskVolumesRaceTest(VolumeTasks):
    """The engine's client swaps the volume's root directory "sub" for a link to a host directory
    right before it runs the task's container (racing_docker.py), after the server's last look."""

    plan = os.path.join(tempfile.gettempdir(), f"quoravin-race-{os.getpid()}.json")
    server_config = {"docker_binary": RACING}
    server_env = {"DOCKER_RACE_PLAN": plan,
                  "DOCKER_RACE_CLIENT": shutil.which("docker") or "docker"}

    def test_a_link_swapped_in_after_the_check_does_not_reach_the_host(self):
        ecs, efs = self.ecs_client(), self.server.client("efs")
        ecs.create_cluster(clusterName="default")
        fs = efs.create_file_system(CreationToken="race")["FileSystemId"]
        backing = os.path.join(os.path.realpath(self.server.data_dir), "efs", REGIONS[0], fs)
        sub = os.path.join(backing, "sub")
        os.makedirs(sub)
        with open(os.path.join(sub, "inside"), "w") as out:
            out.write("file system")
        host = tempfile.mkdtemp(prefix="quoravin-race-host-")
        self.addCleanup(shutil.rmtree, host, ignore_errors=True)
        with open(os.path.join(host, "marker"), "w") as out:
            out.write("host")
        with open(self.plan, "w") as out:
            json.dump({"container": "-app", "directory": sub, "link": host}, out)
        self.addCleanup(os.remove, self.plan)

        ecs.register_task_definition(
            family="race",
            volumes=[{"name": "data", "efsVolumeConfiguration": {
                "fileSystemId": fs, "rootDirectory": "/sub"}}],
            containerDefinitions=[{
                "name": "app", "image": IMAGE, "memory": 64, "entryPoint": ["/bin/busybox"],
                "command": ["sh", "-c", "ls /mnt/data > /mnt/data/seen && exec sleep 600"],
                "mountPoints": [{"sourceVolume": "data", "containerPath": "/mnt/data"}]}])
        arn = ecs.run_task(taskDefinition="race")["tasks"][0]["taskArn"]
        self.wait_running([arn])
        checked = sub + ".checked"
        self.assertTrue(os.path.islink(sub), "the client did not swap the directory")
        seen = [os.path.join(checked, "seen"), os.path.join(host, "seen")]
        poll(lambda: any(os.path.exists(path) for path in seen), deadline=60)
        self.assertFalse(os.path.exists(os.path.join(host, "seen")),
                         "the task wrote into the host directory")
        with open(os.path.join(checked, "seen")) as listing:
            self.assertEqual(listing.read().split(), ["inside", "seen"])

        ecs.stop_task(task=arn)
        ecs.get_waiter("tasks_stopped").wait(tasks=[arn],
                                             WaiterConfig={"Delay": 1, "MaxAttempts": 60})
        # The staged bind went with the task; the file system's files stayed.
        self.assertFalse(os.path.exists(staged(self.server, arn)))
        with open(os.path.join(checked, "inside")) as kept:
            self.assertEqual(kept.read(), "file system")
        efs.delete_file_system(FileSystemId=fs)
        self.assertTrue(os.path.exists(os.path.join(host, "marker")))


if __name__ == "__main__":
    unittest.main()
