"""EC2 key pairs through the AWS CLI and raw signed requests: keys made by ssh-keygen read back
with ssh-keygen itself, imported keys fingerprinted as ssh-keygen prints them, listings, filters
and tags, and the refusals that run no tool at all. The server's key tool is a wrapper that
records every call before it hands over to ssh-keygen (or fails, or stalls, as its mode file
says); the scratch directory of the keys is empty after every call and after a SIGKILL in the
middle of one. One server for the refusals and listings, another for the kill."""

import base64
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import unittest

import botocore.exceptions

from ec2_cli import API_VERSION, Ec2Cli, local_name, parse_xml
from harness import Server, ServerTestCase, appended_lines, error_of, own_processes, poll

WRAPPER = """#!/bin/sh
# Stands in for ssh-keygen: records the call, then does what the mode file says.
dir=$(dirname "$0")
printf '%s\\n' "$*" >> "$dir/calls"
case "$(cat "$dir/mode" 2>/dev/null)" in
  fail) echo boom >&2; exit 1 ;;
  stall) ssh-keygen "$@" || exit 1; echo $$ > "$dir/stalled"; exec sleep 120 ;;
esac
exec ssh-keygen "$@"
"""


def run(*command, cwd=None):
    return subprocess.run(command, capture_output=True, text=True, check=True,
                          cwd=cwd).stdout.strip()


def second_word(output):
    return output.split()[1]


def make_wrapper(directory):
    path = os.path.join(directory, "keygen")
    with open(path, "w") as out:
        out.write(WRAPPER)
    os.chmod(path, 0o755)
    return path


def scratch_entries(server):
    return os.listdir(os.path.join(server.data_dir, "ec2", "keys"))


