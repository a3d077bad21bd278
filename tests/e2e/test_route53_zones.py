"""Route 53 hosted zones and record sets through the AWS CLI, boto3 and signed raw REST-XML
requests: zones with their apex sets, record changes in batches and their listing order and
pages, deletion, changes, listings by name, tags, private zones and their VPCs; refusals of bad
input that change nothing; a CNAME and an alias to a load balancer in front of a program on
127.0.0.1; no record at a bucket's host; and the zones unchanged after a restart."""
import json
import re
import shutil
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from ec2_cli import REFUSAL
from elbv2_calls import DEFAULT_NETWORK, ZONE_ID, default_network, xml_texts
from harness import ServerTestCase, error_of
from iam_cli import CliError, aws_cli
from test_alb_forwarding import AlbCalls

ZONE_ID_TEXT = re.compile(r"^/hostedzone/Z[0-9A-F]{17}$")
NAME_SERVERS = [f"ns-{n}.ns.quoravin.internal" for n in range(1, 5)]
VPC = {"VPCRegion": "us-east-1", "VPCId": "vpc-11111111"}


def change(action, name, kind, values=(), ttl=60, **extra):
    record = {"Name": name, "Type": kind, **extra}
    if values:
        record["TTL"] = ttl
        record["ResourceRecords"] = [{"Value": value} for value in values]
    return {"Action": action, "ResourceRecordSet": record}


def batch(*changes):
    return {"Changes": list(changes)}


class Route53Calls:
    """The AWS CLI, boto3 and signed raw requests against the class's server."""

    def route53(self):
        return self.server.client("route53")

    def aws(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "route53", *arguments)

    def refusal(self, *arguments):
        with self.assertRaises(CliError) as raised:
            self.aws(*arguments)
        found = REFUSAL.search(raised.exception.stderr)
        self.assertIsNotNone(found, raised.exception.stderr)
        return found.group("code"), found.group("message").strip()

    def signed(self, method, path, body=b""):
        """(status, body text) of one request signed for route53, nothing checked client-side."""
        request = botocore.awsrequest.AWSRequest(method=method, url=self.server.endpoint + path,
                                                 data=body)
        botocore.auth.SigV4Auth(
            botocore.credentials.Credentials(self.server.access_key, self.server.secret_key),
            "route53", "us-east-1").add_auth(request)
        prepared = request.prepare()
        status, _, reply = self.server.request(method, path, body=body or None,
                                               headers=dict(prepared.headers))
        return status, reply.decode("utf-8")

    def new_zone(self, name, reference, **extra):
        return self.route53().create_hosted_zone(Name=name, CallerReference=reference, **extra)

    def records(self, zone_id):
        pages = self.route53().get_paginator("list_resource_record_sets").paginate(
            HostedZoneId=zone_id)
        return [record for page in pages for record in page["ResourceRecordSets"]]


