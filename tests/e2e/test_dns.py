"""The DNS server asked with dig over UDP: answers from the public hosted zones made through
boto3 (CNAME chains, wildcards that answer only their own name, other types at an existing name,
the question echoed as asked), TC beyond 512 bytes, failover, the refusal of class CH, the names
of load balancers and of API Gateway custom domains with the configured address, a failover
alias to a balancer whose target stops, two public zones of one name answered from the older,
and serving that goes on after 5,000 random datagrams; while the stored zones load after a restart,
a stored name is answered SERVFAIL (try again), never NXDOMAIN."""
import random
import re
import shutil
import socket
import struct
import subprocess
import unittest

from elbv2_calls import DEFAULT_NETWORK, ZONE_ID
from harness import Server, ServerTestCase, in_ci, poll
from test_alb_forwarding import AlbCalls

ANY_CERTIFICATE = "arn:aws:acm:us-east-1:000000000000:certificate/x"
HEADER = re.compile(r"status: (\w+),.*\n;; flags: ([a-z ]+);.*ANSWER: (\d+), AUTHORITY: (\d+)")


def rrset(name, kind, values, ttl=300, **extra):
    record = {"Name": name, "Type": kind, **extra}
    if values:
        record["TTL"] = ttl
        record["ResourceRecords"] = [{"Value": value} for value in values]
    return {"Action": "CREATE", "ResourceRecordSet": record}


