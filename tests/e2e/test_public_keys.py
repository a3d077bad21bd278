"""SSH public keys and signing certificates through the AWS CLI and boto3: keys made with
ssh-keygen upload in OpenSSH form and read back in SSH and PEM form as ssh-keygen writes them,
signing certificates made with openssl upload once per account, and bad input is refused with
the listings left as they were."""

import datetime
import os
import re
import shutil
import tempfile
import unittest

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from harness import ServerTestCase
from iam_cli import IamCli, run


# An 8192-bit RSA public key that ssh-keygen made: making one takes ssh-keygen 12 to 30 CPU
# seconds, more than the rest of the module.
RSA_8192 = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "iam",
                        "rsa8192.pub")


def keygen(directory, name, *options):
    """The path of a new public key file made by ssh-keygen."""
    path = os.path.join(directory, name)
    run("ssh-keygen", "-q", "-N", "", "-C", f"{name}@example", "-f", path, *options)
    return path + ".pub"


class PublicKeysTest(IamCli, ServerTestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("aws", "ssh-keygen", "openssl"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed")
        super().setUpClass()
        cls.iam = cls.server.client("iam")
        cls.keys = tempfile.mkdtemp(prefix="quoravin-ssh-")
        cls.iam.create_user(UserName="alice")
        cls.iam.create_user(UserName="bob")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)
        super().tearDownClass()

    def listed(self, user):
        return self.aws("iam", "list-ssh-public-keys", "--user-name", user)["SSHPublicKeys"]

    def test_ssh_keys(self):
        ed25519 = keygen(self.keys, "ed", "-t", "ed25519")
        uploaded = self.aws("iam", "upload-ssh-public-key", "--user-name", "alice",
                            "--ssh-public-key-body", "file://" + ed25519)["SSHPublicKey"]
        self.assertRegex(uploaded["SSHPublicKeyId"], r"^APKA[A-Z2-7]{16}$")
        md5 = run("ssh-keygen", "-l", "-E", "md5", "-f", ed25519).split()[1]
        self.assertEqual(uploaded["Fingerprint"], md5.removeprefix("MD5:"))
        with open(ed25519) as file:
            self.assertEqual(uploaded["SSHPublicKeyBody"], file.read().strip())
        listed = self.listed("alice")
        self.assertEqual([key["SSHPublicKeyId"] for key in listed], [uploaded["SSHPublicKeyId"]])
        self.assertNotIn("SSHPublicKeyBody", listed[0])
        self.assertNotIn("Fingerprint", listed[0])

        for bits in ("3072", "8192"):
            with self.subTest(bits=bits):
                path = (RSA_8192 if bits == "8192" else
                        keygen(self.keys, "rsa" + bits, "-t", "rsa", "-b", bits))
                key_id = self.aws("iam", "upload-ssh-public-key", "--user-name", "alice",
                                  "--ssh-public-key-body", "file://" + path
                                  )["SSHPublicKey"]["SSHPublicKeyId"]
                pem = self.aws("iam", "get-ssh-public-key", "--user-name", "alice",
                               "--ssh-public-key-id", key_id, "--encoding", "PEM")
                self.assertEqual(pem["SSHPublicKey"]["SSHPublicKeyBody"],
                                 run("ssh-keygen", "-e", "-m", "PKCS8", "-f", path))
                ssh = self.aws("iam", "get-ssh-public-key", "--user-name", "alice",
                               "--ssh-public-key-id", key_id, "--encoding", "SSH")
                with open(path) as file:
                    self.assertEqual(ssh["SSHPublicKey"]["SSHPublicKeyBody"], file.read().strip())

        # The same key may belong to bob too; once per user.
        self.aws("iam", "upload-ssh-public-key", "--user-name", "bob",
                 "--ssh-public-key-body", "file://" + ed25519)
        self.aws("iam", "upload-ssh-public-key", "--user-name", "alice",
                 "--ssh-public-key-body", "file://" + keygen(self.keys, "ed4", "-t", "ed25519"))
        self.aws("iam", "upload-ssh-public-key", "--user-name", "alice",
                 "--ssh-public-key-body", "file://" + keygen(self.keys, "ed5", "-t", "ed25519"))
        before = self.listed("alice")
        self.assertEqual(len(before), 5)

        # Bad input changes nothing.
        small = keygen(self.keys, "small", "-t", "rsa", "-b", "1024")
        ecdsa = keygen(self.keys, "ecdsa", "-t", "ecdsa")
        pkcs1 = run("ssh-keygen", "-e", "-m", "PEM", "-f", keygen(self.keys, "p1", "-t", "rsa"))
        self.assertIn("BEGIN RSA PUBLIC KEY", pkcs1)
        with open(ed25519) as file:
            padded = file.read().strip().ljust(16385, " ")
        for body, code, message in [
                ("file://" + small, "InvalidPublicKey", "RSA public keys require at least 2048 bits"),
                ("file://" + ecdsa, "InvalidPublicKey",
                 "Only RSA and ED25519 SSH public keys are supported"),
                (pkcs1, "InvalidPublicKey", "Invalid SSH public key"),
                ("file://" + ed25519, "DuplicateSSHPublicKey", "SSH public key is already uploaded"),
                ("file://" + keygen(self.keys, "ed6", "-t", "ed25519"), "LimitExceeded",
                 "User credential limit exceeded")]:
            with self.subTest(message=message, body=body[:30]):
                stderr = self.refused("iam", "upload-ssh-public-key", "--user-name", "alice",
                                      "--ssh-public-key-body", body)
                self.assertIn(code, stderr)
                self.assertIn(message, stderr)
        status, reply = self.raw(Action="UploadSSHPublicKey", UserName="alice",
                                 SSHPublicKeyBody=padded)
        self.assertEqual(status, 400, reply)
        self.assertIn("<Message>Invalid SSH public key</Message>", reply)
        stderr = self.refused("iam", "get-ssh-public-key", "--user-name", "alice",
                              "--ssh-public-key-id", uploaded["SSHPublicKeyId"],
                              "--encoding", "ssh")
        self.assertIn("UnrecognizedPublicKeyEncoding", stderr)
        self.assertEqual(self.listed("alice"), before)

        # Status changes and deletion, with boto3.
        self.iam.update_ssh_public_key(UserName="alice", SSHPublicKeyId=uploaded["SSHPublicKeyId"],
                                       Status="Inactive")
        statuses = {key["SSHPublicKeyId"]: key["Status"] for key in
                    self.iam.list_ssh_public_keys(UserName="alice")["SSHPublicKeys"]}
        self.assertEqual(statuses[uploaded["SSHPublicKeyId"]], "Inactive")
        self.iam.delete_ssh_public_key(UserName="alice", SSHPublicKeyId=uploaded["SSHPublicKeyId"])
        self.assertEqual(len(self.listed("alice")), 4)

    def test_signing_certificates(self):
        self.iam.create_user(UserName="carol")
        self.iam.create_user(UserName="dave")
        directory = tempfile.mkdtemp(dir=self.keys)
        certificate = os.path.join(directory, "cert.pem")
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-keyout", os.path.join(directory, "cert.key"), "-out", certificate,
            "-days", "30", "-subj", "/CN=carol")
        uploaded = self.aws("iam", "upload-signing-certificate", "--user-name", "carol",
                            "--certificate-body", "file://" + certificate)["Certificate"]
        self.assertRegex(uploaded["CertificateId"], r"^ASCA[A-Z2-7]{16}$")
        self.assertEqual(uploaded["Status"], "Active")
        with open(certificate) as file:
            body = file.read()
        listed = self.aws("iam", "list-signing-certificates", "--user-name", "carol")
        self.assertEqual([(c["CertificateId"], c["CertificateBody"]) for c in
                          listed["Certificates"]], [(uploaded["CertificateId"], body)])

        stderr = self.refused("iam", "upload-signing-certificate", "--user-name", "dave",
                              "--certificate-body", "file://" + certificate)
        self.assertIn("DuplicateCertificate", stderr)
        self.assertIn("Certificate is already uploaded", stderr)

        # A certificate that expired yesterday.
        key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "dave")])
        now = datetime.datetime.now(datetime.timezone.utc)
        expired = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                   .public_key(key.public_key()).serial_number(7)
                   .not_valid_before(now - datetime.timedelta(days=30))
                   .not_valid_after(now - datetime.timedelta(days=1))
                   .sign(key, hashes.SHA256()))
        stderr = self.refused("iam", "upload-signing-certificate", "--user-name", "dave",
                              "--certificate-body",
                              expired.public_bytes(serialization.Encoding.PEM).decode())
        self.assertIn("MalformedCertificate", stderr)
        self.assertIn("Invalid X.509 certificate", stderr)
        self.assertEqual(self.iam.list_signing_certificates(UserName="dave")["Certificates"], [])


if __name__ == "__main__":
    unittest.main()
