"""Certificates of the certificate manager served by the HTTPS listener (QUORAVIN_TLS_LISTEN on a
free loopback port), checked with curl, `openssl s_client` and Python's ssl against the local
authority's certificate fetched unsigned from the trust-root route: an API Gateway custom domain
name with a requested and validated certificate (its use shown by InUseBy, deletion refused while
it lasts, a renewal presented from the next handshake, the reference gone with a restart, a
Route 53 record of its name at its own target and no other) and an ELBv2 HTTPS listener with an
imported certificate in front of a file server on 127.0.0.1."""
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import unittest

from elbv2_calls import DEFAULT_NETWORK
from harness import ACCOUNT_ID, REGIONS, Server, start_on_free_port
from test_acm import AcmCalls
from test_alb_forwarding import AlbCalls
from test_apigateway_domains import Domains

NAME = "api.example.test"
TRUST_ROOT = "/_quoravin/acm/trust-root.pem"
ELB_DOMAIN = f"*.{REGIONS[0]}.elb.localhost"


def run(*command, cwd=None, data=None):
    done = subprocess.run(list(command), cwd=cwd, input=data, capture_output=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"{command[0]} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout


def plain_serial(text):
    """A serial as hexadecimal digits without separators or leading zeros, lower case."""
    return text.replace(":", "").lower().lstrip("0")


class AcmTlsTest(AcmCalls, AlbCalls, Domains, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        for program in ("aws", "curl", "openssl"):
            if not shutil.which(program):
                raise unittest.SkipTest(f"{program} is not installed")
        cls.temp = tempfile.mkdtemp(prefix="quoravin-acm-tls-")
        try:
            make = lambda port: Server(env={**DEFAULT_NETWORK,
                                            "QUORAVIN_TLS_LISTEN": f"127.0.0.1:{port}"})
            cls.server = start_on_free_port(make)
        except BaseException:
            shutil.rmtree(cls.temp, ignore_errors=True)
            raise
        cls.tls_port = cls.server.announced_port("HTTPS")
        super().setUpClass()
        cls.gateway = cls.server.client("apigateway")
        cls.root = os.path.join(cls.temp, "root.pem")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.temp, ignore_errors=True)
        super().tearDownClass()

    def trust_root(self):
        """The trust root fetched by unsigned curl into root.pem; its bytes."""
        run("curl", "-s", "--fail", "--max-time", "20", "-o", self.root,
            f"{self.server.endpoint}{TRUST_ROOT}")
        with open(self.root, "rb") as read:
            return read.read()

    def presented_serial(self, name):
        """The serial of the certificate a handshake for `name` presents, verified against the
        trust root."""
        context = ssl.create_default_context(cafile=self.root)
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname=name) as tls:
                der = tls.getpeercert(binary_form=True)
        printed = run("openssl", "x509", "-inform", "DER", "-noout", "-serial", data=der)
        return plain_serial(printed.decode().strip().split("=", 1)[1])

    def described(self, arn):
        return self.acm().describe_certificate(CertificateArn=arn)["Certificate"]

    def test_the_trust_root_is_unsigned_and_stable(self):
        first = self.trust_root()
        self.assertEqual(self.trust_root(), first)
        self.assertTrue(first.startswith(b"-----BEGIN CERTIFICATE-----"))
        subject = run("openssl", "x509", "-in", self.root, "-noout", "-subject").decode()
        self.assertEqual(subject.strip(), "subject=CN = Quoravin Workspace CA")
        status, headers, _ = self.server.request("GET", TRUST_ROOT)
        self.assertEqual(status, 200)
        self.assertIn("application/x-pem-file", str(headers))
        self.assertEqual(self.server.request("POST", TRUST_ROOT)[0], 405)

    def test_a_custom_domain_is_served_with_its_certificate_until_deleted(self):
        self.trust_root()
        arn = self.issued(NAME, Options={"Export": "ENABLED"})
        self.aws("acm", "wait", "certificate-validated", "--certificate-arn", arn)
        pets = self.api("tls-pets", ["/pets"])
        self.aws("apigateway", "create-domain-name", "--domain-name", NAME, "--regional-certificate-arn", arn,
                 "--endpoint-configuration", "types=REGIONAL")
        self.aws("apigateway", "create-base-path-mapping", "--domain-name", NAME, "--base-path", "v1",
                 "--rest-api-id", pets, "--stage", "beta")
        domain_arn = f"arn:aws:apigateway:{REGIONS[0]}::/domainnames/{NAME}"
        self.assertEqual(self.described(arn)["InUseBy"], [domain_arn])

        url = f"https://{NAME}:{self.tls_port}/v1/pets"
        self.assertEqual(self.answered_by(url, "--cacert", self.root, "--resolve",
                                          f"{NAME}:{self.tls_port}:127.0.0.1"), "tls-pets")
        checked = subprocess.run(
            ["openssl", "s_client", "-connect", f"127.0.0.1:{self.tls_port}", "-servername",
             NAME, "-CAfile", self.root, "-verify_return_error"],
            input=b"", capture_output=True, timeout=60)
        self.assertIn(b"Verify return code: 0 (ok)", checked.stdout, checked.stderr)
        issued = self.described(arn)
        self.assertEqual(self.presented_serial(NAME), plain_serial(issued["Serial"]))

        # Renewed: a new serial, presented from the next handshake on.
        self.aws("acm", "renew-certificate", "--certificate-arn", arn)
        renewed = self.described(arn)
        self.assertEqual(renewed["RenewalSummary"]["RenewalStatus"], "SUCCESS")
        self.assertNotEqual(renewed["Serial"], issued["Serial"])
        self.assertEqual(self.presented_serial(NAME), plain_serial(renewed["Serial"]))

        self.assertEqual(self.refusal("delete-certificate", "--certificate-arn", arn)[0],
                         "ResourceInUseException")
        self.aws("apigateway", "delete-base-path-mapping", "--domain-name", NAME,
                 "--base-path", "v1")
        self.aws("apigateway", "delete-domain-name", "--domain-name", NAME)
        self.assertEqual(self.described(arn)["InUseBy"], [])
        with self.assertRaises(OSError):  # no certificate: the handshake fails
            self.presented_serial(NAME)
        self.aws("acm", "delete-certificate", "--certificate-arn", arn)
        self.assertNotIn(arn, self.all_arns())

    def test_references_of_domains_gone_with_a_restart_are_dropped(self):
        name = "gone.example.test"
        arn = self.issued(name)
        self.aws("acm", "wait", "certificate-validated", "--certificate-arn", arn)
        self.gateway.create_domain_name(domainName=name, regionalCertificateArn=arn,
                                        endpointConfiguration={"types": ["REGIONAL"]})
        self.assertEqual(self.described(arn)["InUseBy"],
                         [f"arn:aws:apigateway:{REGIONS[0]}::/domainnames/{name}"])
        self.server.stop()
        self.server.start()
        self.assertEqual(self.described(arn)["InUseBy"], [])
        self.aws("acm", "delete-certificate", "--certificate-arn", arn)
        self.assertNotIn(arn, self.all_arns())

    def test_a_custom_domains_own_name_may_point_at_its_own_target(self):
        # The record every guide makes after CreateDomainName, as a CNAME or an alias.
        name = "r53.example.test"
        arn = self.issued(name)
        self.aws("acm", "wait", "certificate-validated", "--certificate-arn", arn)
        made = self.gateway.create_domain_name(domainName=name, regionalCertificateArn=arn,
                                               endpointConfiguration={"types": ["REGIONAL"]})
        self.addCleanup(self.gateway.delete_domain_name, domainName=name)
        target, target_zone = made["regionalDomainName"], made["regionalHostedZoneId"]
        route53 = self.server.client("route53")
        zone = self.zone("example.test")

        def change(action, kind, **record):
            route53.change_resource_record_sets(HostedZoneId=zone, ChangeBatch={"Changes": [
                {"Action": action, "ResourceRecordSet": {"Name": name, "Type": kind, **record}}]})

        cname = {"TTL": 300, "ResourceRecords": [{"Value": target.upper() + "."}]}
        alias = {"AliasTarget": {"HostedZoneId": target_zone, "DNSName": target,
                                 "EvaluateTargetHealth": False}}
        change("CREATE", "CNAME", **cname)
        change("DELETE", "CNAME", **cname)
        for kind in ("A", "AAAA"):
            change("CREATE", kind, **alias)
        listed = route53.list_resource_record_sets(HostedZoneId=zone, StartRecordName=name,
                                                   MaxItems="2")["ResourceRecordSets"]
        self.assertEqual([(r["Name"], r["Type"], r["AliasTarget"]["DNSName"]) for r in listed],
                         [(name + ".", "A", target + "."), (name + ".", "AAAA", target + ".")])
        for kind in ("A", "AAAA"):
            change("DELETE", kind, **alias)
        # Pointed anywhere else, the name stays the domain's.
        refused = [
            ("CNAME", {"TTL": 300, "ResourceRecords": [{"Value": "elsewhere.example.test"}]}),
            ("A", {"TTL": 300, "ResourceRecords": [{"Value": "127.0.0.9"}]}),
            ("A", {"AliasTarget": {"HostedZoneId": target_zone,
                                   "DNSName": "d-0000000000.execute-api.us-east-1.example",
                                   "EvaluateTargetHealth": False}}),
        ]
        for kind, record in refused:
            with self.subTest(kind=kind, record=record):
                with self.assertRaises(route53.exceptions.InvalidChangeBatch) as raised:
                    change("UPSERT", kind, **record)
                self.assertIn("another service of this server answers that host name",
                              str(raised.exception))

    def authority_and_leaf(self, domain):
        """ca.pem, c.pem and k.pem in a new directory: a CA and a leaf for `domain` it signed;
        the directory."""
        directory = tempfile.mkdtemp(prefix="quoravin-import-", dir=self.temp)
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
        run("openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Import Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
        run("openssl", "req", *ec, "-keyout", "k.pem", "-out", "c.csr", "-subj", f"/CN={domain}",
            cwd=directory)
        with open(os.path.join(directory, "leaf.ext"), "w") as out:
            out.write(f"subjectAltName=DNS:{domain}\nextendedKeyUsage=serverAuth\n")
        run("openssl", "x509", "-req", "-in", "c.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "c.pem", "-days", "2", "-extfile", "leaf.ext",
            cwd=directory)
        return directory

    def test_an_elb_https_listener_presents_an_imported_certificate(self):
        files = self.authority_and_leaf(ELB_DOMAIN)
        imported = self.aws("acm", "import-certificate",
                            "--certificate", "fileb://" + os.path.join(files, "c.pem"),
                            "--private-key", "fileb://" + os.path.join(files, "k.pem"),
                            "--certificate-chain", "fileb://" + os.path.join(files, "ca.pem"))
        arn = imported["CertificateArn"]
        port, _ = self.file_server({"health": "ok\n", "hello.txt": "hello over https\n"})
        dns, group = self.fronted("acm-tls", [("127.0.0.1", port)])
        balancer = self.elb().describe_target_groups(TargetGroupArns=[group])["TargetGroups"][0][
            "LoadBalancerArns"][0]
        listener = self.aws(
            "elbv2", "create-listener", "--load-balancer-arn", balancer, "--protocol", "HTTPS",
            "--port", str(self.tls_port), "--certificates", f"CertificateArn={arn}",
            "--default-actions", f"Type=forward,TargetGroupArn={group}")["Listeners"][0]
        self.assertEqual(self.described(arn)["InUseBy"], [listener["ListenerArn"]])

        fetched = run("curl", "-s", "--fail", "--max-time", "20", "--cacert",
                      os.path.join(files, "ca.pem"), "--resolve",
                      f"{dns}:{self.tls_port}:127.0.0.1", f"https://{dns}:{self.tls_port}/hello.txt")
        self.assertEqual(fetched, b"hello over https\n")

        self.aws("elbv2", "delete-load-balancer", "--load-balancer-arn", balancer)
        self.assertEqual(self.described(arn)["InUseBy"], [])


if __name__ == "__main__":
    unittest.main()