class Route53ZonesTest(Route53Calls, ServerTestCase):

    @classmethod
    def setUpClass(cls):
        if not shutil.which("aws"):
            raise unittest.SkipTest("the AWS CLI is not installed")
        super().setUpClass()

    def test_cli_zone_records_and_deletion(self):
        created = self.aws("create-hosted-zone", "--name", "example.test",
                           "--caller-reference", "r1")
        zone = created["HostedZone"]
        self.assertRegex(zone["Id"], ZONE_ID_TEXT)
        self.assertTrue(created["Location"].endswith("/hostedzone/" + zone["Id"][12:]),
                        created["Location"])
        self.assertEqual((zone["Name"], zone["ResourceRecordSetCount"]), ("example.test.", 2))
        self.assertEqual(created["ChangeInfo"]["Status"], "INSYNC")
        self.assertEqual(created["DelegationSet"]["NameServers"], NAME_SERVERS)
        zone_id = zone["Id"]

        sets = [change("CREATE", "www.example.test", "A", ["127.0.0.2"]),
                change("CREATE", "docs.example.test", "CNAME", ["www.example.test"]),
                change("CREATE", "*.apps.example.test", "A", ["127.0.0.3"])]
        done = self.aws("change-resource-record-sets", "--hosted-zone-id", zone_id,
                        "--change-batch", json.dumps(batch(*sets)))
        self.assertEqual(done["ChangeInfo"]["Status"], "INSYNC")
        listed = self.aws("list-resource-record-sets", "--hosted-zone-id", zone_id)
        self.assertEqual([(r["Name"], r["Type"]) for r in listed["ResourceRecordSets"]],
                         [("example.test.", "NS"), ("example.test.", "SOA"),
                          ("\\052.apps.example.test.", "A"), ("docs.example.test.", "CNAME"),
                          ("www.example.test.", "A")])
        self.assertEqual(listed["ResourceRecordSets"][4]["ResourceRecords"],
                         [{"Value": "127.0.0.2"}])
        # The CLI's paginator, one set a page: each once, in the same order.
        paged = self.aws("list-resource-record-sets", "--hosted-zone-id", zone_id,
                         "--page-size", "1")
        self.assertEqual(paged["ResourceRecordSets"], listed["ResourceRecordSets"])
        self.aws("wait", "resource-record-sets-changed", "--id", done["ChangeInfo"]["Id"])

        self.assertEqual(self.refusal("delete-hosted-zone", "--id", zone_id)[0],
                         "HostedZoneNotEmpty")
        deletes = [dict(c, Action="DELETE") for c in sets]
        self.aws("change-resource-record-sets", "--hosted-zone-id", zone_id,
                 "--change-batch", json.dumps(batch(*deletes)))
        deleted = self.aws("delete-hosted-zone", "--id", zone_id)["ChangeInfo"]
        self.assertEqual(self.aws("get-change", "--id", deleted["Id"])["ChangeInfo"]["Status"],
                         "INSYNC")
        self.assertEqual(self.refusal("get-hosted-zone", "--id", zone_id)[0], "NoSuchHostedZone")

    def test_boto3_listings_tags_and_private_zones(self):
        r53 = self.route53()
        ids = [self.new_zone(name, "list-" + name)["HostedZone"]["Id"]
               for name in ("b.list.test", "a.list.test", "c.list.test")]
        page = r53.list_hosted_zones_by_name(DNSName="a.list.test", MaxItems="1")
        self.assertEqual([z["Name"] for z in page["HostedZones"]], ["a.list.test."])
        self.assertTrue(page["IsTruncated"])
        self.assertEqual((page["NextDNSName"], "/hostedzone/" + page["NextHostedZoneId"]),
                         ("b.list.test.", ids[0]))
        paged = [z["Id"] for p in r53.get_paginator("list_hosted_zones").paginate(
            PaginationConfig={"PageSize": 1}) for z in p["HostedZones"]]
        self.assertEqual(sorted(set(ids) & set(paged)), sorted(ids))
        self.assertEqual(len(paged), len(set(paged)))

        bare = ids[0].rsplit("/", 1)[1]
        r53.change_tags_for_resource(ResourceType="hostedzone", ResourceId=bare,
                                     AddTags=[{"Key": "a", "Value": "1"},
                                              {"Key": "b", "Value": "2"}])
        r53.change_tags_for_resource(ResourceType="hostedzone", ResourceId=bare,
                                     AddTags=[{"Key": "a", "Value": "9"}], RemoveTagKeys=["c"])
        tags = r53.list_tags_for_resource(ResourceType="hostedzone", ResourceId=bare)
        self.assertEqual(tags["ResourceTagSet"]["Tags"],
                         [{"Key": "b", "Value": "2"}, {"Key": "a", "Value": "9"}])

        private = self.new_zone("inside.test", "private-1", VPC=VPC,
                                HostedZoneConfig={"PrivateZone": True, "Comment": "c"})
        self.assertEqual(private["VPC"], VPC)
        zone_id = private["HostedZone"]["Id"]
        other = {"VPCRegion": "us-east-1", "VPCId": "vpc-22222222"}
        r53.associate_vpc_with_hosted_zone(HostedZoneId=zone_id, VPC=other)
        self.assertEqual(r53.get_hosted_zone(Id=zone_id)["VPCs"], [VPC, other])
        r53.disassociate_vpc_from_hosted_zone(HostedZoneId=zone_id, VPC=VPC)
        refused = error_of(lambda: r53.disassociate_vpc_from_hosted_zone(
            HostedZoneId=zone_id, VPC=other))
        self.assertEqual(refused[0], "LastVPCAssociation")
        self.assertEqual(r53.get_hosted_zone(Id=zone_id)["VPCs"], [other])

    def test_bad_input_changes_nothing(self):
        zone_id = self.new_zone("refusals.test", "refusals")["HostedZone"]["Id"]
        bare = zone_id.rsplit("/", 1)[1]
        before = self.records(zone_id)
        refused = error_of(lambda: self.route53().change_resource_record_sets(
            HostedZoneId=zone_id,
            ChangeBatch=batch(change("CREATE", "x.refusals.test", "A", ["256.1.1.1"]))))
        self.assertEqual(refused, ("InvalidChangeBatch",
                                   "[ARRDATAIllegalIPv4Address: Value is not a valid IPv4 address "
                                   "encountered with '256.1.1.1']", 400))
        record = ("<Change><Action>CREATE</Action><ResourceRecordSet><Name>y.refusals.test"
                  "</Name><Type>A</Type>{}<TTL>60</TTL><ResourceRecords><ResourceRecord><Value>"
                  "127.0.0.9</Value></ResourceRecord></ResourceRecords></ResourceRecordSet>"
                  "</Change>")
        body = ('<?xml version="1.0"?>{}<ChangeResourceRecordSetsRequest xmlns='
                '"https://route53.amazonaws.com/doc/2013-04-01/"><ChangeBatch><Changes>{}'
                "</Changes></ChangeBatch></ChangeResourceRecordSetsRequest>")
        rrset = f"/2013-04-01/hostedzone/{bare}/rrset"
        cases = [
            ("GET", "/2013-04-01/hostedzone?maxitems=0", "",
             "InvalidInput", "Invalid request: maxitems '0' must be a positive integer"),
            ("GET", "/2013-04-01//hostedzone", "", "InvalidAction",
             "The action GET /2013-04-01//hostedzone is not supported by route53"),
            ("POST", rrset, "", "InvalidInput", "Invalid request: could not parse request body: "),
            ("POST", rrset, body.format('<!DOCTYPE r [<!ENTITY e "x">]>',
                                        record.format("")),
             "InvalidInput", "Invalid request: could not parse request body: "),
            ("POST", rrset, body.format("", record.format("<SetIdentifier/>")),
             "InvalidInput", "Invalid request: SetIdentifier must not be empty"),
            ("POST", rrset, body.format("", record.format(
                "<SetIdentifier>one</SetIdentifier><Region>us-east-1</Region>")),
             "InvalidInput", "Invalid request: unsupported routing policy element Region"),
        ]
        for method, path, sent, code, message in cases:
            with self.subTest(path=path, body=sent[:60]):
                status, reply = self.signed(method, path, sent.encode())
                self.assertEqual(status, 400, reply)
                self.assertEqual(xml_texts(reply, "Code"), [code])
                self.assertTrue(xml_texts(reply, "Message")[0].startswith(message), reply)
        # The well-formed body of the same change is taken: the refusals were of the input.
        status, reply = self.signed("POST", rrset, body.format("", record.format("")).encode())
        self.assertEqual(status, 200, reply)
        after = self.records(zone_id)
        self.assertEqual([r for r in after if r["Name"] != "y.refusals.test."], before)


