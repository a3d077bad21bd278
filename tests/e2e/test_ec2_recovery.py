"""EC2 after a restart on the stand-in lxc: the server adopts the machines it launched, on the
same data directory, with their IDs, states, addresses, tags and key names, and brings back the
VPC, subnet and default group they live in under their IDs, beside the default network made anew
at each start. A machine the host lists as "Frozen" comes back stopped."""

import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from ec2_cli import Ec2Cli, Ec2CliError
from harness import Server, ServerTestCase, appended_lines, error_of, own_processes, poll, write_state
from test_ec2_instances import IMAGE, RealLxd, StandIn, ec2_settings

RECOVERED = re.compile(r"ec2 recovered instances: (\[.*\])")


def recovered_names(server, seen):
    """The names that the start after `seen` recovery lines reports adopted, once logged."""
    return json.loads(poll(lambda: RECOVERED.findall(server.output())[seen:])[0])


class RecoveryTest(StandIn, Ec2Cli, ServerTestCase):
    server_config = {"ec2": ec2_settings(2000)}

    def instances(self):
        reply = self.ec2("describe-instances")
        return {i["InstanceId"]: i for r in reply["Reservations"] for i in r["Instances"]}

    def default_vpcs(self):
        reply = self.ec2("describe-vpcs", "--filters", "Name=is-default,Values=true")
        return [v["VpcId"] for v in reply["Vpcs"]]

    def restart(self):
        """The names that the new start reports adopted, once it has logged them."""
        seen = len(RECOVERED.findall(self.server.output()))
        self.server.stop()
        self.server.start()
        return recovered_names(self.server, seen)

    def test_a_restart_adopts_the_machines_with_their_network(self):
        self.ec2("create-key-pair", "--key-name", "k1")
        vpc = self.default_vpcs()[0]
        subnet = self.ec2("describe-subnets", "--filters",
                          f"Name=vpc-id,Values={vpc}")["Subnets"][0]["SubnetId"]
        launched = self.ec2("run-instances", "--image-id", IMAGE, "--subnet-id", subnet,
                            "--instance-type", "t3.micro", "--count", "2", "--key-name", "k1",
                            "--tag-specifications",
                            "ResourceType=instance,Tags=[{Key=Team,Value=blue}]")
        ids = sorted(i["InstanceId"] for i in launched["Instances"])
        self.ec2("wait", "instance-running", "--instance-ids", *ids)
        self.ec2("stop-instances", "--instance-ids", ids[1])
        self.ec2("wait", "instance-stopped", "--instance-ids", ids[1])
        before = self.instances()
        group = self.ec2("describe-security-groups", "--filters", f"Name=vpc-id,Values={vpc}",
                         "Name=group-name,Values=default")["SecurityGroups"][0]["GroupId"]

        self.assertEqual(sorted(self.restart()), ids)
        after = self.instances()
        self.assertEqual(sorted(after), ids)
        for instance_id in ids:
            with self.subTest(instance_id):
                old, new = before[instance_id], after[instance_id]
                for field in ("State", "PrivateIpAddress", "KeyName", "Tags", "SubnetId",
                              "VpcId", "SecurityGroups"):
                    self.assertEqual(new.get(field), old.get(field), field)
        self.assertEqual(after[ids[0]]["State"]["Name"], "running")
        self.assertEqual(after[ids[1]]["State"]["Name"], "stopped")
        self.assertIn("PrivateIpAddress", after[ids[1]])
        self.assertEqual(after[ids[0]]["Tags"], [{"Key": "Team", "Value": "blue"}])
        # The recorded VPC is back beside the new default one, which stays the only default.
        self.ec2("describe-vpcs", "--vpc-ids", vpc)
        self.ec2("describe-subnets", "--subnet-ids", subnet)
        self.ec2("describe-security-groups", "--group-ids", group)
        defaults = self.default_vpcs()
        self.assertEqual(len(defaults), 1)
        self.assertNotEqual(defaults, [vpc])

        # A machine the host calls "Frozen" is no running machine: it comes back stopped.
        write_state(self.standin("machines.json"), {ids[0]: {"status": "Frozen"}})
        self.assertEqual(sorted(self.restart()), ids)
        frozen = self.instances()[ids[0]]
        self.assertEqual(frozen["State"]["Name"], "stopped")
        self.assertEqual(frozen["PrivateIpAddress"], before[ids[0]]["PrivateIpAddress"])
        self.assertEqual(len(self.default_vpcs()), 1)

    def test_calls_during_the_adoption_wait_for_it(self):
        """While the next start still lists the host's machines (the stand-in holds the list),
        a DescribeInstances waits for the adoption and sees the instance, rather than answer
        as if it did not exist."""
        made = self.ec2("run-instances", "--image-id", IMAGE, "--instance-type", "t3.micro")
        instance_id = made["Instances"][0]["InstanceId"]
        self.ec2("wait", "instance-running", "--instance-ids", instance_id)
        lists = sum(1 for argv in self.calls() if argv[:1] == ["list"])
        self.set_faults({"list": {"on_call": lists + 1, "times": 1, "until": "list-gate"}})
        self.addCleanup(self.set_faults, {})
        seen = len(RECOVERED.findall(self.server.output()))
        self.server.stop()
        self.server.start()
        poll(lambda: live_standin_calls(self.server, "list", skip=lists))
        ec2 = self.server.client("ec2")
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            described = pool.submit(ec2.describe_instances, InstanceIds=[instance_id])
            # Time to answer early, as it did before it waited; then the listing goes on.
            concurrent.futures.wait([described], timeout=1.0)
            with open(self.standin("list-gate"), "w"):
                pass
            reply = described.result(timeout=60)
        self.assertEqual([i["InstanceId"] for r in reply["Reservations"] for i in r["Instances"]],
                         [instance_id])
        self.assertIn(instance_id, recovered_names(self.server, seen))


