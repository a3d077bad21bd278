"""EC2 instances through the AWS CLI and boto3 on the stand-in lxc: launches with their
addresses, keys, user data, profiles and tags; describe fields, filters and pages; stop, start,
reboot and terminate with the machine jobs that settle them later; console output; images and
instance types; a launch naming only its zone; the refusals that place nothing and start no
job; and the host check's limit.
One server per class; every test takes a subnet of its own, so addresses start at .4."""

import itertools
import json
import os
import subprocess
import time
import unittest

from ec2_cli import Ec2Cli
from harness import LXC_STANDIN, ServerTestCase, appended_lines, poll, require_lxd, write_state

IMAGE = "ami-0debian12"


def ec2_settings(probe_timeout_ms):
    return {"images": {IMAGE: "quoravin/debian-12"}, "ssh_keygen_binary": "ssh-keygen",
            "lxd_probe_timeout_ms": probe_timeout_ms, "lxd_storage_pool": "default"}



class StandIn:
    """The stand-in lxc of `self.server`: its machines, calls and faults."""

    def standin(self, *names):
        return os.path.join(self.server.lxd_standin_state, *names)

    def machines(self):
        try:
            with open(self.standin("instances.json")) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def calls(self):
        return [call["argv"] for call in appended_lines.json_lines(self.standin("calls.jsonl"))]

    def set_faults(self, faults):
        write_state(self.standin("faults.json"), faults)

    def lxc(self, *arguments):
        env = dict(os.environ, LXD_STANDIN_STATE=self.server.lxd_standin_state)
        subprocess.run([LXC_STANDIN, *arguments], env=env, check=True, capture_output=True,
                       timeout=30)


class InstanceCalls(StandIn, Ec2Cli):
    subnet_numbers = itertools.count(1)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        vpc = cls.run_cli("create-vpc", "--cidr-block", "10.0.0.0/16")
        cls.vpc = vpc["Vpc"]["VpcId"]

    @classmethod
    def run_cli(cls, *arguments):
        from ec2_cli import ec2_cli
        return ec2_cli(cls.server.endpoint, cls.server.access_key, cls.server.secret_key,
                       *arguments)

    def tearDown(self):
        if self.server.lxd_standin_state:
            self.set_faults({})
        super().tearDown()

    def subnet(self, prefix=24):
        number = next(self.subnet_numbers)
        self.net = f"10.0.{number}"  # the first three parts of the subnet's addresses
        return self.ec2("create-subnet", "--vpc-id", self.vpc, "--cidr-block",
                        f"10.0.{number}.0/{prefix}")["Subnet"]["SubnetId"]

    def launch(self, subnet, *extra, count="1"):
        return self.ec2("run-instances", "--image-id", IMAGE, "--subnet-id", subnet,
                        "--instance-type", "t3.micro", "--count", count, *extra)

    def instances(self, *extra):
        reply = self.ec2("describe-instances", *extra)
        return [i for r in reply["Reservations"] for i in r["Instances"]]

    def instance(self, instance_id):
        return self.instances("--instance-ids", instance_id)[0]

    def wait(self, state, *ids):
        self.ec2("wait", "instance-" + state, "--instance-ids", *ids)

    def terminate(self, *ids):
        self.ec2("terminate-instances", "--instance-ids", *ids)
        self.wait("terminated", *ids)

    def host_starts(self):
        return sum(1 for argv in self.calls() if argv[:1] == ["start"])

    def launches(self):
        return sum(1 for argv in self.calls() if argv[:1] == ["launch"])


