"""The certificate manager's lifecycle through boto3, the AWS CLI and signed raw JSON requests: a
requested exportable certificate exported under a passphrase that `openssl pkey` opens, renewed
with a new serial; certificates made by openssl imported from files and reimported in place;
tags added, listed in key order and removed; the transparency preference changed; refusals of
bad input that change nothing; an imported certificate and its tags kept across a SIGKILL."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import Server, ServerTestCase
from test_acm import AcmCalls, refused

PASSPHRASE = b"Passw0rd-1"


def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, check=True, capture_output=True,
                   stdin=subprocess.DEVNULL, timeout=60)


def make_material(directory, names, key="rsa:2048", name="leaf"):
    """An authority (once per directory) and a leaf for `names` signed by it, as PEM files:
    the paths of the leaf, its key and the authority's certificate."""
    ca = os.path.join(directory, "ca.pem")
    if not os.path.exists(ca):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                "ca.pem", "-days", "30", "-subj", "/CN=Outside Test CA", "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign",
                cwd=directory)
    algorithm = ["-newkey", key] if key.startswith("rsa") else [
        "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]
    openssl("req", *algorithm, "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=" + names[0], cwd=directory)
    with open(os.path.join(directory, name + ".ext"), "w", encoding="ascii") as out:
        out.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n")
    openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "20", "-extfile", name + ".ext", "-out", name + ".pem",
            cwd=directory)
    return tuple(os.path.join(directory, f) for f in (name + ".pem", name + ".key", "ca.pem"))


def read(path):
    with open(path, "rb") as source:
        return source.read()


