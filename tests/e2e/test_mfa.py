"""Virtual MFA devices through the AWS CLI and boto3: creation with a base32 seed or a QR image,
enabling with two consecutive TOTP codes computed here, listing, resynchronising, tagging,
deactivating and deleting; no code pair accepted twice, across a deactivation and a SIGKILL;
the refusals of bad input, each storing nothing; the account root's MFA bootstrap values at
start; and no seed in any output.
"""

import base64
import hashlib
import hmac
import json
import os
import shutil
import struct
import tempfile
import time
import unittest

import botocore.exceptions

from harness import ACCOUNT_ID, Server, ServerTestCase, lookup_events
from iam_cli import IamCli

SEEDS = []  # every seed text a reply showed


def code(seed_text, step):
    """The six-digit RFC 6238 code of the base32 seed for the 30-second step."""
    key = base64.b32decode(seed_text)
    digest = hmac.new(key, struct.pack(">Q", step), hashlib.sha1).digest()
    offset = digest[19] & 0x0F
    value = struct.unpack(">I", digest[offset:offset + 4])[0] & 0x7FFFFFFF
    return f"{value % 1000000:06d}"


def current_step(margin=15):
    """The step now, waiting first when its end is closer than `margin` seconds."""
    if time.time() % 30 > 30 - margin:
        time.sleep(30 - time.time() % 30 + 0.5)
    return int(time.time()) // 30