class InstancesTest(InstanceCalls, ServerTestCase):
    server_config = {"ec2": ec2_settings(2000)}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.run_cli("create-key-pair", "--key-name", "k1")
        cls.profile = cls.server.client("iam").create_instance_profile(
            InstanceProfileName="p")["InstanceProfile"]

    def test_launch_describe_filter_console_and_terminate(self):
        s = self.subnet()
        reply = self.launch(s, "--key-name", "k1", "--user-data", "echo hi",
                            "--iam-instance-profile", "Name=p", "--tag-specifications",
                            "ResourceType=instance,Tags=[{Key=Name,Value=a}]", count="2")
        self.assertRegex(reply["ReservationId"], r"^r-")
        launched = reply["Instances"]
        self.assertEqual([i["State"] for i in launched], [{"Code": 0, "Name": "pending"}] * 2)
        self.assertEqual([i["AmiLaunchIndex"] for i in launched], [0, 1])
        self.assertEqual([i["PrivateIpAddress"] for i in launched], [f"{self.net}.4", f"{self.net}.5"])
        self.assertEqual({i["IamInstanceProfile"]["Arn"] for i in launched},
                         {self.profile["Arn"]})
        ids = [i["InstanceId"] for i in launched]

        self.wait("running", *ids)
        described = sorted(self.instances("--instance-ids", *ids),
                           key=lambda i: i["AmiLaunchIndex"])
        for instance, address in zip(described, [f"{self.net}.4", f"{self.net}.5"]):
            self.assertEqual(instance["State"], {"Code": 16, "Name": "running"})
            self.assertEqual(instance["PrivateIpAddress"], address)
            self.assertEqual((instance["RootDeviceName"], instance["Hypervisor"],
                              instance["KeyName"], instance["Tags"]),
                             ("/dev/sda1", "xen", "k1", [{"Key": "Name", "Value": "a"}]))
        _, _, raw = self.signed_query({"Action": "DescribeInstances", "Version": "2016-11-15",
                                       "InstanceId.1": ids[0]})
        self.assertRegex(raw, r"<launchTime>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z</launchTime>")

        machine = self.machines()[ids[0]]
        config = machine["config"]
        self.assertEqual((config["limits.cpu"], config["limits.memory"],
                          config["user.quoravin.address"], config["cloud-init.user-data"]),
                         ("2", "1024MiB", f"{self.net}.4/24", "echo hi"))
        self.assertEqual(json.loads(config["user.quoravin.instance"])["instance"]["id"], ids[0])
        self.assertFalse([argv for argv in self.calls() if any("echo hi" in a for a in argv)])
        key = self.ec2("describe-key-pairs", "--key-names", "k1",
                       "--include-public-key")["KeyPairs"][0]["PublicKey"]
        keys = self.standin("machines", ids[0], "rootfs", "root", ".ssh", "authorized_keys")
        with open(keys) as f:
            self.assertEqual(f.read(), key.rstrip("\n") + "\n")
        self.assertEqual(os.stat(keys).st_mode & 0o777, 0o600)

        filters = [
            ("Name=tag:Name,Values=a", ids),
            ("Name=tag:Name,Values=b", []),
            ("Name=instance-state-name,Values=running", ids),
            (f"Name=vpc-id,Values={self.vpc}", ids),
            (f"Name=iam-instance-profile.arn,Values={self.profile['Arn']}", ids),
        ]
        for given, expected in filters:
            with self.subTest(filter=given):
                found = self.instances("--filters", given, f"Name=subnet-id,Values={s}")
                self.assertEqual(sorted(i["InstanceId"] for i in found), sorted(expected))

        # The console log's last 65,536 bytes.
        log = b"".join(b"line %06d\n" % n for n in range(10_000))[:100_000]
        with open(self.standin("machines", ids[0], "console.log"), "wb") as f:
            f.write(log)
        output = self.ec2("get-console-output", "--instance-id", ids[0], "--query", "Output",
                          "--output", "text", text=True)
        self.assertEqual(output.encode(), log[-65_536:].strip())
        raw_output = self.ec2_client().get_console_output(InstanceId=ids[0])["Output"]
        self.assertEqual(raw_output.encode(), log[-65_536:])

        changes = self.ec2("terminate-instances", "--instance-ids", *ids)["TerminatingInstances"]
        self.assertEqual({c["CurrentState"]["Name"] for c in changes}, {"shutting-down"})
        self.wait("terminated", *ids)
        self.assertFalse(set(ids) & set(self.machines()))
        self.assertNotIn("PrivateIpAddress", self.instance(ids[0]))
        again = self.launch(s)["Instances"][0]
        self.assertEqual(again["PrivateIpAddress"], f"{self.net}.4")
        self.terminate(again["InstanceId"])

    def test_pages_of_five_split_the_reservation(self):
        s = self.subnet()
        ids = [i["InstanceId"] for i in self.launch(s, count="12")["Instances"]]
        pages = self.ec2_client().get_paginator("describe_instances").paginate(
            Filters=[{"Name": "subnet-id", "Values": [s]}], PaginationConfig={"PageSize": 5})
        sizes, reservations = [], []
        for page in pages:
            sizes.append(sum(len(r["Instances"]) for r in page["Reservations"]))
            reservations.extend(r["ReservationId"] for r in page["Reservations"])
        self.assertEqual(sizes, [5, 5, 2])
        self.assertEqual(len(reservations), 3)
        self.assertEqual(len(set(reservations)), 1)
        self.terminate(*ids)

    def test_stop_start_reboot_and_a_start_failing_in_a_reboot(self):
        s = self.subnet()
        instance_id = self.launch(s)["Instances"][0]["InstanceId"]
        self.wait("running", instance_id)
        stopping = self.ec2("stop-instances", "--instance-ids", instance_id)["StoppingInstances"]
        self.assertEqual(stopping[0]["CurrentState"]["Name"], "stopping")
        self.wait("stopped", instance_id)
        stopped = self.instance(instance_id)
        self.assertEqual(stopped["PrivateIpAddress"], f"{self.net}.4")
        self.assertEqual(self.machines()[instance_id]["status"], "Stopped")
        starting = self.ec2("start-instances", "--instance-ids", instance_id)["StartingInstances"]
        self.assertEqual((starting[0]["PreviousState"]["Name"],
                          starting[0]["CurrentState"]["Name"]), ("stopped", "pending"))
        self.wait("running", instance_id)
        self.assertEqual(self.instance(instance_id)["PrivateIpAddress"], f"{self.net}.4")
        starts = self.host_starts()
        self.assertIsNone(self.ec2("reboot-instances", "--instance-ids", instance_id))
        # The reboot stops and starts the machine later; the instance stays running.
        poll(lambda: self.host_starts() == starts + 1
             and self.machines()[instance_id]["status"] == "Running")
        self.assertEqual(self.instance(instance_id)["State"]["Name"], "running")
        starts += 1
        self.set_faults({"start": {"exit": 1, "stderr": "Error: boom", "on_call": starts + 1}})
        self.assertIsNone(self.ec2("reboot-instances", "--instance-ids", instance_id))
        self.wait("stopped", instance_id)
        reason = self.instance(instance_id)["StateReason"]
        self.assertEqual(reason["Code"], "Server.InternalError")
        self.assertIn("boom", reason["Message"])
        self.terminate(instance_id)

    def test_a_machine_deleted_by_hand_still_ends_terminated(self):
        instance_id = self.launch(self.subnet())["Instances"][0]["InstanceId"]
        self.wait("running", instance_id)
        self.lxc("delete", instance_id, "--force")
        self.terminate(instance_id)
        self.assertEqual(self.instance(instance_id)["State"]["Name"], "terminated")

    def test_images_and_instance_types(self):
        images = self.ec2("describe-images", "--owners", "self")["Images"]
        self.assertEqual([(i["ImageId"], i["Name"]) for i in images],
                         [(IMAGE, "quoravin/debian-12")])
        self.assertEqual(self.ec2("describe-images", "--owners", "amazon")["Images"], [])
        types = self.ec2("describe-instance-types", "--instance-types", "t2.micro")
        [t2] = types["InstanceTypes"]
        self.assertEqual((t2["InstanceType"], t2["VCpuInfo"]["DefaultVCpus"],
                          t2["MemoryInfo"]["SizeInMiB"]), ("t2.micro", 1, 1024))

    def test_a_small_subnet_takes_eleven(self):
        s = self.subnet(prefix=28)
        self.assertEqual(self.ec2_refusal("run-instances", "--image-id", IMAGE, "--subnet-id", s,
                                          "--count", "12").code,
                         "InsufficientFreeAddressesInSubnet")
        placed = self.launch(s, count="1:20")["Instances"]
        base = ".".join(placed[0]["PrivateIpAddress"].split(".")[:3])
        self.assertEqual([i["PrivateIpAddress"] for i in placed],
                         [f"{base}.{n}" for n in range(4, 15)])
        self.terminate(*[i["InstanceId"] for i in placed])

    def test_a_launch_without_a_subnet_goes_to_the_default_subnet_of_the_first_zone(self):
        # The lookup of the EC2 guide and of Terraform's default-subnet data source.
        defaults = self.ec2("describe-subnets", "--filters",
                            "Name=default-for-az,Values=true")["Subnets"]
        self.assertEqual(sorted((s["AvailabilityZone"], s["DefaultForAz"]) for s in defaults),
                         [("us-east-1a", True), ("us-east-1b", True), ("us-east-1c", True)])
        first = next(s for s in defaults if s["AvailabilityZone"] == "us-east-1a")
        self.assertNotIn(self.subnet(), [s["SubnetId"] for s in self.ec2(
            "describe-subnets", "--filters", "Name=default-for-az,Values=true")["Subnets"]])
        launched = self.ec2("run-instances", "--image-id", IMAGE, "--instance-type",
                            "t3.micro")["Instances"][0]
        self.assertEqual((launched["SubnetId"], launched["VpcId"]),
                         (first["SubnetId"], first["VpcId"]))
        self.terminate(launched["InstanceId"])

    def test_a_launch_naming_only_a_zone_goes_to_that_zones_default_subnet(self):
        # What tools that set only Placement.AvailabilityZone rely on.
        ec2 = self.server.client("ec2")
        defaults = {s["AvailabilityZone"]: s["SubnetId"] for s in ec2.describe_subnets(
            Filters=[{"Name": "default-for-az", "Values": ["true"]}])["Subnets"]}
        for zone in ("us-east-1b", "us-east-1c", "us-east-1a"):
            with self.subTest(zone=zone):
                [launched] = ec2.run_instances(ImageId=IMAGE, InstanceType="t3.micro",
                                               MinCount=1, MaxCount=1,
                                               Placement={"AvailabilityZone": zone})["Instances"]
                self.assertEqual((launched["SubnetId"], launched["Placement"]["AvailabilityZone"]),
                                 (defaults[zone], zone))
                self.terminate(launched["InstanceId"])
        before = self.launches()
        with self.assertRaises(ec2.exceptions.ClientError) as refused:
            ec2.run_instances(ImageId=IMAGE, InstanceType="t3.micro", MinCount=1, MaxCount=1,
                              Placement={"AvailabilityZone": "us-east-1z"})
        self.assertEqual((refused.exception.response["Error"]["Code"],
                          refused.exception.response["Error"]["Message"]),
                         ("InvalidParameterValue", "Invalid availability zone: [us-east-1z]"))
        self.assertEqual(self.launches(), before)

    def test_refusals_place_nothing_and_start_no_job(self):
        s = self.subnet()
        other_vpc = self.ec2("create-vpc", "--cidr-block", "10.9.0.0/16")["Vpc"]["VpcId"]
        other_group = self.ec2("create-security-group", "--group-name", "elsewhere",
                               "--description", "x", "--vpc-id", other_vpc)["GroupId"]
        base = {"Action": "RunInstances", "Version": "2016-11-15", "ImageId": IMAGE,
                "InstanceType": "t3.micro", "MinCount": "1", "MaxCount": "1", "SubnetId": s}
        cases = [
            ({"MinCount": "0", "ImageId": "ami-nope"}, "InvalidParameterValue"),
            ({"ImageId": "ami-nope"}, "InvalidAMIID.NotFound"),
            ({"InstanceType": "x9.huge"}, "InvalidParameterValue"),
            ({"UserData": "ZWNobyBoaQ"}, "InvalidParameterValue"),
            ({"IamInstanceProfile.Name": "p", "IamInstanceProfile.Arn": self.profile["Arn"]},
             "InvalidParameterValue"),
            ({"SecurityGroupId.1": other_group}, "InvalidParameter"),
        ]
        before = self.launches()
        for changed, code in cases:
            with self.subTest(changed=changed):
                params = {**base, **changed}
                params = {k: v for k, v in params.items() if v is not None}
                status, _, body = self.signed_query(params)
                self.assertEqual(status, 400, body)
                self.assertIn(f"<Code>{code}</Code>", body)
        for action, params, code in [
            ("StopInstances", {}, "MissingParameter"),
            ("GetConsoleOutput", {"InstanceId": "i-xyz"}, "InvalidInstanceID.Malformed"),
            ("GetConsoleOutput", {"InstanceId": "i-0123456789abcdef0", "Latest": "yes"},
             "InvalidParameterValue"),
        ]:
            with self.subTest(action=action, params=params):
                status, _, body = self.signed_query(
                    {"Action": action, "Version": "2016-11-15", **params})
                self.assertEqual(status, 400, body)
                self.assertIn(f"<Code>{code}</Code>", body)
        self.assertEqual(self.instances("--filters", f"Name=subnet-id,Values={s}"), [])

        # A machine still launching is pending, and a pending instance does not stop.
        self.set_faults({"launch": {"sleep_ms": 3000}})
        instance_id = self.launch(s)["Instances"][0]["InstanceId"]
        refused = self.ec2_refusal("stop-instances", "--instance-ids", instance_id)
        self.assertEqual(refused.code, "IncorrectInstanceState")
        self.wait("running", instance_id)
        self.terminate(instance_id)
        self.assertEqual(self.launches(), before + 1)

        # A host that does not answer: nothing is placed.
        self.set_faults({"query": {"exit": 1, "stderr": "Error: LXD unix socket not found"}})
        refused = self.ec2_refusal("run-instances", "--image-id", IMAGE, "--subnet-id", s)
        self.assertEqual(refused.code, "InsufficientInstanceCapacity")
        self.assertIn(f"'{LXC_STANDIN}'", refused.message)
        self.assertIn("LXD unix socket not found", refused.message)
        self.assertEqual(self.launches(), before + 1)

        # A failing launch ends terminated with the host's reason.
        self.set_faults({"launch": {"exit": 1, "stderr": "Error: no space"}})
        instance_id = self.launch(s)["Instances"][0]["InstanceId"]
        # The CLI's waiter gives up on a pending instance, which this one is until its job
        # fails; the state is watched instead.
        poll(lambda: self.instance(instance_id)["State"]["Name"] == "terminated", deadline=60)
        self.assertEqual(self.instance(instance_id)["StateReason"]["Code"],
                         "Server.InternalError")
        self.assertNotIn(instance_id, self.machines())