class KeyPairsTest(Ec2Cli, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        if not shutil.which("ssh-keygen"):
            raise unittest.SkipTest("ssh-keygen is not installed")
        cls.tools = tempfile.mkdtemp(prefix="quoravin-keygen-")
        cls.cli_directory = tempfile.mkdtemp(prefix="quoravin-keys-")
        cls.keygen = make_wrapper(cls.tools)
        cls.server_config = {"ec2": {"images": {}, "ssh_keygen_binary": cls.keygen,
                                     "lxd_probe_timeout_ms": 1000}}
        try:
            super().setUpClass()
        except BaseException:
            shutil.rmtree(cls.tools, ignore_errors=True)
            shutil.rmtree(cls.cli_directory, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.tools, ignore_errors=True)
        shutil.rmtree(cls.cli_directory, ignore_errors=True)

    def tearDown(self):
        # Every call removed its own scratch files, and the directory stays private.
        keys = os.path.join(self.server.data_dir, "ec2", "keys")
        self.assertEqual(scratch_entries(self.server), [])
        self.assertEqual(stat.S_IMODE(os.lstat(keys).st_mode), 0o700)
        self.assertFalse(os.path.islink(keys))

    def calls(self):
        return appended_lines.whole_lines(os.path.join(self.tools, "calls"))

    def mode(self, text):
        with open(os.path.join(self.tools, "mode"), "w") as out:
            out.write(text)

    def file(self, name, text, mode=0o600):
        path = os.path.join(self.cli_directory, name)
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, mode)
        return path

    def described(self, *arguments):
        return self.ec2("describe-key-pairs", *arguments)["KeyPairs"]

    def test_a_created_rsa_key_is_pem_and_reads_back_with_ssh_keygen(self):
        material = self.ec2("create-key-pair", "--key-name", "k1", "--query", "KeyMaterial",
                            text=True)
        self.assertTrue(material.startswith("-----BEGIN RSA PRIVATE KEY-----\n"), material[:40])
        pem = self.file("k1.pem", material + "\n")
        [pair] = self.described("--key-names", "k1", "--include-public-key")
        self.assertEqual(run("ssh-keygen", "-y", "-f", pem), pair["PublicKey"])
        md5 = second_word(run("ssh-keygen", "-l", "-E", "md5", "-f", pem))
        self.assertEqual("MD5:" + pair["KeyFingerprint"], md5)
        self.assertEqual(pair["KeyType"], "rsa")
        self.assertRegex(pair["KeyPairId"], r"^key-[0-9a-f]{17}$")
        self.assertNotIn("PublicKey", self.described("--key-names", "k1")[0])
        self.assertEqual(self.calls()[-2:], [
            f"-q -t rsa -b 2048 -m PEM -N  -C  -f {self.scratch('-q')}",
            f"-l -E md5 -f {self.scratch('-l')}"])

    def scratch(self, flag):
        """The scratch path of the last recorded call with this first flag."""
        line = [call for call in self.calls() if call.startswith(flag + " ")][-1]
        path = line.rsplit(" ", 1)[1]
        self.assertEqual(os.path.dirname(path), os.path.join(self.server.data_dir, "ec2", "keys"))
        self.assertRegex(os.path.basename(path), r"^key-\d+-\d+$")
        return path

    def test_a_created_ed25519_key_is_openssh_with_a_padded_sha256_fingerprint(self):
        created = self.ec2("create-key-pair", "--key-name", "k2", "--key-type", "ed25519",
                           "--key-format", "pem")
        self.assertTrue(created["KeyMaterial"].startswith("-----BEGIN OPENSSH PRIVATE KEY-----"))
        fingerprint = created["KeyFingerprint"]
        self.assertEqual((len(fingerprint), fingerprint[-1]), (44, "="))
        key = self.file("k2.key", created["KeyMaterial"])
        sha256 = second_word(run("ssh-keygen", "-l", "-E", "sha256", "-f", key))
        self.assertEqual(sha256 + "=", "SHA256:" + fingerprint)
        self.assertEqual(self.described("--key-names", "k2")[0]["KeyType"], "ed25519")

    def test_imported_keys_are_fingerprinted_as_ssh_keygen_prints_them(self):
        for name, kind, digest in [("k3", "ed25519", "sha256"), ("k4", "rsa", "md5")]:
            with self.subTest(kind=kind):
                private = os.path.join(self.cli_directory, name)
                run("ssh-keygen", "-q", "-t", kind, "-N", "", "-C", "me@host", "-f", private)
                imported = self.ec2("import-key-pair", "--key-name", name,
                                    "--public-key-material", f"fileb://{name}.pub")
                printed = second_word(run("ssh-keygen", "-l", "-E", digest, "-f", private + ".pub"))
                expected = printed[len("SHA256:"):] + "=" if kind == "ed25519" else printed[4:]
                self.assertEqual(imported["KeyFingerprint"], expected)
                self.assertEqual(imported["KeyName"], name)
                [pair] = self.described("--key-names", name, "--include-public-key")
                with open(private + ".pub") as public:
                    self.assertEqual(pair["PublicKey"], public.read().strip())
                self.assertEqual(pair["KeyType"], kind)

    def test_listings_filters_and_tags(self):
        blue = self.ec2("create-key-pair", "--key-name", "Blue", "--key-type", "ed25519",
                        "--tag-specifications",
                        "ResourceType=key-pair,Tags=[{Key=team,Value=blue}]")
        self.assertEqual(blue["Tags"], [{"Key": "team", "Value": "blue"}])
        self.ec2("create-key-pair", "--key-name", "blue", "--key-type", "ed25519")
        names = [pair["KeyName"] for pair in self.described()]
        self.assertEqual(names, sorted(names))
        self.assertLess(names.index("Blue"), names.index("blue"))

        ed25519 = self.described("--filters", "Name=key-type,Values=ed25519")
        self.assertEqual({pair["KeyType"] for pair in ed25519}, {"ed25519"})
        self.assertIn("blue", [pair["KeyName"] for pair in ed25519])
        self.assertEqual([p["KeyName"] for p in self.described("--filters",
                                                               "Name=tag:team,Values=bl*")],
                         ["Blue"])

        # Tags reach a key pair through its ID.
        key_id = blue["KeyPairId"]
        self.ec2("create-tags", "--resources", key_id, "--tags", "Key=owner,Value=me")
        [pair] = self.described("--key-pair-ids", key_id)
        self.assertEqual(pair["Tags"], [{"Key": "team", "Value": "blue"},
                                        {"Key": "owner", "Value": "me"}])
        tags = self.ec2("describe-tags", "--filters", f"Name=resource-id,Values={key_id}")["Tags"]
        self.assertEqual({(t["ResourceType"], t["Key"]) for t in tags},
                         {("key-pair", "team"), ("key-pair", "owner")})

        status, _, body = self.signed_query({"Action": "DescribeKeyPairs", "Version": API_VERSION,
                                             "KeyName.1": "Blue"})
        self.assertEqual(status, 200, body)
        times = [e.text for e in parse_xml(body).iter() if local_name(e) == "createTime"]
        self.assertEqual(len(times), 1, body)
        self.assertRegex(times[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z$")

        refused = self.ec2_refusal("describe-key-pairs", "--key-names", "nope")
        self.assertEqual((refused.code, refused.message),
                         ("InvalidKeyPair.NotFound", "The key pair 'nope' does not exist"))

    def test_deleting_by_name_or_id_and_a_name_that_is_not_there(self):
        self.ec2("delete-key-pair", "--key-name", "nope")
        made = self.ec2("create-key-pair", "--key-name", "gone", "--key-type", "ed25519")
        reply = self.ec2_client().delete_key_pair(KeyPairId=made["KeyPairId"])
        self.assertEqual((reply["Return"], reply["KeyPairId"]), (True, made["KeyPairId"]))
        self.assertEqual(self.ec2_refusal("describe-key-pairs", "--key-names", "gone").code,
                         "InvalidKeyPair.NotFound")
        again = self.ec2("create-key-pair", "--key-name", "gone", "--key-type", "ed25519")
        self.assertNotEqual(again["KeyPairId"], made["KeyPairId"])
        self.ec2("delete-key-pair", "--key-name", "gone")
        self.ec2("delete-key-pair", "--key-name", "gone")

    def test_refusals_that_run_no_tool(self):
        self.ec2("create-key-pair", "--key-name", "taken", "--key-type", "ed25519")
        self.file("dss.pub", "ssh-dss AAAAB3NzaC1kc3MAAACBAP1 me@host\n")
        long_name = "k" * 256
        refusals = [
            (("create-key-pair", "--key-name", "r1", "--key-type", "RSA"),
             "InvalidParameterValue",
             "Value (RSA) for parameter keyType is invalid. Valid values are rsa, ed25519."),
            (("create-key-pair", "--key-name", "r2", "--key-format", "ppk"),
             "InvalidParameterValue",
             "Invalid value for parameter KeyFormat: ppk is not supported; use pem"),
            (("create-key-pair", "--key-name", "taken"), "InvalidKeyPair.Duplicate",
             "The keypair 'taken' already exists."),
            (("import-key-pair", "--key-name", "taken", "--public-key-material",
              "fileb://dss.pub"), "InvalidKey.Format",
             "Key is not in valid OpenSSH public key format"),
            (("create-key-pair", "--key-name", long_name), "InvalidParameterValue",
             f"Value ({long_name}) for parameter keyName is invalid."),
            (("import-key-pair", "--key-name", "dss", "--public-key-material",
              "fileb://dss.pub"), "InvalidKey.Format",
             "Key is not in valid OpenSSH public key format"),
        ]
        before = len(self.calls())
        for arguments, code, message in refusals:
            with self.subTest(arguments=arguments[:3]):
                refused = self.ec2_refusal(*arguments)
                self.assertEqual((refused.code, refused.message), (code, message))
        # Base64 without its padding, which the CLI would not send.
        padded = base64.b64encode(b"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI me").decode()
        self.assertTrue(padded.endswith("="))
        status, _, body = self.signed_query({
            "Action": "ImportKeyPair", "Version": API_VERSION, "KeyName": "bare",
            "PublicKeyMaterial": padded.rstrip("=")})
        self.assertEqual(status, 400)
        self.assertIn("<Code>InvalidKey.Format</Code>", body)
        self.assertEqual(len(self.calls()), before, "a refusal ran the key tool")
        self.assertEqual(self.ec2("create-key-pair", "--key-name", "k" * 255, "--key-type",
                                  "ed25519")["KeyName"], "k" * 255)

    def test_a_failing_tool_is_an_internal_failure_with_its_text(self):
        self.mode("fail")
        try:
            client = self.ec2_client()
            self.assertEqual(error_of(lambda: client.create_key_pair(KeyName="f1")),
                             ("InternalFailure", f"{self.keygen} -q failed: boom", 500))
            material = self.file("f2.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJunk\n")
            with open(material, "rb") as public:
                key = public.read()
            self.assertEqual(error_of(lambda: client.import_key_pair(KeyName="f2",
                                                                     PublicKeyMaterial=key)),
                             ("InvalidKey.Format", "Key is not in valid OpenSSH public key format",
                              400))
        finally:
            self.mode("")
        names = [pair["KeyName"] for pair in self.described()]
        self.assertNotIn("f1", names)
        self.assertNotIn("f2", names)


class KeyPairKillTest(unittest.TestCase):
    """A server killed while ssh-keygen has written a new key leaves the key's files behind;
    the next start removes them before anything else can read them."""

    def test_no_key_file_survives_a_sigkill_and_a_restart(self):
        if not shutil.which("ssh-keygen"):
            self.skipTest("ssh-keygen is not installed")
        tools = tempfile.mkdtemp(prefix="quoravin-keygen-")
        self.addCleanup(shutil.rmtree, tools, ignore_errors=True)
        keygen = make_wrapper(tools)
        with open(os.path.join(tools, "mode"), "w") as out:
            out.write("stall")
        config = {"ec2": {"images": {}, "ssh_keygen_binary": keygen, "lxd_probe_timeout_ms": 1000}}
        with Server(config=config) as server:
            client = server.client("ec2", read_timeout=60)

            def create():
                try:
                    client.create_key_pair(KeyName="k1")
                except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError):
                    pass

            caller = threading.Thread(target=create)
            caller.start()
            stalled = os.path.join(tools, "stalled")

            def stalled_pid():
                try:
                    with open(stalled) as written:
                        return int(written.read())
                except (FileNotFoundError, ValueError):
                    return None

            # The wrapper that wrote its pid, or the sleep it became: it stays until killed.
            tool = own_processes.identity(
                poll(stalled_pid, deadline=30),
                lambda argv, _: keygen.encode() in argv or argv[:2] == [b"sleep", b"120"])
            self.assertIsNotNone(tool)
            self.addCleanup(own_processes.signal_process, tool, signal.SIGKILL)
            left = sorted(scratch_entries(server))
            self.assertEqual(len(left), 2, left)
            self.assertTrue(left[1].endswith(".pub"), left)
            server.process.kill()
            server.process.wait()
            caller.join(timeout=60)
            self.assertTrue(own_processes.signal_process(tool, signal.SIGKILL))
            self.assertEqual(sorted(scratch_entries(server)), left)

            with open(os.path.join(tools, "mode"), "w") as out:
                out.write("")
            server.start()
            self.assertEqual(scratch_entries(server), [])
            # The restarted server holds no key pair (they live in memory) and makes new ones.
            self.assertEqual(server.client("ec2").describe_key_pairs()["KeyPairs"], [])
            self.assertEqual(server.client("ec2").create_key_pair(KeyName="k1")["KeyName"], "k1")
            self.assertEqual(scratch_entries(server), [])


if __name__ == "__main__":
    unittest.main()