class AcmLifecycleTest(AcmCalls, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        if not shutil.which("openssl"):
            raise unittest.SkipTest("openssl is not installed")
        super().setUpClass()

    def setUp(self):
        self.files = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.files, True)

    def import_files(self, *paths, extra=()):
        cert, key, chain = paths
        return self.aws("acm", "import-certificate", "--certificate", "fileb://" + cert,
                        "--private-key", "fileb://" + key, "--certificate-chain",
                        "fileb://" + chain, *extra)["CertificateArn"]

    def test_export_opens_with_the_passphrase_and_renewal_gives_a_new_serial(self):
        arn = self.issued("export.example.test", Options={"Export": "ENABLED"})
        acm = self.acm()
        first = acm.describe_certificate(CertificateArn=arn)["Certificate"]
        self.assertEqual(first["Status"], "ISSUED")
        exported = acm.export_certificate(CertificateArn=arn, Passphrase=PASSPHRASE)
        self.assertTrue(exported["PrivateKey"].startswith("-----BEGIN ENCRYPTED PRIVATE KEY-----"))
        key = os.path.join(self.files, "exported.key")
        with open(key, "w", encoding="ascii") as out:
            out.write(exported["PrivateKey"])
        with open(os.path.join(self.files, "pass"), "wb") as out:
            out.write(PASSPHRASE)
        openssl("pkey", "-noout", "-in", key, "-passin", "file:pass", cwd=self.files)
        again = acm.export_certificate(CertificateArn=arn, Passphrase=PASSPHRASE)
        self.assertNotEqual(again["PrivateKey"], exported["PrivateKey"])
        self.assertEqual(again["Certificate"], exported["Certificate"])

        self.aws("acm", "renew-certificate", "--certificate-arn", arn)
        renewed = acm.describe_certificate(CertificateArn=arn)["Certificate"]
        self.assertNotEqual(renewed["Serial"], first["Serial"])
        self.assertEqual(renewed["RenewalSummary"]["RenewalStatus"], "SUCCESS")
        self.assertEqual(renewed["CertificateArn"], arn)

    def test_import_reimport_tags_and_options(self):
        paths = make_material(self.files, ["imported.example.test", "www.imported.example.test"])
        arn = self.import_files(*paths)
        acm = self.acm()
        first = acm.describe_certificate(CertificateArn=arn)["Certificate"]
        self.assertEqual((first["Type"], first["RenewalEligibility"], first["Status"]),
                         ("IMPORTED", "INELIGIBLE", "ISSUED"))
        self.assertEqual(first["SubjectAlternativeNames"],
                         ["imported.example.test", "www.imported.example.test"])
        # The same files again, onto the same certificate: the ARN stays and ImportedAt (whole
        # seconds) moves once a second has passed.
        deadline = time.monotonic() + 20
        while True:
            self.assertEqual(self.import_files(*paths, extra=("--certificate-arn", arn)), arn)
            again = acm.describe_certificate(CertificateArn=arn)["Certificate"]
            if again["ImportedAt"] != first["ImportedAt"] or time.monotonic() > deadline:
                break
        self.assertGreater(again["ImportedAt"], first["ImportedAt"])
        self.assertEqual((again["Serial"], again["CreatedAt"]),
                         (first["Serial"], first["CreatedAt"]))

        acm.add_tags_to_certificate(CertificateArn=arn, Tags=[
            {"Key": "zeta", "Value": "1"}, {"Key": "alpha", "Value": "2"}, {"Key": "mid"}])
        listed = self.aws("acm", "list-tags-for-certificate", "--certificate-arn", arn)["Tags"]
        self.assertEqual([tag["Key"] for tag in listed], ["alpha", "mid", "zeta"])
        acm.remove_tags_from_certificate(CertificateArn=arn, Tags=[
            {"Key": "zeta", "Value": "other"}, {"Key": "alpha"}])
        self.assertEqual(acm.list_tags_for_certificate(CertificateArn=arn)["Tags"],
                         [{"Key": "mid", "Value": ""}, {"Key": "zeta", "Value": "1"}])

        requested = self.issued("options.example.test")
        self.aws("acm", "update-certificate-options", "--certificate-arn", requested,
                 "--options", "CertificateTransparencyLoggingPreference=DISABLED")
        self.assertEqual(acm.describe_certificate(CertificateArn=requested)["Certificate"][
            "Options"]["CertificateTransparencyLoggingPreference"], "DISABLED")

        # Deleted once nothing refers to it.
        acm.delete_certificate(CertificateArn=arn)
        self.assertEqual(refused(lambda: acm.describe_certificate(CertificateArn=arn))[0],
                         "ResourceNotFoundException")

    def test_bad_input_changes_nothing(self):
        acm = self.acm()
        paths = make_material(self.files, ["bad.example.test", "www.bad.example.test"])
        imported = self.import_files(*paths)
        requested = self.issued("requested.example.test")
        narrow = make_material(self.files, ["bad.example.test"], name="narrow")
        ec = make_material(self.files, ["bad.example.test", "www.bad.example.test"], key="ec",
                           name="ec")
        exportable = self.issued("exportable.example.test", Options={"Export": "ENABLED"})
        fifty = [{"Key": f"key{i}", "Value": "v"} for i in range(50)]
        retain = ("ValidationException",
                  "Reimport must retain the key algorithm, DNS identities, and key usages")
        passphrase_rule = ("ValidationException",
                           "Passphrase must contain 4 to 128 allowed ASCII bytes")

        def reimport(files, **extra):
            cert, key, chain = files
            return lambda: acm.import_certificate(
                CertificateArn=imported, Certificate=read(cert), PrivateKey=read(key),
                CertificateChain=read(chain), **extra)

        before = {arn: acm.describe_certificate(CertificateArn=arn)["Certificate"]
                  for arn in (imported, requested, exportable)}
        cases = [
            (lambda: acm.export_certificate(CertificateArn=imported, Passphrase=PASSPHRASE),
             ("InvalidStateException", "This certificate cannot be exported")),
            (lambda: acm.export_certificate(CertificateArn=exportable, Passphrase=b"pa$$word"),
             passphrase_rule),
            (lambda: acm.export_certificate(CertificateArn=exportable, Passphrase=b"a" * 129),
             passphrase_rule),
            (reimport(narrow), retain),
            (reimport(ec), retain),
            (reimport(paths, Tags=[{"Key": "k", "Value": "v"}]),
             ("ValidationException", "Use AddTagsToCertificate when reimporting")),
            (lambda: acm.update_certificate_options(CertificateArn=requested,
                                                    Options={"Export": "ENABLED"}),
             ("InvalidStateException", "Exportability is fixed at request time")),
            (lambda: acm.renew_certificate(CertificateArn=requested),
             ("InvalidStateException", "Certificate is not eligible for renewal")),
            (lambda: acm.add_tags_to_certificate(
                CertificateArn=requested, Tags=fifty + [{"Key": "one-more", "Value": "v"}]),
             ("ValidationException", "At most 50 tags are supported per resource")),
        ]
        for call, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(refused(call), expected)
        acm.add_tags_to_certificate(CertificateArn=requested, Tags=fifty)
        self.assertEqual(refused(lambda: acm.add_tags_to_certificate(
            CertificateArn=requested, Tags=[{"Key": "one-more", "Value": "v"}])),
            ("TooManyTagsException", "At most 50 tags are allowed"))
        self.assertEqual(len(acm.list_tags_for_certificate(CertificateArn=requested)["Tags"]), 50)

        # Members the clients would encode for us, sent as they are.
        cert = base64.b64encode(read(paths[0])).decode()
        key = base64.b64encode(read(paths[1])).decode()
        raw_cases = [
            ("ImportCertificate", {"Certificate": cert.rstrip("="), "PrivateKey": key},
             "Certificate material must be base64 encoded PEM"),
            ("ImportCertificate", {"Certificate": cert}, "Certificate and private key are required"),
            ("ExportCertificate", {"CertificateArn": exportable, "Passphrase": "UGFzc3c"},
             "Passphrase must be base64"),
            ("ExportCertificate", {"CertificateArn": exportable, "Passphrase": "YWJj"},
             passphrase_rule[1]),
            ("AddTagsToCertificate", {"CertificateArn": requested, "Tags": []},
             "Tags cannot be empty"),
            ("RemoveTagsFromCertificate", {"CertificateArn": requested}, "Tags are required"),
            ("AddTagsToCertificate", {"CertificateArn": requested, "Tags": {}},
             "Missing or invalid request members"),
        ]
        for target, body, message in raw_cases:
            with self.subTest(target=target, message=message):
                status, reply = self.raw("CertificateManager." + target, json.dumps(body).encode())
                self.assertEqual((status, reply["__type"].rsplit("#", 1)[-1], reply["message"]),
                                 (400, "ValidationException", message))
        after = {arn: acm.describe_certificate(CertificateArn=arn)["Certificate"]
                 for arn in (imported, requested, exportable)}
        self.assertEqual(after, before)


class AcmImportKillTest(AcmCalls, unittest.TestCase):

    def setUp(self):
        if not shutil.which("aws") or not shutil.which("openssl"):
            raise unittest.SkipTest("the AWS CLI and openssl are required")
        self.server = Server()
        self.addCleanup(self.server.close)
        self.server.start()
        self.files = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.files, True)

    def test_import_answered_survives_a_kill(self):
        cert, key, chain = make_material(self.files, ["kill.example.test"])
        arn = self.aws(
            "acm", "import-certificate", "--certificate", "fileb://" + cert, "--private-key",
            "fileb://" + key, "--certificate-chain", "fileb://" + chain, "--tags",
            "Key=team,Value=web")["CertificateArn"]
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        acm = self.acm()
        self.assertEqual(acm.describe_certificate(CertificateArn=arn)["Certificate"]["Type"],
                         "IMPORTED")
        self.assertEqual(acm.list_tags_for_certificate(CertificateArn=arn)["Tags"],
                         [{"Key": "team", "Value": "web"}])


if __name__ == "__main__":
    unittest.main()
