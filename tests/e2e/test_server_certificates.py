"""Server certificates through the AWS CLI and boto3: a leaf signed by a CA made with openssl
uploads with its chain and key, reads back without the key, is listed, renamed, tagged and
deleted; bad material and names are refused with the listing left as it was; the key text never
appears in a reply, the server's output or the event history."""

import json
import os
import shutil
import tempfile
import unittest

from cryptography import x509

from harness import ACCOUNT_ID, ServerTestCase, lookup_events
from iam_cli import IamCli, run


class ServerCertificatesTest(IamCli, ServerTestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("aws", "openssl"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed")
        super().setUpClass()
        cls.iam = cls.server.client("iam")
        cls.dir = tempfile.mkdtemp(prefix="quoravin-certs-")
        path = cls.path
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"),
            "-out", path("ca.pem"), "-days", "30", "-subj", "/CN=Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE")
        for name in ("leaf", "other"):
            run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"),
                "-out", path(name + ".csr"), "-subj", f"/CN={name}.example")
            run("openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"),
                "-CAkey", path("ca.key"), "-set_serial", "2", "-days", "10",
                "-out", path(name + ".pem"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)
        super().tearDownClass()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def read(self, name):
        with open(self.path(name)) as file:
            return file.read()

    def names(self):
        listed = self.aws("iam", "list-server-certificates", "--path-prefix", "/")
        return [c["ServerCertificateName"] for c in listed["ServerCertificateMetadataList"]]

    def upload(self, name, key="leaf.key", chain="ca.pem"):
        arguments = ["iam", "upload-server-certificate", "--server-certificate-name", name,
                     "--certificate-body", "file://" + self.path("leaf.pem"),
                     "--private-key", "file://" + self.path(key)]
        if chain:
            arguments += ["--certificate-chain", "file://" + self.path(chain)]
        return arguments

    def test_server_certificates(self):
        metadata = self.aws(*self.upload("web"))["ServerCertificateMetadata"]
        self.assertEqual(metadata["Arn"], f"arn:aws:iam::{ACCOUNT_ID}:server-certificate/web")
        self.assertRegex(metadata["ServerCertificateId"], r"^ASCA[0-9A-F]{17}$")
        self.assertEqual(metadata["Path"], "/")
        leaf = x509.load_pem_x509_certificate(self.read("leaf.pem").encode())
        self.assertEqual(metadata["Expiration"], leaf.not_valid_after_utc.isoformat())

        got = self.aws("iam", "get-server-certificate", "--server-certificate-name", "web")
        got = got["ServerCertificate"]
        self.assertEqual(got["CertificateBody"], self.read("leaf.pem"))
        self.assertEqual(got["CertificateChain"], self.read("ca.pem"))
        self.assertNotIn("PrivateKey", json.dumps(got))
        self.assertEqual(self.names(), ["web"])

        # Bad input changes nothing.
        for arguments, code, message in [
                (self.upload("web2", key="other.key"), "KeyPairMismatch",
                 "Certificate and private key do not match or the private key is invalid"),
                (self.upload("Web"), "EntityAlreadyExists",
                 "server certificate with name Web already exists."),
                (self.upload("web3", chain="other.pem"), "MalformedCertificate",
                 "Certificate material is malformed, invalid, or out of date")]:
            with self.subTest(code=code):
                stderr = self.refused(*arguments)
                self.assertIn(code, stderr)
                self.assertIn(message, stderr)
        status, reply = self.raw(Action="UploadServerCertificate", ServerCertificateName="empty",
                                 CertificateBody=self.read("leaf.pem"),
                                 PrivateKey=self.read("leaf.key"), CertificateChain="")
        self.assertEqual(status, 400, reply)
        self.assertIn("Certificate material exceeds IAM size limits", reply)
        self.assertEqual(self.names(), ["web"])

        # Rename, move, tags.
        self.aws("iam", "update-server-certificate", "--server-certificate-name", "web",
                 "--new-server-certificate-name", "web2", "--new-path", "/sites/")
        listed = self.aws("iam", "list-server-certificates", "--path-prefix", "/sites/")
        moved = listed["ServerCertificateMetadataList"]
        self.assertEqual([(c["ServerCertificateName"], c["ServerCertificateId"], c["Arn"])
                          for c in moved],
                         [("web2", metadata["ServerCertificateId"],
                           f"arn:aws:iam::{ACCOUNT_ID}:server-certificate/sites/web2")])
        self.aws("iam", "tag-server-certificate", "--server-certificate-name", "web2",
                 "--tags", "Key=team,Value=edge", "Key=env,Value=prod")
        self.aws("iam", "untag-server-certificate", "--server-certificate-name", "web2",
                 "--tag-keys", "env")
        tags = self.aws("iam", "list-server-certificate-tags", "--server-certificate-name", "web2")
        self.assertEqual(tags["Tags"], [{"Key": "team", "Value": "edge"}])

        # The account holds at most 20.
        for number in range(19):
            self.iam.upload_server_certificate(
                ServerCertificateName=f"extra{number:02}", CertificateBody=self.read("leaf.pem"),
                PrivateKey=self.read("leaf.key"))
        stderr = self.refused(*self.upload("twenty-first", chain=None))
        self.assertIn("LimitExceeded", stderr)
        self.assertIn("Server certificate account limit exceeded", stderr)
        self.assertEqual(len(self.names()), 20)

        self.aws("iam", "delete-server-certificate", "--server-certificate-name", "web2")
        self.assertIn("NoSuchEntity", self.refused("iam", "get-server-certificate",
                                                   "--server-certificate-name", "web2"))
        self.assertEqual(len(self.names()), 19)

        # The key appears nowhere.
        key_lines = [line for line in self.read("leaf.key").splitlines()
                     if line and not line.startswith("-----")]
        history = json.dumps(lookup_events(self.server.client("cloudtrail")), default=str)
        self.assertIn("UploadServerCertificate", history)
        output = self.server.output()
        for line in key_lines[:3] + key_lines[-3:]:
            self.assertNotIn(line, history)
            self.assertNotIn(line, output)


if __name__ == "__main__":
    unittest.main()