class HangingHostTest(InstanceCalls, ServerTestCase):
    # Long enough for the stand-in (a Python program) to start and record its call even on a
    # loaded machine, which a shorter limit can kill first; far below the hang.
    server_config = {"ec2": ec2_settings(1500)}

    def test_a_hanging_query_is_cut_at_the_limit(self):
        s = self.subnet()
        self.set_faults({"query": {"sleep_ms": 10000}})
        started = time.monotonic()
        status, _, body = self.signed_query({
            "Action": "RunInstances", "Version": "2016-11-15", "ImageId": IMAGE,
            "SubnetId": s, "MinCount": "1", "MaxCount": "1"})
        self.assertLess(time.monotonic() - started, 2.5)
        self.assertEqual(status, 500, body)
        self.assertIn("<Code>InsufficientInstanceCapacity</Code>", body)
        self.assertIn("(timed out after 1500 ms)", body)
        self.assertEqual([argv for argv in self.calls() if argv[:1] == ["query"]],
                         [["query", "/1.0"]])
        self.assertFalse(self.launches())
        # The asking process is gone: no stand-in of this server still runs a query.
        pids = [p for p in os.listdir("/proc") if p.isdigit()]

        def leftover():
            for pid in pids:
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        argv = f.read().split(b"\0")
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        env = f.read()
                except OSError:
                    continue
                if (any(a.endswith(b"lxc.py") for a in argv) and b"query" in argv
                        and self.server.lxd_standin_state.encode() in env):
                    return True
            return False
        self.assertFalse(leftover())