def live_standin_calls(server, operation, skip=0):
    """The identities of the stand-in processes of `operation`, past the first `skip` calls, that
    still run (held at a gate, say). A process that took the number of one that ended (another
    server's stand-in call, on a busy machine) is not one of them: it has another stand-in state."""
    calls = appended_lines.json_lines(os.path.join(server.lxd_standin_state, "calls.jsonl"))
    pids = [call["pid"] for call in calls if call["argv"][:1] == [operation]]
    state = f"LXD_STANDIN_STATE={server.lxd_standin_state}".encode()

    def ours(argv, environment):
        return state in environment and any(a.endswith(b"lxc.py") for a in argv) \
            and operation.encode() in argv

    found = (own_processes.identity(pid, ours) for pid in pids[skip:])
    return [ident for ident in found if ident]


def kill_live_calls(server, operation, skip=0):
    """Kills the stand-in calls of `operation` that still run; whether there were none. Polled
    until true: a call that the server started just before it was killed may register itself
    only after a pass has killed the others."""
    live = live_standin_calls(server, operation, skip)
    for ident in live:
        own_processes.signal_process(ident, signal.SIGKILL)
    return not live


HELD = 5  # of the ten launches, those after the first five are held at the stand-in
GATE = "launch-gate"


class CrashDuringLaunchTest(StandIn, unittest.TestCase):
    """The server is killed (SIGKILL) while the ten boot jobs of one RunInstances are in
    flight: five machines run and five launches are held, either before their machine exists
    or, as LXD lists a machine that still unpacks its image, with their machine created and
    stopped. The launches outlive the server, as they do on LXD. Whatever the host holds then
    is adopted exactly once by the next start on the same data directory, with its recorded
    address, and so is every launch answered: one whose machine never came to be, or stayed
    stopped, comes back pending and its machine is made or started."""

    def crash_during_launch(self, fault):
        """Starts a server, launches ten instances into a subnet of a VPC of its own, the
        launches after the fifth held by `fault`, and kills the server once five machines run
        and the other launches are held; gives the launched instances by ID."""
        self.server = Server(config={"ec2": ec2_settings(2000)})
        self.addCleanup(self.server.close)
        self.server.start()
        ec2 = self.server.client("ec2")
        vpc = ec2.create_vpc(CidrBlock="10.9.0.0/16")["Vpc"]["VpcId"]
        self.subnet = ec2.create_subnet(VpcId=vpc, CidrBlock="10.9.1.0/24")["Subnet"]["SubnetId"]
        self.set_faults({"launch": {"on_call": HELD + 1, **fault}})
        launched = ec2.run_instances(ImageId=IMAGE, InstanceType="t3.micro", MinCount=10,
                                     MaxCount=10, SubnetId=self.subnet)["Instances"]
        created = 10 if "start_until" in fault else HELD
        poll(lambda: len(self.held_pids()) == 10 - HELD and len(self.machines()) == created
             and len(self.running()) == HELD)
        self.server.process.send_signal(signal.SIGKILL)
        self.server.process.wait()
        return {i["InstanceId"]: i for i in launched}

    def running(self):
        return {n for n, m in self.machines().items() if m["status"] == "Running"}

    def held_pids(self):
        """The stand-in processes of the launches held after the first five."""
        return live_standin_calls(self.server, "launch", skip=HELD)

    def open_gate(self):
        with open(self.standin(GATE), "w"):
            pass
        poll(lambda: not self.held_pids() and len(self.running()) == 10)

    def kill_held(self):
        poll(lambda: kill_live_calls(self.server, "launch", skip=HELD))

    def restart(self):
        seen = len(RECOVERED.findall(self.server.output()))
        self.server.start()
        return recovered_names(self.server, seen)

    def described(self):
        pages = self.server.client("ec2").get_paginator("describe_instances").paginate()
        return [i for page in pages for r in page["Reservations"] for i in r["Instances"]]

    def wait_running(self, ids):
        self.server.client("ec2").get_waiter("instance_running").wait(
            InstanceIds=sorted(ids), WaiterConfig={"Delay": 1, "MaxAttempts": 60})

    def test_the_next_start_adopts_each_machine_once(self):
        # (case, how the launches after the fifth are held, what becomes of them and when:
        # before or after the restart, the machines the host holds at the restart)
        cases = [
            ("held before their machine exists, dying", {"until": GATE}, "kill", "before", HELD),
            ("held with their machine stopped, finishing", {"start_until": GATE}, "open",
             "before", 10),
            ("held with their machine stopped, dying", {"start_until": GATE}, "kill", "before",
             10),
            ("held with their machine stopped, finishing after the restart",
             {"start_until": GATE}, "open", "after", 10),
        ]
        for case, fault, fate, when, machines in cases:
            with self.subTest(case):
                launched = self.crash_during_launch(fault)
                settle = self.open_gate if fate == "open" else self.kill_held
                if when == "before":
                    settle()
                held = self.machines()
                self.assertEqual(len(held), machines)
                self.assertLessEqual(set(held), set(launched))
                running = self.running()

                adopted = self.restart()
                if when == "after":
                    settle()
                # Every launch was answered, so every instance is known: adopted once, the
                # running machines running, the others pending until their machine is made or
                # started.
                self.assertEqual(sorted(adopted), sorted(launched))
                self.assertEqual(len(adopted), len(set(adopted)))
                described = self.described()
                self.assertEqual(sorted(i["InstanceId"] for i in described), sorted(launched))
                states = {i["InstanceId"]: i["State"]["Name"] for i in described}
                for instance_id, state in states.items():
                    self.assertIn(state, ["running"] if instance_id in running
                                  else ["pending", "running"], instance_id)
                for instance in described:
                    instance_id = instance["InstanceId"]
                    self.assertEqual(instance["PrivateIpAddress"],
                                     launched[instance_id]["PrivateIpAddress"], instance_id)
                    self.assertEqual(instance["SubnetId"], self.subnet)
                addresses = [i["PrivateIpAddress"] for i in described]
                self.assertEqual(len(addresses), len(set(addresses)))

                # Each comes up, with its machine made once (a launch made again after the
                # restart is held as before until the gate opens).
                self.set_faults({})
                with open(self.standin(GATE), "w"):
                    pass
                self.wait_running(launched)
                ec2 = self.server.client("ec2")
                for instance in self.described():
                    self.assertEqual(instance["PrivateIpAddress"],
                                     launched[instance["InstanceId"]]["PrivateIpAddress"])
                self.assertEqual(self.running(), set(launched))
                # New launches into the same subnet take none of the adopted addresses.
                fresh = ec2.run_instances(ImageId=IMAGE, InstanceType="t3.micro", MinCount=5,
                                          MaxCount=5, SubnetId=self.subnet)["Instances"]
                self.assertFalse({i["PrivateIpAddress"] for i in fresh} & set(addresses))
                self.wait_running(i["InstanceId"] for i in fresh)
                self.assertEqual(len(self.running()), 10 + 5)
                self.server.close()

