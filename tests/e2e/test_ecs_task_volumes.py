"""EFS volumes of ECS tasks through the AWS CLI v1 and boto3, in the stand-in docker: a task
binds an access point's root (made on first use with its CreationInfo) or the file system's
backing directory and runs as the numeric user the mount was granted for; the file system and
the access point refuse deletion while a task holds them and accept it once the task stopped;
refused volumes fail the start with nothing left counted; a SIGKILL while tasks make an access
point's root leaves a server on which a new task mounts it. The engine is handed each volume as
a staged bind of the directory the server checked ({data dir}/ecs/volumes/{task id}/{n}); a
SIGKILL leaves them mounted, and the next start takes them down without touching the files."""
import json
import os
import stat
import unittest

import botocore.exceptions

from ecs_cli import EcsCli, EcsTasks, StandinDocker, runs_of, task_id, values_of
from harness import REGIONS, ServerTestCase, poll
from iam_cli import aws_cli

REGION = REGIONS[0]
U, G = os.getuid(), os.getgid()
# An identity other than the server's: the host owns what EFS makes as the server's own user.
OTHER = U + 1000


def write_container(target, text, **extra):
    return {"name": "app", "image": "quoravin-test/write", "command": [target, text],
            "memory": 64, "mountPoints": [{"sourceVolume": "data", "containerPath": "/mnt/data"}],
            **extra}


def efs_volume(file_system, **configuration):
    return [{"name": "data",
             "efsVolumeConfiguration": {"fileSystemId": file_system, **configuration}}]


def mounted(path):
    """Whether something is mounted at `path` in this process's mount table."""
    with open("/proc/self/mountinfo") as table:
        return any(line.split()[4] == path for line in table)


def staged(server, arn, n=0):
    return os.path.join(os.path.abspath(server.data_dir), "ecs", "volumes", task_id(arn), str(n))


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


