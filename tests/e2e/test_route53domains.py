"""Route 53 Domains through the AWS CLI, boto3 and signed raw JSON requests: a domain registered
with contact files gets a public hosted zone whose name servers it takes, and a record added to
that zone is answered by dig; deleting and registering again takes the same zone; the listing
of operations pages one at a time; bad input is refused with its error; under the "all"
enforcement a user allowed only CheckDomainAvailability is refused RegisterDomain."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import ServerTestCase, class_server, close_class_server, error_of, plant, session
from iam_cli import aws_cli
from test_authorization import iam_settings

CONTACT = {"FirstName": "Ada", "LastName": "Lovelace", "ContactType": "PERSON",
           "AddressLine1": "1 Loop Road", "City": "Testville", "CountryCode": "GB",
           "ZipCode": "T1 1TT", "PhoneNumber": "+44.1234567890", "Email": "ada@example.org"}
TARGET = "Route53Domains_v20140515."
# Route 53 Domains answers in us-east-1 only.
REGION = "us-east-1"


def signed_raw(server, target, body):
    """(status, parsed reply) of one request signed for route53domains, unchecked client-side."""
    headers = {"Content-Type": "application/x-amz-json-1.1"}
    if target is not None:
        headers["X-Amz-Target"] = target
    request = botocore.awsrequest.AWSRequest(method="POST", url=server.endpoint + "/", data=body,
                                             headers=headers)
    botocore.auth.SigV4Auth(botocore.credentials.Credentials(server.access_key, server.secret_key),
                            "route53domains", REGION).add_auth(request)
    status, _, reply = server.request("POST", "/", body=body.encode() or None,
                                      headers=dict(request.prepare().headers))
    return status, json.loads(reply) if reply else None


class Route53DomainsTest(ServerTestCase):
    server_config = {"dns": {"listen": "127.0.0.1:0", "address": "127.0.0.1"}}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.files = tempfile.mkdtemp(prefix="quoravin-domains-")
        cls.contact_file = os.path.join(cls.files, "contact.json")
        with open(cls.contact_file, "w") as out:
            json.dump(CONTACT, out)
        cls.domains = cls.server.client("route53domains", region=REGION)
        cls.r53 = cls.server.client("route53")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.files, ignore_errors=True)
        super().tearDownClass()

    def aws(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "route53domains", "--region", REGION, *arguments)

    def register(self, name):
        contact = "file://" + self.contact_file
        return self.aws("register-domain", "--domain-name", name, "--duration-in-years", "1",
                        "--admin-contact", contact, "--registrant-contact", contact,
                        "--tech-contact", contact)["OperationId"]

    def zones_named(self, name):
        listed = self.r53.list_hosted_zones_by_name(DNSName=name)["HostedZones"]
        return [zone for zone in listed if zone["Name"] == name + "."]

    def dig_a(self, name):
        """The A values dig gets for `name` from the server's DNS listener."""
        done = subprocess.run(
            ["dig", "@127.0.0.1", "-p", str(self.server.announced_port("DNS")), "+norecurse",
             "+time=5", "+tries=1", "+short", name, "A"], capture_output=True, text=True,
            timeout=30)
        return done.stdout.split()

    def test_a_registered_domain_is_answered_from_its_one_zone(self):
        self.assertEqual(self.aws("check-domain-availability", "--domain-name",
                                  "example.org")["Availability"], "AVAILABLE")
        operation = self.register("example.org")
        detail = self.aws("get-operation-detail", "--operation-id", operation)
        self.assertEqual((detail["Status"], detail["Type"], detail["DomainName"]),
                         ("SUCCESSFUL", "REGISTER_DOMAIN", "example.org"))
        [zone] = self.zones_named("example.org")
        self.assertEqual(zone["Config"]["Comment"], "HostedZone created by Route53 Registrar")
        self.assertFalse(zone["Config"]["PrivateZone"])
        servers = self.r53.get_hosted_zone(Id=zone["Id"])["DelegationSet"]["NameServers"]
        domain = self.aws("get-domain-detail", "--domain-name", "example.org")
        self.assertEqual([server["Name"] for server in domain["Nameservers"]], servers)
        self.assertEqual(domain["AdminContact"], CONTACT)
        self.r53.change_resource_record_sets(HostedZoneId=zone["Id"], ChangeBatch={"Changes": [
            {"Action": "CREATE", "ResourceRecordSet": {
                "Name": "www.example.org", "Type": "A", "TTL": 60,
                "ResourceRecords": [{"Value": "127.0.0.7"}]}}]})
        if shutil.which("dig"):
            self.assertEqual(self.dig_a("www.example.org"), ["127.0.0.7"])

        self.domains.delete_domain(DomainName="example.org")
        self.assertEqual(self.domains.check_domain_availability(
            DomainName="example.org")["Availability"], "AVAILABLE")
        self.register("example.org")
        [again] = self.zones_named("example.org")
        self.assertEqual(again["Id"], zone["Id"])
        self.assertEqual([server["Name"] for server in self.domains.get_domain_detail(
            DomainName="example.org")["Nameservers"]], servers)
        if shutil.which("dig"):
            self.assertEqual(self.dig_a("www.example.org"), ["127.0.0.7"])

    def test_operations_page_one_at_a_time(self):
        for name in ("page-a.net", "page-b.net", "page-c.net"):
            self.domains.register_domain(DomainName=name, DurationInYears=2, AdminContact=CONTACT,
                                         RegistrantContact=CONTACT, TechContact=CONTACT)
        self.domains.enable_domain_auto_renew(DomainName="page-b.net")
        everything = self.domains.list_operations(MaxItems=100)["Operations"]
        pages = list(self.domains.get_paginator("list_operations").paginate(
            PaginationConfig={"PageSize": 1}))
        self.assertTrue(all(len(page["Operations"]) == 1 for page in pages))
        self.assertEqual([page["Operations"][0]["OperationId"] for page in pages],
                         [operation["OperationId"] for operation in everything])
        by_cli = self.aws("list-operations", "--page-size", "1")["Operations"]
        self.assertEqual(len(by_cli), len(everything))
        listed = self.domains.list_domains(Marker="page-b.net", MaxItems=1)
        self.assertEqual([domain["DomainName"] for domain in listed["Domains"]], ["page-b.net"])
        self.assertTrue(listed["Domains"][0]["AutoRenew"])
        self.assertEqual(listed["NextPageMarker"], "page-c.net")

    def test_bad_input_is_refused(self):
        contacts = {"AdminContact": CONTACT, "RegistrantContact": CONTACT, "TechContact": CONTACT}
        self.assertEqual(error_of(lambda: self.domains.check_domain_availability(
            DomainName="example.invalid"))[:2],
            ("UnsupportedTLD", "TLD .invalid is not supported."))
        self.assertEqual(error_of(lambda: self.domains.register_domain(
            DomainName="eleven.com", DurationInYears=11, **contacts))[:2],
            ("InvalidInput", "DurationInYears 11 must be between 1 and 10"))
        cases = [
            (TARGET + "ListDomains", "", "InvalidInput",
             "Invalid request: EOF while parsing a value at line 1 column 0"),
            (TARGET + "CheckDomainAvailability", '{"DomainName":"a.com","DomainName":"b.com"}',
             "InvalidInput", "Invalid request: duplicate field `DomainName` at line 1 column 43"),
            (TARGET + "ListOperations", '{"MaxItems":0}', "InvalidInput",
             "MaxItems 0 must be between 1 and 100"),
            (TARGET + "ListOperations", '{"Marker":"no-such-operation"}', "InvalidInput",
             "Invalid Marker"),
            (None, "{}", "InvalidAction", "The action  is not supported by route53domains"),
        ]
        for target, body, code, message in cases:
            with self.subTest(target=target, body=body):
                status, reply = signed_raw(self.server, target, body)
                self.assertEqual((status, reply["__type"], reply["message"]),
                                 (400, code, message))
        self.assertEqual(self.zones_named("eleven.com"), [])


ALLOW_CHECK = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": "route53domains:CheckDomainAvailability", "Resource": "*"}]})


class Route53DomainsEnforcedTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-domains-authz-", iam=iam_settings("all")) as data_dir:
            cls.server.start().stop()  # makes the data directory and its master key
            cls.alice = plant("user", data_dir, "alice")
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def test_only_the_allowed_operation_is_served(self):
        self.server.client("iam").put_user_policy(UserName="alice", PolicyName="check",
                                                  PolicyDocument=ALLOW_CHECK)
        alice = session().client(
            "route53domains", region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=self.alice["key"], aws_secret_access_key=self.alice["secret"])
        self.assertEqual(alice.check_domain_availability(
            DomainName="allowed.com")["Availability"], "AVAILABLE")
        self.assertEqual(error_of(lambda: alice.register_domain(
            DomainName="allowed.com", DurationInYears=1, AdminContact=CONTACT,
            RegistrantContact=CONTACT, TechContact=CONTACT))[:2],
            ("AccessDeniedException", "Caller is not authorized to perform this operation"))


if __name__ == "__main__":
    unittest.main()