class AddressAcrossRestartTest(StandIn, unittest.TestCase):
    """An instance adopted at start holds its private address in its subnet: launches after a
    graceful stop and after a SIGKILL, into the same subnet, each get a new address."""

    def test_a_launch_after_a_restart_takes_no_adopted_address(self):
        self.server = Server(config={"ec2": ec2_settings(2000)})
        self.addCleanup(self.server.close)
        self.server.start()
        ec2 = self.server.client("ec2")
        vpc = ec2.create_vpc(CidrBlock="10.8.0.0/16")["Vpc"]["VpcId"]
        subnet = ec2.create_subnet(VpcId=vpc, CidrBlock="10.8.1.0/24")["Subnet"]["SubnetId"]
        held = {}
        for stop in ("graceful stop", "SIGKILL", "none"):
            with self.subTest(stop):
                ec2 = self.server.client("ec2")
                made = ec2.run_instances(ImageId=IMAGE, InstanceType="t3.micro", MinCount=1,
                                         MaxCount=1, SubnetId=subnet)["Instances"][0]
                self.assertNotIn(made["PrivateIpAddress"], held.values())
                held[made["InstanceId"]] = made["PrivateIpAddress"]
                ec2.get_waiter("instance_running").wait(
                    InstanceIds=[made["InstanceId"]], WaiterConfig={"Delay": 1, "MaxAttempts": 60})
                if stop == "none":
                    break
                seen = len(RECOVERED.findall(self.server.output()))
                if stop == "SIGKILL":
                    self.server.process.send_signal(signal.SIGKILL)
                    self.server.process.wait()
                else:
                    self.server.stop()
                self.server.start()
                self.assertEqual(sorted(recovered_names(self.server, seen)), sorted(held))
                reply = self.server.client("ec2").describe_instances()
                self.assertEqual({i["InstanceId"]: i["PrivateIpAddress"]
                                  for r in reply["Reservations"] for i in r["Instances"]}, held)
        self.assertEqual(len(set(held.values())), 3)