class MfaTest(IamCli, ServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.files = tempfile.mkdtemp(prefix="quoravin-mfa-")
        cls.cli_directory = cls.files
        for user in ("alice", "bob"):
            cls.iam.create_user(UserName=user)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.files, ignore_errors=True)
        super().tearDownClass()


    def create(self, name, method="Base32StringSeed"):
        """Creates the device; its serial and the file the CLI wrote."""
        path = os.path.join(self.files, name + (".png" if method == "QRCodePNG" else ".txt"))
        reply = self.aws("iam", "create-virtual-mfa-device", "--virtual-mfa-device-name", name,
                         "--outfile", path, "--bootstrap-method", method)
        with open(path, "rb") as written:
            content = written.read()
        if method == "Base32StringSeed":
            SEEDS.append(content.decode())
        return reply["VirtualMFADevice"]["SerialNumber"], content

    def state(self):
        return self.server.client("iam").list_virtual_mfa_devices()["VirtualMFADevices"]

    def test_devices_from_creation_to_deletion(self):
        serial, seed = self.create("d1")
        self.assertEqual(serial, f"arn:aws:iam::{ACCOUNT_ID}:mfa/d1")
        seed = seed.decode()
        self.assertRegex(seed, r"^[A-Z2-7]{32}$")

        qr_serial, image = self.create("q1", "QRCodePNG")
        self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
        width, height, depth, color = struct.unpack(">IIBB", image[16:26])
        self.assertEqual((width, depth, color), (height, 8, 0))
        self.assertEqual((width - 64) % 8, 0)
        self.assertEqual(((width - 64) // 8 - 21) % 4, 0)
        self.aws("iam", "delete-virtual-mfa-device", "--serial-number", qr_serial)

        step = current_step(margin=15)
        self.aws("iam", "enable-mfa-device", "--user-name", "alice", "--serial-number", serial,
                 "--authentication-code1", code(seed, step - 1),
                 "--authentication-code2", code(seed, step))
        self.aws("iam", "resync-mfa-device", "--user-name", "alice", "--serial-number", serial,
                 "--authentication-code1", code(seed, step),
                 "--authentication-code2", code(seed, step + 1))
        # The pair the resynchronisation used is spent, across a deactivation and across a kill
        # (it was saved before the reply). These run through boto3, quick enough to stay within
        # the steps the pair belongs to.
        self.iam.deactivate_mfa_device(UserName="alice", SerialNumber=serial)
        used = {"UserName": "bob", "SerialNumber": serial,
                "AuthenticationCode1": code(seed, step),
                "AuthenticationCode2": code(seed, step + 1)}
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            self.iam.enable_mfa_device(**used)
        self.assertEqual(caught.exception.response["Error"]["Message"],
                         "MFA authentication codes have already been used")
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        iam = self.server.client("iam")
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            iam.enable_mfa_device(**used)
        self.assertEqual(caught.exception.response["Error"]["Message"],
                         "MFA authentication codes have already been used")

        # A pair of a later step binds it again.
        while current_step(margin=15) <= step:
            time.sleep(1)
        later = current_step(margin=15)
        self.aws("iam", "enable-mfa-device", "--user-name", "alice", "--serial-number", serial,
                 "--authentication-code1", code(seed, later),
                 "--authentication-code2", code(seed, later + 1))
        devices = self.aws("iam", "list-mfa-devices", "--user-name", "alice")["MFADevices"]
        self.assertEqual([(d["UserName"], d["SerialNumber"]) for d in devices],
                         [("alice", serial)])
        assigned = self.aws("iam", "list-virtual-mfa-devices",
                            "--assignment-status", "Assigned")["VirtualMFADevices"]
        mine = [d for d in assigned if d["SerialNumber"] == serial]
        self.assertEqual(len(mine), 1)
        self.assertEqual(mine[0]["User"]["UserName"], "alice")
        self.assertNotIn("Base32StringSeed", mine[0])
        unassigned = self.aws("iam", "list-virtual-mfa-devices",
                              "--assignment-status", "Unassigned")["VirtualMFADevices"]
        self.assertNotIn(serial, [d["SerialNumber"] for d in unassigned])

        self.aws("iam", "tag-mfa-device", "--serial-number", serial,
                 "--tags", "Key=team,Value=blue", "Key=env,Value=dev")
        tags = self.aws("iam", "list-mfa-device-tags", "--serial-number", serial)["Tags"]
        self.assertEqual(tags, [{"Key": "env", "Value": "dev"}, {"Key": "team", "Value": "blue"}])
        self.aws("iam", "untag-mfa-device", "--serial-number", serial, "--tag-keys", "env")
        tags = self.aws("iam", "list-mfa-device-tags", "--serial-number", serial)["Tags"]
        self.assertEqual(tags, [{"Key": "team", "Value": "blue"}])

        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            iam.get_mfa_device(UserName="alice", SerialNumber=serial)
        self.assertEqual(caught.exception.response["Error"]["Message"],
                         "GetMFADevice accepts only FIDO security key ARNs")

        self.assertIn("DeleteConflict", self.refused(
            "iam", "delete-virtual-mfa-device", "--serial-number", serial))
        self.aws("iam", "deactivate-mfa-device", "--user-name", "alice", "--serial-number", serial)
        self.aws("iam", "delete-virtual-mfa-device", "--serial-number", serial)
        self.assertNotIn(serial, [d["SerialNumber"] for d in self.state()])

        # No seed in the server's output or the event history.
        history = json.dumps(lookup_events(self.server.client("cloudtrail")), default=str)
        self.assertIn("CreateVirtualMFADevice", history)
        output = self.server.output()
        for text in SEEDS:
            self.assertNotIn(text, history)
            self.assertNotIn(text, output)

    def test_bad_input_stores_nothing(self):
        serial, seed = self.create("b1")
        seed = seed.decode()
        step = current_step()
        self.aws("iam", "enable-mfa-device", "--user-name", "bob", "--serial-number", serial,
                 "--authentication-code1", code(seed, step - 1),
                 "--authentication-code2", code(seed, step))
        before = self.state()
        good = code(seed, step + 1)
        fifty_one = {f"TagKeys.member.{i}": f"k{i}" for i in range(1, 52)}
        cases = [
            ({"Action": "EnableMFADevice", "UserName": "alice", "SerialNumber": serial,
              "AuthenticationCode1": "12345", "AuthenticationCode2": good},
             "MFA authentication codes require six digits"),
            ({"Action": "EnableMFADevice", "UserName": "alice", "SerialNumber": serial,
              "AuthenticationCode1": good, "AuthenticationCode2": "1234567"},
             "MFA authentication codes require six digits"),
            ({"Action": "ResyncMFADevice", "UserName": "bob", "SerialNumber": serial,
              "AuthenticationCode1": "12a456", "AuthenticationCode2": good},
             "MFA authentication codes require six digits"),
            ({"Action": "DeleteVirtualMFADevice",
              "SerialNumber": "arn:aws:iam::999999999999:mfa/b1"}, "Invalid virtual MFA ARN"),
            ({"Action": "CreateVirtualMFADevice", "VirtualMFADeviceName": "n" * 65},
             "Invalid IAM entity name"),
            ({"Action": "CreateVirtualMFADevice", "VirtualMFADeviceName": "p1",
              "Path": "/team"}, "Invalid IAM path"),
            ({"Action": "ListVirtualMFADevices", "AssignmentStatus": "assigned"},
             "Invalid AssignmentStatus"),
            ({"Action": "UntagMFADevice", "SerialNumber": serial},
             "TagKeys requires one to fifty keys"),
            ({"Action": "UntagMFADevice", "SerialNumber": serial, **fifty_one},
             "TagKeys requires one to fifty keys"),
        ]
        for params, message in cases:
            status, body = self.raw(**params)
            self.assertEqual(status // 100, 4, body)
            self.assertIn(message, body)
        # Enabling a device bound to bob names the serial.
        status, body = self.raw(Action="EnableMFADevice", UserName="alice", SerialNumber=serial,
                                AuthenticationCode1=code(seed, step),
                                AuthenticationCode2=code(seed, step + 1))
        self.assertEqual(status, 409)
        self.assertIn(f"assigned MFA device with name {serial} already exists.", body)
        self.assertEqual(self.state(), before)

    def test_a_user_holds_eight_devices(self):
        self.iam.create_user(UserName="carol")
        serials = []
        for i in range(9):
            serial, seed = self.create(f"c{i}")
            serials.append((serial, seed.decode()))
        step = current_step(margin=15)
        for serial, seed in serials[:8]:
            self.iam.enable_mfa_device(UserName="carol", SerialNumber=serial,
                                       AuthenticationCode1=code(seed, step - 1),
                                       AuthenticationCode2=code(seed, step))
        serial, seed = serials[8]
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            self.iam.enable_mfa_device(UserName="carol", SerialNumber=serial,
                                       AuthenticationCode1=code(seed, step - 1),
                                       AuthenticationCode2=code(seed, step))
        self.assertEqual(caught.exception.response["Error"]["Message"],
                         "A user can have eight MFA devices")
        devices = self.iam.list_mfa_devices(UserName="carol")["MFADevices"]
        self.assertEqual(len(devices), 8)


class RootMfaBootstrapTest(unittest.TestCase):
    SERIAL = f"arn:aws:iam::{ACCOUNT_ID}:mfa/root-device"
    SEED = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"

    def refusal(self, env):
        server = Server(env=env)
        try:
            with self.assertRaises(AssertionError):
                server.start()
            server.process.wait(timeout=20)
            return server.output()
        finally:
            server.close()

    def test_bootstrap_values(self):
        output = self.refusal({"QUORAVIN_IAM_ROOT_MFA_SERIAL": self.SERIAL})
        self.assertIn("QUORAVIN_IAM_ROOT_MFA_SERIAL and QUORAVIN_IAM_ROOT_MFA_BASE32_SEED must be "
                      "set together, each to a non-empty UTF-8 text", output)
        output = self.refusal({"QUORAVIN_IAM_ROOT_MFA_SERIAL": self.SERIAL,
                               "QUORAVIN_IAM_ROOT_MFA_BASE32_SEED": self.SEED.lower()})
        self.assertIn("QUORAVIN_IAM_ROOT_MFA_SERIAL must be the ARN of an MFA device of the "
                      "account (arn:aws:iam::000000000000:mfa/NAME) and "
                      "QUORAVIN_IAM_ROOT_MFA_BASE32_SEED a base32 seed of 20 to 128 bytes "
                      "(Invalid base32 root MFA seed)", output)
        self.assertNotIn(self.SEED.lower(), output)
        with Server(env={"QUORAVIN_IAM_ROOT_MFA_SERIAL": self.SERIAL,
                         "QUORAVIN_IAM_ROOT_MFA_BASE32_SEED": self.SEED}) as server:
            server.client("iam").list_users()
            self.assertNotIn(self.SEED, server.output())


if __name__ == "__main__":
    unittest.main()