class EcsTaskVolumesTest(EcsCli, StandinDocker, EcsTasks, ServerTestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            ecs_client = cls.ecs_client_of()
            ecs_client.create_cluster(clusterName="default")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def ecs_client_of(cls):
        from ecs_cli import ecs_client
        return ecs_client(cls.server)

    def efs(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "efs", "--region", REGION, *arguments)

    def efs_client(self):
        return self.server.client("efs")

    def backing(self, file_system):
        return os.path.join(os.path.realpath(self.server.data_dir), "efs", REGION, file_system)

    def file_system(self, token):
        made = self.efs_client().create_file_system(CreationToken=token)["FileSystemId"]
        self.addCleanup(self.forget, made)
        return made

    def forget(self, file_system):
        client = self.efs_client()
        try:
            for point in client.describe_access_points(FileSystemId=file_system)["AccessPoints"]:
                client.delete_access_point(AccessPointId=point["AccessPointId"])
            client.delete_file_system(FileSystemId=file_system)
        except botocore.exceptions.ClientError:
            pass

    def access_point(self, file_system, path, owner, posix=None, permissions="750"):
        arguments = {"FileSystemId": file_system, "RootDirectory": {
            "Path": path, "CreationInfo": {"OwnerUid": owner[0], "OwnerGid": owner[1],
                                           "Permissions": permissions}}}
        if posix:
            arguments["PosixUser"] = {"Uid": posix[0], "Gid": posix[1]}
        return self.efs_client().create_access_point(**arguments)["AccessPointId"]

    def register(self, family, containers, volumes):
        self.ecs_client().register_task_definition(family=family, containerDefinitions=containers,
                                                   volumes=volumes)

    def app_run(self, arn):
        runs = [argv for argv in runs_of(self.docker_calls(), task_id(arn))
                if f"quoravin-ecs-{task_id(arn)}-app" in argv]
        return runs[0] if runs else None

    def refusal(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        error = caught.exception.response
        return (error["ResponseMetadata"]["HTTPStatusCode"], error["Error"]["Code"],
                error["Error"]["Message"])

    def test_access_point_root_is_made_bound_and_held_while_the_task_runs(self):
        fs = self.efs("create-file-system", "--creation-token", "cli")["FileSystemId"]
        self.addCleanup(self.forget, fs)
        point = self.efs("create-access-point", "--file-system-id", fs, "--root-directory",
                         f"Path=/app,CreationInfo={{OwnerUid={U},OwnerGid={G},Permissions=750}}",
                         "--posix-user", f"Uid={U},Gid={G}")["AccessPointId"]
        self.ecs("register-task-definition", "--family", "ap-write",
                 "--container-definitions",
                 json.dumps([write_container("/mnt/data/hello", "hi", user=f"{U}:{G}")]),
                 "--volumes", json.dumps(efs_volume(
                     fs, authorizationConfig={"accessPointId": point})))
        arn = self.ecs("run-task", "--task-definition", "ap-write")["tasks"][0]["taskArn"]
        self.wait_running([arn])

        app = self.app_run(arn)
        root = os.path.join(self.backing(fs), "app")
        self.assertEqual(values_of(app, "--user"), [f"{U}:{G}"])
        self.assertEqual(values_of(app, "-v"), [f"{staged(self.server, arn)}:/mnt/data"])
        self.assertEqual(poll(lambda: read(os.path.join(root, "hello"))), "hi")
        self.assertEqual(stat.S_IMODE(os.stat(root).st_mode), 0o750)

        client = self.efs_client()
        self.assertEqual(self.refusal(lambda: client.delete_access_point(AccessPointId=point)),
                         (409, "AccessPointInUse", "Access point is mounted"))
        status, code, _ = self.refusal(lambda: client.delete_file_system(FileSystemId=fs))
        self.assertEqual((status, code), (409, "FileSystemInUse"))

        self.ecs("stop-task", "--task", arn)
        self.ecs_client().get_waiter("tasks_stopped").wait(
            tasks=[arn], WaiterConfig={"Delay": 1, "MaxAttempts": 30})
        self.efs("delete-access-point", "--access-point-id", point)
        self.efs("delete-file-system", "--file-system-id", fs)
        self.assertFalse(os.path.exists(self.backing(fs)))

    def test_file_system_volume_runs_as_root_by_default(self):
        fs = self.file_system("boto")
        self.register("fs-write", [write_container("/mnt/data/note", "there")], efs_volume(fs))
        client = self.ecs_client()
        arn = client.run_task(taskDefinition="fs-write")["tasks"][0]["taskArn"]
        self.wait_running([arn])
        app = self.app_run(arn)
        self.assertEqual(values_of(app, "--user"), ["0:0"])
        self.assertEqual(values_of(app, "-v"), [f"{staged(self.server, arn)}:/mnt/data"])
        self.assertEqual(poll(lambda: read(os.path.join(self.backing(fs), "note"))), "there")
        # Held by the task's mount alone: the file system has no access point or mount target.
        efs = self.efs_client()
        self.assertEqual(self.refusal(lambda: efs.delete_file_system(FileSystemId=fs)),
                         (409, "FileSystemInUse",
                          "Filesystem has active mounts, targets or access points"))
        client.stop_task(task=arn)
        client.get_waiter("tasks_stopped").wait(tasks=[arn],
                                                WaiterConfig={"Delay": 1, "MaxAttempts": 30})
        efs.delete_file_system(FileSystemId=fs)

    def test_refused_volumes_fail_the_start_and_hold_nothing(self):
        fs = self.file_system("refusals")
        os.makedirs(os.path.join(self.backing(fs), "real"))
        os.symlink(os.path.join(self.backing(fs), "real"), os.path.join(self.backing(fs), "link"))
        foreign = self.access_point(fs, "/foreign", (OTHER, OTHER), posix=(OTHER, OTHER),
                                    permissions="755")
        through_foreign = {"authorizationConfig": {"accessPointId": foreign}}
        cases = [
            ("traversal", efs_volume(fs, rootDirectory="/a/../b"), {},
             "ClientException: EFS rootDirectory traversal prohibited"),
            ("link", efs_volume(fs, rootDirectory="/link"), {},
             "ClientException: EFS rootDirectory must be a directory without symlinks"),
            ("transit encryption", efs_volume(fs, transitEncryption="ENABLED"), {},
             "UnsupportedOperation: TLS and IAM mounts require an NFS authorization backend"),
            ("identity", efs_volume(fs, **through_foreign), {"user": "0:0"},
             "ClientException: Access point POSIX identity must match container user"),
            ("host owner", efs_volume(fs, **through_foreign), {"user": f"{OTHER}:{OTHER}"},
             "UnsupportedOperation: EFS bind mounts require host ownership and permissions "
             "matching the catalog"),
            ("user name", efs_volume(fs), {"user": "nginx"},
             "ClientException: EFS containers require numeric uid:gid"),
        ]
        client = self.ecs_client()
        for label, volumes, extra, reason in cases:
            with self.subTest(label):
                family = "refused-" + label.replace(" ", "-")
                self.register(family, [write_container("/mnt/data/x", "x", **extra)], volumes)
                arn = client.run_task(taskDefinition=family)["tasks"][0]["taskArn"]
                task = self.until_stopped(arn)
                self.assertEqual((task["stopCode"], task["stoppedReason"]),
                                 ("TaskFailedToStart", "ResourceInitializationError: " + reason))
                self.assertEqual(task["containers"][0]["reason"],
                                 "ResourceInitializationError: " + reason)
                self.assertIsNone(self.app_run(arn))
        # Nothing stayed counted: both can go.
        efs = self.efs_client()
        efs.delete_access_point(AccessPointId=foreign)
        efs.delete_file_system(FileSystemId=fs)


class EcsTaskVolumesKillTest(EcsCli, StandinDocker, EcsTasks, ServerTestCase):
    """A SIGKILL while eight tasks make their first mounts through one access point whose root
    lies deep: after the restart a new task mounts through it."""

    def test_a_kill_during_first_mounts(self):
        server = self.server
        ecs, efs = self.ecs_client(), server.client("efs")
        ecs.create_cluster(clusterName="default")
        fs = efs.create_file_system(CreationToken="kill")["FileSystemId"]
        point = efs.create_access_point(FileSystemId=fs, PosixUser={"Uid": U, "Gid": G},
                                        RootDirectory={"Path": "/a/b/c/d/e/f/g/h", "CreationInfo": {
                                            "OwnerUid": U, "OwnerGid": G,
                                            "Permissions": "750"}})["AccessPointId"]
        volumes = efs_volume(fs, authorizationConfig={"accessPointId": point})
        ecs.register_task_definition(family="deep", volumes=volumes, containerDefinitions=[
            write_container("/mnt/data/first", "1", user=f"{U}:{G}")])
        backing = os.path.join(os.path.realpath(server.data_dir), "efs", REGION, fs)
        ecs.run_task(taskDefinition="deep", count=8)
        # The kill lands once the first mount has begun to make the root.
        poll(lambda: os.path.exists(os.path.join(backing, "a")), deadline=30, interval=0.005)
        server.process.kill()
        server.process.wait()
        server.start()

        ecs, efs = self.ecs_client(), server.client("efs")
        ecs.create_cluster(clusterName="default")
        ecs.register_task_definition(family="deep", volumes=volumes, containerDefinitions=[
            write_container("/mnt/data/after", "2", user=f"{U}:{G}")])
        arn = ecs.run_task(taskDefinition="deep")["tasks"][0]["taskArn"]
        self.wait_running([arn])
        root = os.path.join(backing, "a/b/c/d/e/f/g/h")
        self.assertEqual(poll(lambda: read(os.path.join(root, "after"))), "2")
        self.assertEqual(stat.S_IMODE(os.stat(root).st_mode), 0o750)
        ecs.stop_task(task=arn)
        ecs.get_waiter("tasks_stopped").wait(tasks=[arn],
                                             WaiterConfig={"Delay": 1, "MaxAttempts": 30})
        efs.delete_access_point(AccessPointId=point)


class EcsTaskVolumesStagingKillTest(EcsCli, StandinDocker, EcsTasks, ServerTestCase):
    """A SIGKILL while a task binds a file system: its staged bind stays mounted until the next
    start takes it down, and the file system keeps what the task wrote."""

    def test_the_next_start_takes_down_what_a_kill_left(self):
        server = self.server
        ecs, efs = self.ecs_client(), server.client("efs")
        ecs.create_cluster(clusterName="default")
        fs = efs.create_file_system(CreationToken="staged")["FileSystemId"]
        ecs.register_task_definition(family="kept", volumes=efs_volume(fs),
                                     containerDefinitions=[write_container("/mnt/data/kept", "1")])
        arn = ecs.run_task(taskDefinition="kept")["tasks"][0]["taskArn"]
        self.wait_running([arn])
        backing = os.path.join(os.path.realpath(server.data_dir), "efs", REGION, fs)
        self.assertEqual(poll(lambda: read(os.path.join(backing, "kept"))), "1")
        point = staged(server, arn)
        self.assertTrue(mounted(point))
        server.process.kill()
        server.process.wait()
        self.assertTrue(mounted(point))

        server.start()
        poll(lambda: not mounted(point) and not os.path.exists(os.path.dirname(point)),
             deadline=30)
        self.assertEqual(read(os.path.join(backing, "kept")), "1")
        # The file system holds no mount of the killed process's.
        server.client("efs").delete_file_system(FileSystemId=fs)


if __name__ == "__main__":
    unittest.main()