class KeyAcrossCrashTest(StandIn, unittest.TestCase):
    """A launch with a key pair is cut by a SIGKILL of the server between the creation of its
    machine and the install of the key (the stand-in holds the install, or the machine's start,
    at a gate; the held call is then killed too, so it never completes). The next start adopts
    the instance with its key name and installs the key: at once for a machine that runs, and
    for one that was left stopped when it starts it, the launch being answered pending."""

    def test_a_key_cut_short_by_a_crash_is_installed_after_the_restart(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "",
                        "-f", os.path.join(folder, "id")], check=True, timeout=30)
        with open(os.path.join(folder, "id.pub")) as f:
            public = f.read().strip()
        blob = public.split()[1]
        # (case, the fault that holds the launch in its window, the stand-in call then killed,
        # the state the instance is adopted in: a launch cut short before its machine ran is
        # still pending, and the next start starts it)
        cases = [
            ("machine running, key install held", {"exec": {"until": GATE}}, "exec", "running"),
            ("machine created stopped, start held", {"launch": {"start_until": GATE}}, "launch",
             "pending"),
        ]
        for case, fault, held_call, adopted in cases:
            with self.subTest(case):
                self.server = Server(config={"ec2": ec2_settings(2000)})
                self.addCleanup(self.server.close)
                self.server.start()
                ec2 = self.server.client("ec2")
                ec2.import_key_pair(KeyName="k1", PublicKeyMaterial=public.encode())
                self.set_faults(fault)
                instance_id = ec2.run_instances(ImageId=IMAGE, InstanceType="t3.micro",
                                                MinCount=1, MaxCount=1,
                                                KeyName="k1")["Instances"][0]["InstanceId"]
                poll(lambda: live_standin_calls(self.server, held_call)
                     and instance_id in self.machines())
                self.server.process.send_signal(signal.SIGKILL)
                self.server.process.wait()
                poll(lambda: kill_live_calls(self.server, held_call))
                keys = self.standin("machines", instance_id, "rootfs", "root", ".ssh",
                                    "authorized_keys")
                self.assertFalse(os.path.exists(keys))
                self.set_faults({})

                seen = len(RECOVERED.findall(self.server.output()))
                self.server.start()
                self.assertEqual(recovered_names(self.server, seen), [instance_id])
                ec2 = self.server.client("ec2")
                instance = ec2.describe_instances(InstanceIds=[instance_id])[
                    "Reservations"][0]["Instances"][0]
                self.assertEqual(instance["KeyName"], "k1")
                self.assertIn(instance["State"]["Name"], [adopted, "running"])
                if adopted == "pending":
                    ec2.get_waiter("instance_running").wait(
                        InstanceIds=[instance_id], WaiterConfig={"Delay": 1, "MaxAttempts": 60})

                def installed():
                    try:
                        with open(keys) as f:
                            return f.read()
                    except FileNotFoundError:
                        return None
                self.assertEqual(poll(installed).split(), public.split())
                self.assertNotIn(blob, json.dumps(self.machines()[instance_id]["config"]))
                self.server.close()


