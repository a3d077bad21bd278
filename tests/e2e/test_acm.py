"""The certificate manager through the AWS CLI, boto3 and signed raw JSON requests: a certificate
requested with DNS validation, its CNAMEs published in a Route 53 zone, issued by the local
authority on the next describe and fetched as PEM that `openssl verify` accepts; listings with
key-type filters and pages; idempotency tokens; refusals of bad input that store nothing; the
certificates unchanged after a restart and after a SIGKILL right after issuance."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from ec2_cli import REFUSAL
from harness import ACCOUNT_ID, REGIONS, Server, ServerTestCase, error_of
from iam_cli import CliError, aws_cli

ARN = re.compile(rf"^arn:aws:acm:{REGIONS[0]}:{ACCOUNT_ID}:certificate/"
                 r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
RECORD_NAME = re.compile(r"^_[0-9a-f]{32}\.example\.test\.$")
RECORD_VALUE = re.compile(r"^_[0-9a-f]{32}\.acm-validations\.aws\.$")


def refused(call):
    """(code, message) of the ClientError `call` raises."""
    return error_of(call)[:2]


class AcmCalls:
    """The AWS CLI, boto3 and signed raw requests against the class's server."""

    def acm(self, region=REGIONS[0]):
        return self.server.client("acm", region=region)

    def aws(self, service, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       service, *arguments)

    def refusal(self, *arguments):
        with self.assertRaises(CliError) as raised:
            self.aws("acm", *arguments)
        found = REFUSAL.search(raised.exception.stderr)
        self.assertIsNotNone(found, raised.exception.stderr)
        return found.group("code"), found.group("message").strip()

    def raw(self, target, body, method="POST", path="/"):
        """(status, parsed reply) of one request signed for acm, nothing checked client-side."""
        headers = {"Content-Type": "application/x-amz-json-1.1"}
        if target is not None:
            headers["X-Amz-Target"] = target
        request = botocore.awsrequest.AWSRequest(method=method, url=self.server.endpoint + path,
                                                 data=body, headers=headers)
        botocore.auth.SigV4Auth(
            botocore.credentials.Credentials(self.server.access_key, self.server.secret_key),
            "acm", REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        status, _, reply = self.server.request(method, path, body=body or None,
                                               headers=dict(prepared.headers))
        return status, json.loads(reply) if reply else None

    def zone(self, name):
        route53 = self.server.client("route53")
        for zone in route53.list_hosted_zones()["HostedZones"]:
            if zone["Name"] == name + ".":
                return zone["Id"]
        return route53.create_hosted_zone(Name=name, CallerReference=name)["HostedZone"]["Id"]

    def publish(self, zone_id, options):
        """The validation CNAMEs of `options` created through the AWS CLI."""
        records = {option["ResourceRecord"]["Name"]: option["ResourceRecord"]
                   for option in options}
        changes = [{"Action": "UPSERT", "ResourceRecordSet": {
            "Name": record["Name"], "Type": "CNAME", "TTL": 300,
            "ResourceRecords": [{"Value": record["Value"]}]}} for record in records.values()]
        self.aws("route53", "change-resource-record-sets", "--hosted-zone-id", zone_id,
                 "--change-batch", json.dumps({"Changes": changes}))

    def issued(self, *names, **extra):
        """A certificate for `names` requested and validated; its ARN."""
        acm = self.acm()
        arn = acm.request_certificate(DomainName=names[0], SubjectAlternativeNames=list(names),
                                      ValidationMethod="DNS", **extra)["CertificateArn"]
        options = acm.describe_certificate(CertificateArn=arn)["Certificate"][
            "DomainValidationOptions"]
        self.publish(self.zone("example.test"), options)
        return arn

    def all_arns(self):
        pages = self.acm().get_paginator("list_certificates").paginate(
            Includes={"keyTypes": []})
        return {summary["CertificateArn"] for page in pages
                for summary in page["CertificateSummaryList"]}


class AcmTest(AcmCalls, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        if not shutil.which("openssl"):
            raise unittest.SkipTest("openssl is not installed")
        super().setUpClass()

    def test_requested_certificate_is_validated_issued_and_verifies(self):
        requested = self.aws("acm", "request-certificate", "--domain-name", "www.example.test",
                             "--subject-alternative-names", "*.example.test",
                             "--validation-method", "DNS")
        arn = requested["CertificateArn"]
        self.assertRegex(arn, ARN)
        pending = self.aws("acm", "describe-certificate", "--certificate-arn", arn)["Certificate"]
        self.assertEqual(pending["Status"], "PENDING_VALIDATION")
        self.assertNotIn("IssuedAt", pending)
        self.assertNotIn("Serial", pending)
        options = pending["DomainValidationOptions"]
        self.assertEqual([option["DomainName"] for option in options],
                         ["www.example.test", "*.example.test"])
        for option in options:
            record = option["ResourceRecord"]
            self.assertEqual(record["Type"], "CNAME")
            self.assertRegex(record["Value"], RECORD_VALUE)
            self.assertEqual(option["ValidationStatus"], "PENDING_VALIDATION")
        self.assertRegex(options[0]["ResourceRecord"]["Name"],
                         r"^_[0-9a-f]{32}\.www\.example\.test\.$")
        self.assertRegex(options[1]["ResourceRecord"]["Name"], RECORD_NAME)
        self.assertEqual(options[1]["ValidationDomain"], "example.test")
        code, message = self.refusal("get-certificate", "--certificate-arn", arn)
        self.assertEqual((code, message),
                         ("RequestInProgressException", "Certificate has not been issued"))

        self.publish(self.zone("example.test"), options)
        self.aws("acm", "wait", "certificate-validated", "--certificate-arn", arn)
        issued = self.aws("acm", "describe-certificate", "--certificate-arn", arn)["Certificate"]
        self.assertEqual(issued["Status"], "ISSUED")
        self.assertIn("IssuedAt", issued)
        self.assertEqual({option["ValidationStatus"] for option in issued[
            "DomainValidationOptions"]}, {"SUCCESS"})
        self.assertEqual(issued["SubjectAlternativeNames"], ["www.example.test", "*.example.test"])
        self.assertEqual(issued["KeyAlgorithm"], "RSA_2048")

        pem = self.aws("acm", "get-certificate", "--certificate-arn", arn)
        with tempfile.TemporaryDirectory() as directory:
            leaf, chain = os.path.join(directory, "leaf.pem"), os.path.join(directory, "chain.pem")
            with open(leaf, "w") as out:
                out.write(pem["Certificate"])
            with open(chain, "w") as out:
                out.write(pem["CertificateChain"])
            verified = subprocess.run(["openssl", "verify", "-CAfile", chain, leaf],
                                      capture_output=True, text=True, check=False)
            self.assertEqual(verified.returncode, 0, verified.stderr)
            names = subprocess.run(["openssl", "x509", "-in", leaf, "-noout", "-ext",
                                    "subjectAltName"], capture_output=True, text=True, check=True)
            self.assertIn("DNS:www.example.test, DNS:*.example.test", names.stdout)

        listed = self.aws("acm", "list-certificates")["CertificateSummaryList"]
        mine = [summary for summary in listed if summary["CertificateArn"] == arn]
        self.assertEqual(len(mine), 1)
        self.assertEqual((mine[0]["Status"], mine[0]["KeyAlgorithm"]), ("ISSUED", "RSA_2048"))

    def test_key_type_filters_and_pages(self):
        acm = self.acm()
        ec = acm.request_certificate(DomainName="ec.example.test",
                                     KeyAlgorithm="EC_prime256v1")["CertificateArn"]
        rsa = acm.request_certificate(DomainName="rsa.example.test")["CertificateArn"]
        default = {s["CertificateArn"] for s in
                   self.aws("acm", "list-certificates")["CertificateSummaryList"]}
        self.assertIn(rsa, default)
        self.assertNotIn(ec, default)
        chosen = self.aws("acm", "list-certificates", "--includes",
                          "keyTypes=EC_prime256v1")["CertificateSummaryList"]
        self.assertIn(ec, {s["CertificateArn"] for s in chosen})
        self.assertEqual({s["KeyAlgorithm"] for s in chosen}, {"EC_prime256v1"})
        # The CLI pages with one summary a page and gathers them all.
        paged = self.aws("acm", "list-certificates", "--page-size", "1")["CertificateSummaryList"]
        self.assertEqual({s["CertificateArn"] for s in paged}, default)
        # A page of one holds one summary (the CLI asks for MaxItems 1).
        one = self.aws("acm", "list-certificates", "--max-items", "1")
        self.assertEqual(len(one["CertificateSummaryList"]), 1)
        first = acm.list_certificates(MaxItems=1)
        self.assertEqual(len(first["CertificateSummaryList"]), 1)
        self.assertIn("NextToken", first)
        # The token belongs to its filter.
        self.assertEqual(refused(lambda: acm.list_certificates(
            NextToken=first["NextToken"], CertificateStatuses=["ISSUED"])),
            ("InvalidNextToken", "Invalid pagination token for this query"))

    def test_same_token_and_request_give_the_same_certificate(self):
        acm = self.acm()
        request = {"DomainName": "Token.Example.test", "IdempotencyToken": "token_one",
                   "Tags": [{"Key": "team", "Value": "a"}]}
        first = acm.request_certificate(**request)["CertificateArn"]
        again = acm.request_certificate(**{**request, "DomainName": "token.example.test",
                                           "SubjectAlternativeNames": ["TOKEN.example.test"]})
        self.assertEqual(again["CertificateArn"], first)
        before = self.all_arns()
        self.assertEqual(refused(lambda: acm.request_certificate(
            **{**request, "Tags": [{"Key": "team", "Value": "b"}]})),
            ("ValidationException", "Idempotency token was already used with a different request"))
        # The token is the region's own.
        other = self.acm(REGIONS[1]).request_certificate(**request)["CertificateArn"]
        self.assertNotEqual(other, first)
        self.assertEqual(self.all_arns(), before)

    def test_bad_input_is_refused_and_stores_nothing(self):
        acm = self.acm()
        pending = acm.request_certificate(DomainName="pending.example.test")["CertificateArn"]
        before = self.all_arns()
        many = [f"n{number}.example.test" for number in range(100)]
        for request, expected in [
            ({"ValidationMethod": "EMAIL"}, ("UnsupportedOperation",
             "Only DNS validation is implemented; email validation requires an SES approval "
             "backend")),
            ({"ValidationMethod": "dns"}, ("UnsupportedOperation",
             "Only DNS validation is implemented; email validation requires an SES approval "
             "backend")),
            ({"KeyAlgorithm": "RSA_4096"}, ("ValidationException",
             "Request supports RSA_2048, EC_prime256v1 and EC_secp384r1")),
            ({"SubjectAlternativeNames": many}, ("ValidationException",
             "At most 100 domain names are supported")),
            ({"DomainName": "bad_name.test"}, ("ValidationException",
             "Domain must be a DNS name with an optional leftmost wildcard")),
            ({"DomainName": "a" * 52 + ".example.test"}, ("ValidationException",
             "The first domain name must be at most 64 octets")),
            ({"IdempotencyToken": "t" * 33}, ("ValidationException",
             "Invalid idempotency token")),
            ({"Options": {"Export": "YES"}}, ("ValidationException",
             "Invalid certificate options")),
        ]:
            with self.subTest(request=request):
                call = {"DomainName": "refused.example.test", **request}
                self.assertEqual(refused(lambda: acm.request_certificate(**call)), expected)
        self.assertEqual(refused(lambda: self.acm(REGIONS[1]).describe_certificate(
            CertificateArn=pending)),
            ("ResourceNotFoundException", "Certificate does not exist in this region"))
        self.assertEqual(refused(lambda: acm.get_certificate(CertificateArn=pending)),
                         ("RequestInProgressException", "Certificate has not been issued"))
        body = json.dumps({"CertificateArn": pending}).encode()
        for target, method, payload, expected in [
            ("CertificateManager.ListCertificates", "POST", b'{"MaxResults": 0}',
             ("ValidationException", "MaxResults is out of range")),
            ("CertificateManager.ListCertificates", "POST", b'{"MaxResults": 1001}',
             ("ValidationException", "MaxResults is out of range")),
            ("CertificateManager.ListCertificates", "POST", b'{"MaxItems": 1001}',
             ("ValidationException", "MaxResults is out of range")),
            ("CertificateManager.GetCertificate", "GET", body,
             ("UnknownOperationException", "Invalid JSON operation target or HTTP path")),
            ("CertificateManager.getCertificate", "POST", body,
             ("UnknownOperationException", "Operation is not implemented by ACM")),
            ("CertificateManager.ResendValidationEmail", "POST", body,
             ("UnknownOperationException", "Operation is not implemented by ACM")),
            ("CertificateManager.RequestCertificate", "POST", b"",
             ("SerializationException", "Invalid JSON body")),
            ("CertificateManager.RequestCertificate", "POST",
             b'{"DomainName": "x.example.test", "SubjectAlternativeNames": null}',
             ("ValidationException", "Missing or invalid request members")),
        ]:
            with self.subTest(target=target, method=method):
                status, reply = self.raw(target, payload, method=method)
                self.assertEqual(status, 400)
                self.assertEqual((reply["__type"].rsplit("#", 1)[-1], reply["message"]), expected)
        self.assertEqual(self.all_arns(), before)

    def test_certificates_survive_a_restart(self):
        arn = self.issued("restart.example.test")
        described = self.acm().describe_certificate(CertificateArn=arn)["Certificate"]
        self.assertEqual(described["Status"], "ISSUED")
        pending = self.acm().request_certificate(DomainName="later.example.test",
                                                 IdempotencyToken="restart")["CertificateArn"]
        self.server.stop()
        self.server.start()
        self.assertEqual(self.acm().describe_certificate(CertificateArn=arn)["Certificate"],
                         described)
        self.assertEqual(self.acm().request_certificate(
            DomainName="later.example.test", IdempotencyToken="restart")["CertificateArn"],
            pending)


class AcmKillTest(AcmCalls, unittest.TestCase):

    def setUp(self):
        if not shutil.which("openssl"):
            raise unittest.SkipTest("openssl is not installed")
        self.server = Server()
        self.addCleanup(self.server.close)
        self.server.start()

    def test_issuance_reported_survives_a_kill(self):
        arn = self.issued("kill.example.test", "*.kill.example.test")
        described = self.acm().describe_certificate(CertificateArn=arn)["Certificate"]
        self.assertEqual(described["Status"], "ISSUED")
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        again = self.acm().describe_certificate(CertificateArn=arn)["Certificate"]
        self.assertEqual((again["Serial"], again["IssuedAt"]),
                         (described["Serial"], described["IssuedAt"]))
        workspace = os.path.join(self.server.data_dir, "acm")
        self.assertEqual([name for name in os.listdir(workspace) if name.startswith(".acm-")], [])


if __name__ == "__main__":
    unittest.main()
