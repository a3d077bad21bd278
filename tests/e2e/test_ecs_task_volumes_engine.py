"""EFS volumes of ECS tasks in the real container engine (skipped without one, failed under CI):
busybox's `touch` through an access point's bind mount makes a file owned by the access point's
user in the root EFS made for it; a read-only mount refuses the write."""
import json
import os
import stat
import subprocess
import unittest

from ecs_cli import RELAY_IMAGE, EcsCli, EcsTasks, container_owner
from harness import REGIONS, ServerTestCase, poll, require_engine

IMAGE = "quoravin/lambda-provided:1"
U, G = os.getuid(), os.getgid()


def engine(*arguments):
    return subprocess.run(["docker", *arguments], capture_output=True, text=True, timeout=120)


class EcsTaskVolumesEngineTest(EcsCli, EcsTasks, ServerTestCase):

    @classmethod
    def tearDownClass(cls):
        try:
            owner = container_owner(cls.server.data_dir)
            found = engine("ps", "-a", "-q", "--filter", f"label=quoravin.ecs.owner={owner}")
            if found.returncode == 0 and found.stdout.split():
                engine("rm", "-f", *found.stdout.split())
        finally:
            super().tearDownClass()

    def setUp(self):
        require_engine(self, IMAGE)
        require_engine(self, RELAY_IMAGE, "scripts/ecs-images")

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
                         [(root, "/mnt/data", True)])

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


if __name__ == "__main__":
    unittest.main()