class LaunchJournalDamageTest(StandIn, unittest.TestCase):
    """A launch answered "pending" and cut by a SIGKILL before its machine exists lives only in
    the launch journal. One flipped byte anywhere in its file refuses the next start, naming the
    file, and changes nothing; with the byte put back the start knows the instance and makes its
    machine."""

    def test_a_flipped_byte_in_a_kept_launch_refuses_the_start_naming_the_file(self):
        self.server = Server(config={"ec2": ec2_settings(2000)})
        self.addCleanup(self.server.close)
        self.server.start()
        ec2 = self.server.client("ec2")
        self.set_faults({"launch": {"until": GATE}})
        made = ec2.run_instances(ImageId=IMAGE, InstanceType="t3.micro", MinCount=1,
                                 MaxCount=1)["Instances"][0]
        instance_id = made["InstanceId"]
        poll(lambda: live_standin_calls(self.server, "launch"))
        self.server.process.send_signal(signal.SIGKILL)
        self.server.process.wait()
        poll(lambda: kill_live_calls(self.server, "launch"))
        self.set_faults({})
        path = os.path.join(self.server.data_dir, "ec2", "launches", instance_id + ".launch")
        with open(path, "rb") as f:
            good = f.read()
        # The first byte, one inside the record, the checksum's first digit, the last newline.
        for at in (0, len(good) // 2, good.index(b"\n") + 1, len(good) - 1):
            with self.subTest(at=at):
                damaged = bytearray(good)
                damaged[at] ^= 0x20
                with open(path, "wb") as f:
                    f.write(damaged)
                begun = len(self.server.output())
                with self.assertRaises(AssertionError):
                    self.server.start()
                self.server.expect_end()
                self.assertEqual(self.server.process.wait(timeout=30), 1)
                told = self.server.output()[begun:]
                self.assertIn(f"ec2 launch journal: {path}: damaged launch record", told)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), bytes(damaged))
        with open(path, "wb") as f:
            f.write(good)
        seen = len(RECOVERED.findall(self.server.output()))
        self.server.start()
        self.assertEqual(recovered_names(self.server, seen), [instance_id])
        self.server.client("ec2").get_waiter("instance_running").wait(
            InstanceIds=[instance_id], WaiterConfig={"Delay": 1, "MaxAttempts": 60})
        self.assertEqual(self.machines()[instance_id]["status"], "Running")
        self.assertFalse(os.path.exists(path))


class RealLxdRecoveryTest(RealLxd, ServerTestCase):
    """On the host's LXD: an instance launched with a key is adopted by the next start on the
    same data directory with its ID, state and private address, and SSH through its proxy port
    still works."""

    def test_a_restart_adopts_a_real_instance(self):
        key = self.key_file("k-recovery", "ed25519")
        instance_id = self.launch(self.subnet(), "--key-name", "k-recovery")[
            "Instances"][0]["InstanceId"]
        self.addCleanup(subprocess.run, ["lxc", "delete", instance_id, "--force"],
                        capture_output=True, timeout=120)
        self.wait("running", instance_id)
        before = self.instance(instance_id)
        port = self.port(instance_id)
        self.assertEqual(poll(lambda: self.ssh(key, port, "echo before"), deadline=120,
                              interval=2), "before")

        seen = len(RECOVERED.findall(self.server.output()))
        self.server.stop()
        self.server.start()
        self.assertEqual(recovered_names(self.server, seen), [instance_id])
        after = self.instance(instance_id)
        for field in ("InstanceId", "State", "PrivateIpAddress", "KeyName", "SubnetId", "VpcId"):
            self.assertEqual(after.get(field), before.get(field), field)
        self.assertEqual(after["State"]["Name"], "running")
        self.assertEqual(self.port(instance_id), port)
        self.assertEqual(poll(lambda: self.ssh(key, port, "echo after"), deadline=120,
                              interval=2), "after")

        self.terminate(instance_id)
        gone = subprocess.run(["lxc", "info", instance_id], capture_output=True, timeout=60)
        self.assertNotEqual(gone.returncode, 0)