class DnsTest(AlbCalls, ServerTestCase):
    server_config = {"dns": {"listen": "127.0.0.1:0", "address": "127.0.0.1"}}
    server_env = dict(DEFAULT_NETWORK)
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        if not shutil.which("dig"):
            raise unittest.SkipTest("dig is not installed (scripts/bootstrap installs it)")
        super().setUpClass()
        cls.dns_port = cls.server.announced_port("DNS")
        cls.r53 = cls.server.client("route53")
        cls.zone = cls.r53.create_hosted_zone(Name="example.test",
                                              CallerReference="dns-test")["HostedZone"]["Id"]
        cls.change(
            rrset("www.example.test", "A", ["127.0.0.2"]),
            rrset("alias.example.test", "CNAME", ["www.example.test"]),
            rrset("*.apps.example.test", "A", ["127.0.0.9"]),
            rrset("mail.example.test", "MX", ["10 mx.example.test."]),
            rrset("mail.example.test", "TXT", ['"one"', '"two"']),
            rrset("many.example.test", "A", [f"127.0.1.{n}" for n in range(1, 41)]),
            rrset("pair.example.test", "A", ["127.0.0.5"], SetIdentifier="one", Failover="PRIMARY"),
            rrset("pair.example.test", "A", ["127.0.0.6"], SetIdentifier="two",
                  Failover="SECONDARY"),
            rrset("lost.example.test", "A", [], AliasTarget={
                "HostedZoneId": ZONE_ID, "DNSName": "nobody.elb.localhost",
                "EvaluateTargetHealth": False}))

    @classmethod
    def change(cls, *changes, zone=None):
        cls.r53.change_resource_record_sets(HostedZoneId=zone or cls.zone,
                                            ChangeBatch={"Changes": list(changes)})

    def dig(self, *arguments):
        """(status, flags, answer count, authority count, answer lines) of one dig query."""
        done = subprocess.run(
            ["dig", "@127.0.0.1", "-p", str(self.dns_port), "+norecurse", "+time=5",
             "+tries=1", *arguments], capture_output=True, text=True, timeout=30)
        status, flags, answers, authority = HEADER.search(done.stdout).groups()
        short = subprocess.run(
            ["dig", "@127.0.0.1", "-p", str(self.dns_port), "+norecurse", "+time=5", "+tries=1",
             "+noall", "+answer", *arguments], capture_output=True, text=True, timeout=30)
        lines = [" ".join(line.split()) for line in short.stdout.splitlines() if line.strip()]
        return status, flags.split(), int(answers), int(authority), lines

    def test_answers_from_the_zone(self):
        cases = [
            (["alias.example.test", "A"], "NOERROR",
             ["alias.example.test. 300 IN CNAME www.example.test.",
              "www.example.test. 300 IN A 127.0.0.2"]),
            (["alias.example.test", "CNAME"], "NOERROR",
             ["alias.example.test. 300 IN CNAME www.example.test."]),
            (["mail.example.test", "MX"], "NOERROR", []),
            (["mail.example.test", "TXT"], "NOERROR", []),
            (["x.apps.example.test", "A"], "NXDOMAIN", []),
            (["nope.example.test", "A"], "NXDOMAIN", []),
            (["pair.example.test", "A"], "NOERROR", ["pair.example.test. 300 IN A 127.0.0.5"]),
            (["lost.example.test", "A"], "NOERROR", []),
        ]
        for question, status, answers in cases:
            with self.subTest(question=question):
                got = self.dig(*question)
                self.assertEqual((got[0], got[3], got[4]), (status, 0, answers))
                self.assertIn("qr", got[1])
                self.assertIn("aa", got[1])
                self.assertNotIn("ra", got[1])

    def test_two_public_zones_of_one_name_answer_from_the_oldest(self):
        zones = []
        for number, address in enumerate(["127.0.0.21", "127.0.0.22"]):
            zone = self.r53.create_hosted_zone(
                Name="twice.test", CallerReference=f"twice-{number}")["HostedZone"]["Id"]
            self.change(rrset("www.twice.test", "A", [address]), zone=zone)
            zones.append(zone)
        self.change(rrset("only-older.twice.test", "A", ["127.0.0.23"]), zone=zones[0])
        got = self.dig("www.twice.test", "A")
        self.assertEqual((got[0], got[4]), ("NOERROR", ["www.twice.test. 300 IN A 127.0.0.21"]))
        self.assertEqual(self.dig("only-older.twice.test", "A")[4],
                         ["only-older.twice.test. 300 IN A 127.0.0.23"])
        self.assertEqual(self.dig("nope.twice.test", "A")[0], "NXDOMAIN")
        # Once the older zone is gone the other answers.
        self.r53.change_resource_record_sets(HostedZoneId=zones[0], ChangeBatch={"Changes": [
            dict(rrset(name, "A", [address]), Action="DELETE")
            for name, address in [("www.twice.test", "127.0.0.21"),
                                  ("only-older.twice.test", "127.0.0.23")]]})
        self.r53.delete_hosted_zone(Id=zones[0])
        self.assertEqual(self.dig("www.twice.test", "A")[4],
                         ["www.twice.test. 300 IN A 127.0.0.22"])
        self.assertEqual(self.dig("only-older.twice.test", "A")[0], "NXDOMAIN")

    def test_the_question_is_echoed_as_asked_and_owners_are_lower_case(self):
        done = subprocess.run(
            ["dig", "@127.0.0.1", "-p", str(self.dns_port), "+norecurse", "+time=5", "+tries=1",
             "+noedns", "WwW.Example.TEST", "A"], capture_output=True, text=True, timeout=30)
        self.assertIn(";WwW.Example.TEST.\t\tIN\tA", done.stdout)
        self.assertRegex(done.stdout, r"\nwww\.example\.test\.\s+300\s+IN\s+A\s+127\.0\.0\.2\n")

    def test_answers_beyond_512_bytes_are_truncated(self):
        status, flags, answers, _, _ = self.dig("+ignore", "many.example.test", "A")
        self.assertEqual((status, answers), ("NOERROR", 0))
        self.assertIn("tc", flags)

    def test_class_ch_is_not_implemented(self):
        self.assertEqual(self.dig("-c", "CH", "version.bind", "TXT")[0], "NOTIMP")

    def test_api_gateway_regional_names_get_the_configured_address(self):
        gateway = self.server.client("apigateway")
        made = gateway.create_domain_name(domainName="api.dns.test",
                                          regionalCertificateArn=ANY_CERTIFICATE,
                                          endpointConfiguration={"types": ["REGIONAL"]})
        self.addCleanup(gateway.delete_domain_name, domainName="api.dns.test")
        target = made["regionalDomainName"]
        self.assertEqual(self.dig(target, "A")[4], [f"{target}. 60 IN A 127.0.0.1"])
        self.assertEqual(self.dig(target, "AAAA")[:3:2], ("NOERROR", 0))
        self.assertEqual(self.dig("d-0000000000.execute-api.us-east-1.quoravin.internal",
                                  "A")[0], "NXDOMAIN")

    def test_balancer_names_and_a_failover_alias_to_a_balancer(self):
        port, program = self.file_server({"health": "ok\n"})
        dns, _ = self.fronted("named", [("127.0.0.1", port)])
        self.assertEqual(self.dig(dns, "A")[4], [f"{dns.lower()}. 60 IN A 127.0.0.1"])
        self.assertEqual(self.dig(dns.upper(), "A")[4], [f"{dns.lower()}. 60 IN A 127.0.0.1"])

        self.change(
            rrset("front.example.test", "A", [], SetIdentifier="lb", Failover="PRIMARY",
                  AliasTarget={"HostedZoneId": ZONE_ID, "DNSName": dns,
                               "EvaluateTargetHealth": True}),
            rrset("front.example.test", "A", ["127.0.0.3"], SetIdentifier="spare",
                  Failover="SECONDARY"))
        self.assertEqual(self.dig("front.example.test", "A")[4],
                         ["front.example.test. 60 IN A 127.0.0.1"])
        program.kill()
        program.wait(10)
        poll(lambda: self.dig("front.example.test", "A")[4]
             == ["front.example.test. 300 IN A 127.0.0.3"], deadline=60, interval=0.5)

    def test_random_datagrams_leave_serving_intact(self):
        rng = random.Random(168)
        query = struct.pack(">HHHHHH", 0x4242, 0x0100, 1, 0, 0, 0)
        query += b"\x03www\x07example\x04test\x00" + struct.pack(">HH", 1, 1)
        address = ("127.0.0.1", self.dns_port)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as noise, \
                socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
            client.settimeout(10)
            # In rounds of 100, each followed by the query, so that no socket buffer overflows
            # (the noise's replies are never read): each round's query is answered after it.
            for _ in range(50):
                for _ in range(100):
                    noise.sendto(rng.randbytes(rng.randrange(601)), address)
                client.sendto(query, address)
                reply = client.recvfrom(4096)[0]
                self.assertEqual(reply[:2], b"\x42\x42")
                self.assertEqual(reply[12:len(query)], query[12:])
                self.assertEqual(reply[3] & 0x0F, 0)
                self.assertEqual(struct.unpack(">H", reply[6:8])[0], 1)
                self.assertEqual(reply[-4:], bytes([127, 0, 0, 2]))
        self.assertIsNone(self.server.process.poll())