class Route53BalancerTest(Route53Calls, AlbCalls, ServerTestCase):
    server_env = DEFAULT_NETWORK

    @classmethod
    def setUpClass(cls):
        if not shutil.which("curl"):
            raise unittest.SkipTest("curl is not installed")
        super().setUpClass()

    def test_cname_and_alias_reach_a_balancer_and_zones_survive_a_restart(self):
        port, _ = self.file_server({"health": "ok\n", "hello.txt": "hello through a name\n"})
        dns, _ = self.fronted("named", [("127.0.0.1", port)])

        r53 = self.route53()
        zone_id = self.new_zone("example.test", "balanced")["HostedZone"]["Id"]
        r53.change_resource_record_sets(HostedZoneId=zone_id, ChangeBatch=batch(
            change("CREATE", "app.example.test", "CNAME", [dns])))
        self.assertEqual(self.curl("app.example.test", "/hello.txt"),
                         (200, b"hello through a name\n"))

        alias = {"HostedZoneId": ZONE_ID, "DNSName": dns, "EvaluateTargetHealth": True}
        r53.change_resource_record_sets(HostedZoneId=zone_id, ChangeBatch=batch(
            change("CREATE", "alias.example.test", "A", AliasTarget=alias)))
        missing = dict(alias, DNSName="nobody.elb.localhost")
        refused = error_of(lambda: r53.change_resource_record_sets(
            HostedZoneId=zone_id,
            ChangeBatch=batch(change("CREATE", "lost.example.test", "A", AliasTarget=missing))))
        self.assertEqual(refused[0], "InvalidInput")
        self.assertIn("Alias target has no health adapter", refused[1])

        r53.change_tags_for_resource(ResourceType="hostedzone", ResourceId=zone_id[12:],
                                     AddTags=[{"Key": "k", "Value": "v"}])
        state = self.whole_state()
        self.server.stop()
        self.server.start()
        self.assertEqual(self.whole_state(), state)

    def test_records_take_no_host_another_service_answers(self):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        s3 = self.server.client("s3")
        s3.create_bucket(Bucket="open-r53")
        s3.put_object(Bucket="open-r53", Key="k", Body=b"bucket body")
        s3.put_bucket_policy(Bucket="open-r53", Policy=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
                "Resource": "arn:aws:s3:::open-r53/*"}]}))
        port, _ = self.file_server({"health": "ok\n", "k": "balancer body\n"})
        # The default network as the server has it now (another test restarts it).
        type(self).vpc, type(self).subnets = default_network(self.server.client("ec2"))
        dns, _ = self.fronted("taker", [("127.0.0.1", port)])
        zone_id = self.new_zone("s3.localhost", "takeover")["HostedZone"]["Id"]
        message = ("RRSet with DNS name open-r53.s3.localhost. is not permitted because another "
                   "service of this server answers that host name")
        alias = {"HostedZoneId": ZONE_ID, "DNSName": dns, "EvaluateTargetHealth": False}
        refused = error_of(lambda: self.route53().change_resource_record_sets(
            HostedZoneId=zone_id,
            ChangeBatch=batch(change("CREATE", "open-r53.s3.localhost", "A", AliasTarget=alias))))
        self.assertEqual(refused, ("InvalidChangeBatch", f"[{message}]", 400))
        self.assertEqual(self.refusal(
            "change-resource-record-sets", "--hosted-zone-id", zone_id, "--change-batch",
            json.dumps(batch(change("UPSERT", "Open-R53.s3.localhost.", "CNAME", [dns])))),
            ("InvalidChangeBatch", f"[{message}]"))
        self.assertEqual([r["Name"] for r in self.records(zone_id)],
                         ["s3.localhost.", "s3.localhost."])
        # The public bucket still answers unsigned requests at its host.
        self.assertEqual(self.curl("open-r53.s3.localhost", "/k"), (200, b"bucket body"))

    def whole_state(self):
        r53 = self.route53()
        zones = [z for p in r53.get_paginator("list_hosted_zones").paginate()
                 for z in p["HostedZones"]]
        out = []
        for zone in zones:
            bare = zone["Id"].rsplit("/", 1)[1]
            got = r53.get_hosted_zone(Id=zone["Id"])
            got.pop("ResponseMetadata")
            tags = r53.list_tags_for_resource(ResourceType="hostedzone", ResourceId=bare)
            out.append((got, self.records(zone["Id"]), tags["ResourceTagSet"]))
        return out


if __name__ == "__main__":
    unittest.main()