class RealLxdRestartKeepsTest(RealLxd, ServerTestCase):
    """On the host's LXD, what EC2 acknowledged outlives the server: tags set after the launch
    come back after a clean restart; a TerminateInstances and a StopInstances answered while the
    only machine-job slot is busy (a reboot) and then cut by a SIGKILL are finished by the next
    start: the instance torn down and its machine gone, the other stopped; a RunInstances answered
    "pending" the same way is known after the restart and its machine made."""
    server_config = {"lxc_binary": "lxc", "ec2": {**ec2_settings(5000), "max_machine_jobs": 1}}

    def restart(self, kill=False):
        seen = len(RECOVERED.findall(self.server.output()))
        if kill:
            self.server.process.send_signal(signal.SIGKILL)
            self.server.process.wait()
        else:
            self.server.stop()
        self.server.start()
        return recovered_names(self.server, seen)

    def state_or_gone(self, instance_id):
        try:
            return self.instance(instance_id)["State"]["Name"]
        except Ec2CliError as error:
            if error.code == "InvalidInstanceID.NotFound":
                return "gone"
            raise

    def test_tags_a_termination_and_a_stop_outlive_the_server(self):
        launched = self.launch(self.subnet(), "--tag-specifications",
                               "ResourceType=instance,Tags=[{Key=Team,Value=blue},"
                               "{Key=Launch,Value=yes}]", count="2")
        ids = sorted(i["InstanceId"] for i in launched["Instances"])
        self.launched.extend(ids)
        kept, going = ids
        self.wait("running", *ids)

        self.ec2("create-tags", "--resources", *ids, "--tags", "Key=Team,Value=green",
                 "Key=Owner,Value=ops")
        self.ec2("delete-tags", "--resources", kept, "--tags", "Key=Launch")
        tags = {i: sorted(self.instance(i)["Tags"], key=lambda t: t["Key"]) for i in ids}
        self.assertEqual([t["Key"] for t in tags[kept]], ["Owner", "Team"])
        self.assertEqual(sorted(self.restart()), ids)
        for instance_id in ids:
            with self.subTest(instance_id):
                self.assertEqual(sorted(self.instance(instance_id)["Tags"],
                                        key=lambda t: t["Key"]), tags[instance_id])

        # The reboot holds the one job slot: the teardown and the stop only queue behind it.
        self.ec2("reboot-instances", "--instance-ids", kept)
        answer = self.ec2("terminate-instances", "--instance-ids", going)
        self.assertEqual(answer["TerminatingInstances"][0]["CurrentState"]["Name"],
                         "shutting-down")
        answer = self.ec2("stop-instances", "--instance-ids", kept)
        self.assertEqual(answer["StoppingInstances"][0]["CurrentState"]["Name"], "stopping")
        self.restart(kill=True)
        # Never back as running or stopped: the termination goes on and ends.
        self.assertIn(self.state_or_gone(going), ("shutting-down", "terminated"))
        poll(lambda: self.state_or_gone(going) in ("terminated", "gone"), deadline=180, interval=1)
        gone = subprocess.run(["lxc", "info", going], capture_output=True, timeout=60)
        self.assertNotEqual(gone.returncode, 0)
        self.wait("stopped", kept)
        listed = subprocess.run(["lxc", "list", f"^{kept}$", "--format", "json"],
                                capture_output=True, text=True, check=True, timeout=60).stdout
        self.assertEqual(json.loads(listed)[0]["status"], "Stopped")
        self.assertEqual(sorted(self.instance(kept)["Tags"], key=lambda t: t["Key"]), tags[kept])

        self.terminate(kept)

    def test_a_launch_answered_pending_outlives_a_kill(self):
        subnet = self.subnet()
        busy = self.launch(subnet)["Instances"][0]["InstanceId"]
        self.launched.append(busy)
        self.wait("running", busy)
        # The reboot holds the one job slot: the new machine is not even begun when the kill comes.
        self.ec2("reboot-instances", "--instance-ids", busy)
        made = self.launch(subnet, "--tag-specifications",
                           "ResourceType=instance,Tags=[{Key=Team,Value=blue}]")["Instances"][0]
        pending = made["InstanceId"]
        self.launched.append(pending)
        self.assertEqual(made["State"]["Name"], "pending")
        self.restart(kill=True)
        self.assertIn(self.state_or_gone(pending), ("pending", "running"))
        self.wait("running", pending)
        instance = self.instance(pending)
        self.assertEqual(instance["PrivateIpAddress"], made["PrivateIpAddress"])
        self.assertEqual(instance["Tags"], [{"Key": "Team", "Value": "blue"}])
        listed = subprocess.run(["lxc", "list", f"^{pending}$", "--format", "json"],
                                capture_output=True, text=True, check=True, timeout=60).stdout
        self.assertEqual(json.loads(listed)[0]["status"], "Running")
        self.terminate(busy, pending)


if __name__ == "__main__":
    unittest.main()