USER_DATA = "#!/bin/sh\necho ran > /tmp/ud\n"


class RealLxd(InstanceCalls):
    """Instances on the host's LXD, deleted after the class: key files, each instance's
    127.0.0.1 proxy port, and SSH through it. Mix into a ServerTestCase."""
    server_config = {"lxc_binary": "lxc", "ec2": ec2_settings(5000)}
    launched = []

    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.keys = tempfile.mkdtemp(prefix="quoravin-ssh-")
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        import shutil
        for instance_id in cls.launched:
            subprocess.run(["lxc", "delete", instance_id, "--force"], capture_output=True,
                           timeout=120)
        super().tearDownClass()
        shutil.rmtree(cls.keys, ignore_errors=True)

    def setUp(self):
        require_lxd(self)
        for tool in ("ssh", "ssh-keyscan"):
            if subprocess.run(["which", tool], capture_output=True).returncode != 0:
                self.skipTest(f"{tool} is not installed")

    def key_file(self, name, kind):
        material = self.ec2("create-key-pair", "--key-name", name, "--key-type", kind,
                            "--query", "KeyMaterial", "--output", "text", text=True)
        path = os.path.join(self.keys, name + ".pem")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(material + "\n")
        return path

    def port(self, instance_id):
        listen = subprocess.run(["lxc", "config", "device", "get", instance_id, "ssh", "listen"],
                                capture_output=True, text=True, check=True, timeout=60).stdout
        host, _, port = listen.strip().removeprefix("tcp:").rpartition(":")
        self.assertEqual(host, "127.0.0.1")
        return port

    def ssh(self, key, port, command):
        done = subprocess.run(["ssh", "-i", key, "-p", port, "-o", "StrictHostKeyChecking=no",
                               "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                               "-o", "ConnectTimeout=5", "root@127.0.0.1", command],
                              capture_output=True, text=True, timeout=30,
                              stdin=subprocess.DEVNULL)
        return done.stdout.strip() if done.returncode == 0 else None

    def host_key(self, port):
        done = subprocess.run(["ssh-keyscan", "-p", port, "-t", "ed25519", "127.0.0.1"],
                              capture_output=True, text=True, timeout=30)
        return done.stdout.split()[-1] if done.stdout.strip() else None


class RealLxdTest(RealLxd, ServerTestCase):
    """SSH through each instance's 127.0.0.1 proxy port, across a stop and a start."""

    def test_ssh_into_an_instance_per_key(self):
        s = self.subnet()
        keys = [self.key_file("rsa-key", "rsa"), self.key_file("ed-key", "ed25519")]
        ids = []
        for name in ("rsa-key", "ed-key"):
            instance = self.launch(s, "--key-name", name, "--user-data", USER_DATA)
            ids.append(instance["Instances"][0]["InstanceId"])
            self.launched.append(ids[-1])
        self.wait("running", *ids)
        addresses = {i: self.instance(i)["PrivateIpAddress"] for i in ids}
        host_addresses = subprocess.run(["ip", "-4", "addr"], capture_output=True,
                                        text=True).stdout
        host_routes = subprocess.run(["ip", "-4", "route"], capture_output=True,
                                     text=True).stdout
        for instance_id in ids:
            # LXD's exec can end without passing on what a command that exits at once printed
            # (seen under load): `ip addr` always prints, so it runs again until it has.
            inside = poll(lambda: subprocess.run(
                ["lxc", "exec", instance_id, "--", "ip", "-d", "-4", "addr"],
                capture_output=True, text=True, timeout=60).stdout, deadline=30)
            self.assertIn(f"inet {addresses[instance_id]}/24", inside)
            # eth0 is a veth whose link is down: no UP among its flags.
            self.assertIn("veth", inside)
            self.assertRegex(inside, r"eth0@\S+: <(?![^>]*\bUP\b)[^>]*>")
            self.assertNotIn(addresses[instance_id] + "/", host_addresses)
            self.assertNotIn(addresses[instance_id], host_routes)
        ports = [self.port(i) for i in ids]
        for key, port in zip(keys, ports):
            self.assertEqual(poll(lambda: self.ssh(key, port, "cat /tmp/ud"), deadline=120,
                                  interval=2), "ran")
        self.assertNotEqual(self.host_key(ports[0]), self.host_key(ports[1]))

        self.ec2("stop-instances", "--instance-ids", *ids)
        self.wait("stopped", *ids)
        self.ec2("start-instances", "--instance-ids", *ids)
        self.wait("running", *ids)
        for instance_id, key in zip(ids, keys):
            self.assertEqual(self.instance(instance_id)["PrivateIpAddress"],
                             addresses[instance_id])
            port = self.port(instance_id)
            # The user data ran once, at the first boot; /tmp did not outlive the stop.
            self.assertEqual(poll(lambda: self.ssh(key, port, "echo again"), deadline=120,
                                  interval=2), "again")

        self.terminate(*ids)
        for instance_id in ids:
            gone = subprocess.run(["lxc", "info", instance_id], capture_output=True, timeout=60)
            self.assertNotEqual(gone.returncode, 0)


if __name__ == "__main__":
    unittest.main()