class DnsDuringLoadTest(unittest.TestCase):
    """A restart whose loads are held back (a test setting): the DNS listener answers before the
    stored zones are loaded, and a query for a stored record gets SERVFAIL or its answer, never
    NXDOMAIN; once loaded, its answer."""

    def test_a_stored_name_is_never_nxdomain_while_the_zones_load(self):
        if not shutil.which("dig"):
            (self.fail if in_ci() else self.skipTest)(
                "dig is not installed (scripts/bootstrap installs it)")
        server = Server(config={"dns": {"listen": "127.0.0.1:0", "address": "127.0.0.1"}})
        self.addCleanup(server.close)
        server.start()
        r53 = server.client("route53")
        zone = r53.create_hosted_zone(Name="kept.test", CallerReference="kept")["HostedZone"]["Id"]
        r53.change_resource_record_sets(HostedZoneId=zone, ChangeBatch={
            "Changes": [rrset("www.kept.test", "A", ["127.0.0.3"])]})
        server.stop()
        # Long enough that the queries below surely run before the load begins.
        server.env["QUORAVIN_LOAD_PAUSE_MS"] = "8000"
        server.start()
        port = server.announced_port("DNS")

        def ask():
            done = subprocess.run(
                ["dig", "@127.0.0.1", "-p", str(port), "+norecurse", "+time=5", "+tries=1",
                 "www.kept.test", "A"], capture_output=True, text=True, timeout=30)
            status = HEADER.search(done.stdout).group(1)
            return status, "127.0.0.3" in done.stdout.split("ANSWER SECTION:")[-1]

        first = ask()
        self.assertIn(first, [("SERVFAIL", False), ("NOERROR", True)])
        seen = [first]

        def answered():
            seen.append(ask())
            return seen[-1] == ("NOERROR", True)

        poll(answered, deadline=60, interval=0.2)
        self.assertNotIn("NXDOMAIN", [status for status, _ in seen])


if __name__ == "__main__":
    unittest.main()
