"""Custom domain names of API Gateway, made with the AWS CLI and boto3 and called by unsigned
curl: requests routed by their Host header through base path mappings (the "(none)" mapping
included), the refusals that change nothing, no domain left after a restart, and, on the
HTTPS listener of serve_with_acm_standin, the domain's certificate presented in the handshake,
wildcard coverage, and the domain recorded on its certificate until it is deleted."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import ACCOUNT_ID, REGIONS, Server, ServerTestCase, error_of, start_on_free_port
from iam_cli import CliError, aws_cli
from test_elbv2_tls import STANDIN, issue

NAME = "api.example.test"
NO_TOKEN = {"message": "Missing Authentication Token"}
TARGET = r"^d-[0-9a-f]{10}\.execute-api\.us-east-1\.quoravin\.internal$"
ANY_CERTIFICATE = f"arn:aws:acm:{REGIONS[0]}:{ACCOUNT_ID}:certificate/x"


def curl(*arguments):
    """(curl's exit status, HTTP status, body) of an unsigned call."""
    done = subprocess.run(["curl", "-s", "--max-time", "20", "-o", "-", "-w", "\n%{http_code}",
                           *arguments], capture_output=True, timeout=30)
    body, _, status = done.stdout.decode("utf-8", "replace").rpartition("\n")
    return done.returncode, int(status or 0), body


class Domains:
    """Set-up shared by the tests with and without TLS: `cls.gateway` (boto3) and `cli`."""

    @classmethod
    def cli(cls, *arguments):
        return aws_cli(cls.server.endpoint, cls.server.access_key, cls.server.secret_key,
                       "apigateway", *arguments)

    @classmethod
    def api(cls, name, paths):
        """A REST API whose MOCK GET methods at `paths` answer 200 with the header X-Api: name,
        deployed to "beta"; its identifier."""
        gateway = cls.gateway
        api = gateway.create_rest_api(name=name)["id"]
        root = gateway.get_resources(restApiId=api)["items"][0]["id"]
        for path in paths:
            parent = root
            for part in path.strip("/").split("/"):
                parent = gateway.create_resource(restApiId=api, parentId=parent,
                                                 pathPart=part)["id"]
            call = {"restApiId": api, "resourceId": parent, "httpMethod": "GET"}
            gateway.put_method(**call, authorizationType="NONE")
            gateway.put_method_response(**call, statusCode="200", responseParameters={
                "method.response.header.X-Api": False})
            gateway.put_integration(**call, type="MOCK")
            gateway.put_integration_response(**call, statusCode="200", responseParameters={
                "method.response.header.X-Api": f"'{name}'"})
        gateway.create_deployment(restApiId=api, stageName="beta")
        return api

    def answered_by(self, url, *arguments):
        """The X-Api header of a 200 reply, or (status, body) of any other."""
        done = subprocess.run(["curl", "-s", "-i", "--max-time", "20", *arguments, url],
                              capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        head, _, body = done.stdout.decode("utf-8", "replace").partition("\r\n\r\n")
        status = int(head.split(" ", 2)[1])
        if status != 200:
            return status, json.loads(body) if "application/json" in head.lower() else body
        return re.search(r"(?im)^x-api: ([^\r\n]*)", head).group(1)


class DomainsWithoutTls(Domains, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.gateway = cls.server.client("apigateway")
        cls.pets = cls.api("pets", ["/pets"])
        cls.whole = cls.api("whole", ["/beta/pets"])

    def host_call(self, path, host=f"{NAME}"):
        return self.answered_by(f"{self.server.endpoint}{path}", "-H", f"Host: {host}")

    def test_a_domain_routes_by_host_through_its_mappings(self):
        made = self.cli("create-domain-name", "--domain-name", NAME,
                        "--regional-certificate-arn", ANY_CERTIFICATE,
                        "--endpoint-configuration", "types=REGIONAL")
        self.assertRegex(made["regionalDomainName"], TARGET)
        self.assertEqual((made["regionalHostedZoneId"], made["domainNameStatus"],
                          made["securityPolicy"]), ("ZQUORAVINAPIGATEWAY", "AVAILABLE", "TLS_1_2"))
        mapping = self.cli("create-base-path-mapping", "--domain-name", NAME, "--base-path", "v1",
                           "--rest-api-id", self.pets, "--stage", "beta")
        self.assertEqual(mapping, {"basePath": "v1", "restApiId": self.pets, "stage": "beta"})

        self.assertEqual(self.host_call("/v1/pets", "API.example.test.:80"), "pets")
        self.assertEqual(self.host_call("/beta/pets"), (403, NO_TOKEN))
        # A host that names no domain is no call of a stage: the gateway's other routes get it.
        self.assertEqual(self.host_call("/v1/pets", "www.example.test")[0], 404)

        # The "(none)" mapping takes the paths no base path names, whole.
        none = self.gateway.create_base_path_mapping(domainName=NAME, restApiId=self.whole,
                                                     stage="beta")
        self.assertEqual(none["basePath"], "(none)")
        self.assertEqual(self.host_call("/beta/pets"), "whole")
        self.assertEqual(self.host_call("/v1/pets"), "pets")

        listed = self.cli("get-domain-names")["items"]
        self.assertEqual([d["domainName"] for d in listed], [NAME])
        self.assertEqual(listed[0]["regionalDomainName"], made["regionalDomainName"])
        mappings = self.gateway.get_base_path_mappings(domainName=NAME)["items"]
        self.assertEqual([(m["basePath"], m["restApiId"]) for m in mappings],
                         [("(none)", self.whole), ("v1", self.pets)])

        # A closed execute-api endpoint is still reached through the domain.
        self.gateway.update_rest_api(restApiId=self.pets, patchOperations=[
            {"op": "replace", "path": "/disableExecuteApiEndpoint", "value": "true"}])
        try:
            self.assertEqual(self.answered_by(
                f"{self.server.endpoint}/restapis/{self.pets}/beta/_user_request_/pets"),
                (403, {"message": "Forbidden"}))
            self.assertEqual(self.host_call("/v1/pets"), "pets")
        finally:
            self.gateway.update_rest_api(restApiId=self.pets, patchOperations=[
                {"op": "replace", "path": "/disableExecuteApiEndpoint", "value": "false"}])

        for base_path in ("v1", "(none)"):
            self.gateway.delete_base_path_mapping(domainName=NAME, basePath=base_path)
        self.gateway.delete_domain_name(domainName=NAME)
        self.assertEqual(self.host_call("/v1/pets")[0], 404)

    def test_refusals_change_nothing(self):
        name = "refusals.example.test"
        self.gateway.create_domain_name(domainName=name, regionalCertificateArn=ANY_CERTIFICATE,
                                        endpointConfiguration={"types": ["REGIONAL"]})
        self.gateway.create_base_path_mapping(domainName=name, basePath="v1",
                                              restApiId=self.pets, stage="beta")
        before = (self.gateway.get_domain_names()["items"],
                  self.gateway.get_base_path_mappings(domainName=name)["items"])

        def create(domain, types=("REGIONAL",), region=REGIONS[0]):
            client = self.gateway if region == REGIONS[0] else self.server.client(
                "apigateway", region=region)
            return lambda: client.create_domain_name(
                domainName=domain, regionalCertificateArn=ANY_CERTIFICATE,
                endpointConfiguration={"types": list(types)})

        def mapping(base_path, stage="beta"):
            return lambda: self.gateway.create_base_path_mapping(
                domainName=name, basePath=base_path, restApiId=self.pets, stage=stage)

        bad = "BadRequestException"
        cases = [
            (create("edge.example.test", ("EDGE",)),
             (bad, "Only REGIONAL custom domains are supported", 400)),
            (create("API.example.test"), (bad, "Invalid domain name", 400)),
            (create("127.0.0.1"), (bad, "Invalid domain name", 400)),
            (create("b.s3.localhost"), (bad, "Invalid domain name", 400)),
            (create("a1.execute-api.localhost"), (bad, "Invalid domain name", 400)),
            (create(name, region="us-west-2"), ("ConflictException", "Resource already exists", 409)),
            (mapping("v1.0"), (bad, "Invalid base path", 400)),
            (mapping("v1"), ("ConflictException", "Resource already exists", 409)),
            (mapping("v2", stage="gamma"), (bad, "Invalid stage identifier specified", 400)),
            (lambda: self.gateway.delete_domain_name(domainName=name),
             (bad, "Remove base path mappings before deleting the domain", 400)),
        ]
        for call, expected in cases:
            self.assertEqual(error_of(call), expected)
        self.assertEqual((self.gateway.get_domain_names()["items"],
                          self.gateway.get_base_path_mappings(domainName=name)["items"]), before)
        with self.assertRaises(CliError) as refused:
            self.cli("create-domain-name", "--domain-name", "edge.example.test",
                     "--regional-certificate-arn", ANY_CERTIFICATE,
                     "--endpoint-configuration", "types=EDGE")
        self.assertIn("Only REGIONAL custom domains are supported", refused.exception.stderr)
        self.gateway.delete_base_path_mapping(domainName=name, basePath="v1")
        self.gateway.delete_domain_name(domainName=name)


class DomainsAfterRestart(Domains, ServerTestCase):

    def test_no_domain_remains_after_a_restart(self):
        self.gateway = self.server.client("apigateway")
        self.gateway.create_domain_name(domainName=NAME, regionalCertificateArn=ANY_CERTIFICATE,
                                        endpointConfiguration={"types": ["REGIONAL"]})
        self.server.stop()
        self.server.start()
        self.gateway = self.server.client("apigateway")
        self.assertEqual(self.gateway.get_domain_names()["items"], [])
        self.assertEqual(self.answered_by(f"{self.server.endpoint}/v1/pets", "-H",
                                          f"Host: {NAME}")[0], 404)


class DomainsWithTls(Domains, unittest.TestCase):
    """serve_with_acm_standin with its TLS listener on a free port and two certificates:
    `wildcard` for *.example.test and `other` for other.test."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.directory = tempfile.mkdtemp(prefix="quoravin-acm-")
        try:
            cls.wildcard = issue(cls.directory, "*.example.test")
            cls.other = issue(cls.directory, "other.test")
            make = lambda port: Server(
                env={"QUORAVIN_TLS_LISTEN": f"127.0.0.1:{port}",
                     "ACM_STANDIN_DIR": cls.directory}, executable=STANDIN)
            cls.server = start_on_free_port(make)
        except BaseException:
            shutil.rmtree(cls.directory, ignore_errors=True)
            raise
        cls.tls_port = cls.server.announced_port("HTTPS")
        cls.gateway = cls.server.client("apigateway")
        cls.pets = cls.api("pets", ["/pets"])

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.directory, ignore_errors=True)
        super().tearDownClass()

    def in_use(self):
        try:
            with open(os.path.join(self.directory, "in_use.json")) as source:
                return {arn: sorted(users) for arn, users in json.load(source).items() if users}
        except FileNotFoundError:
            return {}

    def https(self, name, path="/v1/pets"):
        ca = os.path.join(self.directory, self.wildcard.rsplit("/", 1)[1] + ".pem")
        return self.answered_by(f"https://{name}:{self.tls_port}{path}", "--resolve",
                                f"{name}:{self.tls_port}:127.0.0.1", "--cacert", ca)

    def create(self, name, certificate=None, policy=None):
        extra = {"securityPolicy": policy} if policy else {}
        return self.gateway.create_domain_name(
            domainName=name, regionalCertificateArn=certificate or self.wildcard,
            endpointConfiguration={"types": ["REGIONAL"]}, **extra)

    def test_the_handshake_presents_the_domains_certificate(self):
        self.create(NAME)
        self.gateway.create_base_path_mapping(domainName=NAME, basePath="v1",
                                              restApiId=self.pets, stage="beta")
        domain_arn = f"arn:aws:apigateway:{REGIONS[0]}::/domainnames/{NAME}"
        self.assertEqual(self.in_use(), {self.wildcard: [domain_arn]})
        self.assertEqual(self.https(NAME), "pets")
        # No domain has the name: no certificate, the handshake fails.
        ca = os.path.join(self.directory, self.wildcard.rsplit("/", 1)[1] + ".pem")
        status, _, _ = curl("--resolve", f"www.example.test:{self.tls_port}:127.0.0.1",
                            "--cacert", ca, f"https://www.example.test:{self.tls_port}/v1/pets")
        self.assertNotEqual(status, 0)

        self.gateway.delete_base_path_mapping(domainName=NAME, basePath="v1")
        self.gateway.delete_domain_name(domainName=NAME)
        self.assertEqual(self.in_use(), {})
        status, _, _ = curl("--resolve", f"{NAME}:{self.tls_port}:127.0.0.1", "--cacert", ca,
                            f"https://{NAME}:{self.tls_port}/v1/pets")
        self.assertNotEqual(status, 0)

    def test_certificate_refusals_record_nothing(self):
        bad = "BadRequestException"
        cases = [
            (lambda: self.create("a.b.example.test"),
             (bad, "Certificate does not cover the domain name", 400)),
            (lambda: self.create("example.test"),
             (bad, "Certificate does not cover the domain name", 400)),
            (lambda: self.create("x.example.test", certificate=self.other),
             (bad, "Certificate does not cover the domain name", 400)),
            (lambda: self.create("old.example.test", policy="TLS_1_0"),
             (bad, "Only TLS_1_2 or newer is supported", 400)),
        ]
        for call, expected in cases:
            self.assertEqual(error_of(call), expected)
        self.assertEqual(self.gateway.get_domain_names()["items"], [])
        self.assertEqual(self.in_use(), {})


if __name__ == "__main__":
    unittest.main()
