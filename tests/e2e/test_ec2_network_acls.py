"""EC2 network ACLs driven by the AWS CLI and boto3: a new ACL and its catch-all entries, entries
created, replaced and deleted in the entry order, subnet associations moved between ACLs and
what holds an ACL back from deletion, boto3's paginator, and refusals that leave the ACLs as
they were. One server for the module, started without a default network."""

import re
import unittest

from ec2_cli import Ec2Cli, local_name, parse_xml
from harness import ACCOUNT_ID, REGIONS, ServerTestCase

ACL_ID = re.compile(r"^acl-[0-9a-f]{17}$")
ASSOCIATION_ID = re.compile(r"^aclassoc-[0-9a-f]{17}$")
# The region where only the paginator test makes ACLs, so that it knows every ACL there.
PAGING_REGION = REGIONS[2]
RANGE = "Invalid value '32767' for ruleNumber. Must be between 1 and 32766."


class Ec2NetworkAclsTest(Ec2Cli, ServerTestCase):
    server_env = {"NO_DEFAULTS": "true"}

    # -- helpers ---------------------------------------------------------------------------

    def make_vpc(self, cidr="10.0.0.0/16"):
        """A new VPC and a subnet in it."""
        v = self.ec2("create-vpc", "--cidr-block", cidr)["Vpc"]["VpcId"]
        s = self.ec2("create-subnet", "--vpc-id", v, "--cidr-block",
                     cidr.replace(".0.0/16", ".1.0/24"))["Subnet"]["SubnetId"]
        return v, s

    def make_acl(self, vpc):
        return self.ec2("create-network-acl", "--vpc-id", vpc)["NetworkAcl"]["NetworkAclId"]

    def acl(self, acl):
        found = self.ec2("describe-network-acls", "--network-acl-ids", acl)["NetworkAcls"]
        self.assertEqual(len(found), 1, found)
        return found[0]

    def default_acl(self, vpc):
        found = self.ec2("describe-network-acls", "--filters", f"Name=vpc-id,Values={vpc}",
                         "Name=default,Values=true")["NetworkAcls"]
        self.assertEqual(len(found), 1, found)
        return found[0]

    def order(self, acl):
        """The entries of `acl` as (egress, rule number, protocol), in the listed order."""
        return [(e["Egress"], e["RuleNumber"], e["Protocol"]) for e in self.acl(acl)["Entries"]]

    def entry(self, acl, *arguments):
        self.assertIsNone(self.ec2("create-network-acl-entry", "--network-acl-id", acl,
                                   *arguments))

    def raw_refusal(self, params):
        """(code, message) of a raw query request the server must refuse with status 400."""
        status, _, body = self.signed_query(params)
        self.assertEqual(status, 400, body)
        error = next(e for e in parse_xml(body).iter() if local_name(e) == "Error")
        fields = {local_name(child): child.text for child in error}
        return fields["Code"], fields["Message"]

    # -- tests -----------------------------------------------------------------------------

    def test_a_new_acl_and_its_entries_in_the_entry_order(self):
        v, _ = self.make_vpc()
        made = self.ec2("create-network-acl", "--vpc-id", v, "--tag-specifications",
                        "ResourceType=network-acl,Tags=[{Key=Name,Value=web}]")["NetworkAcl"]
        n = made["NetworkAclId"]
        self.assertRegex(n, ACL_ID)
        self.assertEqual((made["VpcId"], made["IsDefault"], made["Associations"], made["OwnerId"],
                          made["Tags"]),
                         (v, False, [], ACCOUNT_ID, [{"Key": "Name", "Value": "web"}]))
        closing = {"CidrBlock": "0.0.0.0/0", "Protocol": "-1", "RuleAction": "deny",
                   "RuleNumber": 32767}
        self.assertEqual(made["Entries"], [dict(closing, Egress=False),
                                           dict(closing, Egress=True)])
        self.assertEqual(self.acl(n)["Entries"], made["Entries"])

        self.entry(n, "--ingress", "--rule-number", "100", "--protocol", "tcp", "--port-range",
                   "From=80,To=80", "--cidr-block", "0.0.0.0/0", "--rule-action", "allow")
        listed = self.ec2("describe-network-acls", "--network-acl-ids", n, "--query",
                          "NetworkAcls[0].Entries[].[Egress,RuleNumber,Protocol]", text=True)
        self.assertEqual([line.split() for line in listed.splitlines()],
                         [["True", "32767", "-1"], ["False", "100", "6"],
                          ["False", "32767", "-1"]])
        web = self.acl(n)["Entries"][1]
        self.assertEqual((web["PortRange"], web["RuleAction"]), ({"From": 80, "To": 80}, "allow"))

        # Egress 100 sits beside ingress 100; a replace keeps the entry's place.
        self.entry(n, "--egress", "--rule-number", "100", "--protocol", "-1", "--cidr-block",
                   "10.0.0.0/8", "--rule-action", "deny")
        self.assertIsNone(self.ec2("replace-network-acl-entry", "--network-acl-id", n,
                                   "--ingress", "--rule-number", "100", "--protocol", "udp",
                                   "--port-range", "From=53,To=53", "--cidr-block",
                                   "192.168.0.0/16", "--rule-action", "deny"))
        self.assertEqual(self.order(n), [(True, 100, "-1"), (True, 32767, "-1"),
                                         (False, 100, "17"), (False, 32767, "-1")])
        replaced = self.acl(n)["Entries"][2]
        self.assertEqual((replaced["CidrBlock"], replaced["RuleAction"], replaced["PortRange"]),
                         ("192.168.0.0/16", "deny", {"From": 53, "To": 53}))

        # A protocol number stays as sent; an ICMP entry keeps no ports.
        client = self.ec2_client()
        client.create_network_acl_entry(NetworkAclId=n, RuleNumber=7, Protocol="+6",
                                        RuleAction="allow", Egress=False, CidrBlock="10.0.0.0/8")
        client.create_network_acl_entry(NetworkAclId=n, RuleNumber=8, Protocol="icmp",
                                        RuleAction="ALLOW", Egress=False, CidrBlock="10.0.0.0/8",
                                        PortRange={"From": 1, "To": 2})
        entries = self.acl(n)["Entries"]
        self.assertEqual([(e["RuleNumber"], e["Protocol"], "PortRange" in e)
                          for e in entries if not e["Egress"]],
                         [(7, "+6", False), (8, "1", False), (100, "17", True),
                          (32767, "-1", False)])

        self.assertIsNone(self.ec2("delete-network-acl-entry", "--network-acl-id", n,
                                   "--egress", "--rule-number", "100"))
        self.assertEqual(self.order(n), [(True, 32767, "-1"), (False, 7, "+6"), (False, 8, "1"),
                                         (False, 100, "17"), (False, 32767, "-1")])

        # A VPC's default ACL allows everything before its catch-alls.
        self.assertEqual(self.order(self.default_acl(v)["NetworkAclId"]),
                         [(True, 100, "-1"), (True, 32767, "-1"), (False, 100, "-1"),
                          (False, 32767, "-1")])

    def test_subnets_move_between_acls_and_hold_them_back_from_deletion(self):
        v, s = self.make_vpc("10.1.0.0/16")
        default = self.default_acl(v)
        d = default["NetworkAclId"]
        self.assertIs(default["IsDefault"], True)
        [association] = default["Associations"]
        self.assertEqual((association["SubnetId"], association["NetworkAclId"]), (s, d))
        old = association["NetworkAclAssociationId"]
        self.assertRegex(old, ASSOCIATION_ID)

        n = self.make_acl(v)
        moved = self.ec2("replace-network-acl-association", "--association-id", old,
                         "--network-acl-id", n)["NewAssociationId"]
        self.assertRegex(moved, ASSOCIATION_ID)
        self.assertNotEqual(moved, old)
        self.assertEqual(self.acl(n)["Associations"],
                         [{"NetworkAclAssociationId": moved, "NetworkAclId": n, "SubnetId": s}])
        self.assertEqual(self.acl(d)["Associations"], [])
        self.assertEqual([acl["NetworkAclId"] for acl in self.ec2(
            "describe-network-acls", "--filters",
            f"Name=association.subnet-id,Values={s}")["NetworkAcls"]], [n])

        refused = self.ec2_refusal("delete-network-acl", "--network-acl-id", n)
        self.assertEqual((refused.code, refused.message),
                         ("DependencyViolation",
                          f"The networkAcl '{n}' has dependencies and cannot be deleted."))
        refused = self.ec2_refusal("replace-network-acl-association", "--association-id", old,
                                   "--network-acl-id", d)
        self.assertEqual(refused.code, "InvalidAssociationID.NotFound", refused.stderr)

        back = self.ec2("replace-network-acl-association", "--association-id", moved,
                        "--network-acl-id", d)["NewAssociationId"]
        self.assertEqual([a["NetworkAclAssociationId"] for a in self.acl(d)["Associations"]],
                         [back])
        self.assertIsNone(self.ec2("delete-network-acl", "--network-acl-id", n))
        refused = self.ec2_refusal("describe-network-acls", "--network-acl-ids", n)
        self.assertEqual((refused.code, refused.message),
                         ("InvalidNetworkAclID.NotFound",
                          f"The network ACL ID '{n}' does not exist"))

    def test_the_paginator_yields_every_acl_once(self):
        paging = self.ec2_client(region=PAGING_REGION)
        vpcs = [paging.create_vpc(CidrBlock=f"10.{n}.0.0/16")["Vpc"]["VpcId"] for n in range(2)]
        made = {paging.create_network_acl(VpcId=vpcs[n % 2])["NetworkAcl"]["NetworkAclId"]
                for n in range(5)}
        made |= {acl["NetworkAclId"] for acl in paging.describe_network_acls(
            Filters=[{"Name": "default", "Values": ["true"]}])["NetworkAcls"]}
        self.assertEqual(len(made), 7)
        pages = []
        for page in paging.get_paginator("describe_network_acls").paginate(
                PaginationConfig={"PageSize": 5}):
            pages.append([acl["NetworkAclId"] for acl in page["NetworkAcls"]])
            self.assertLess(len(pages), 5, "the pages do not end")
        self.assertEqual([len(page) for page in pages], [5, 2], pages)
        self.assertEqual(set(pages[0] + pages[1]), made)

    def test_refusals_leave_the_acls_as_they_were(self):
        v, s = self.make_vpc("10.2.0.0/16")
        other_vpc, _ = self.make_vpc("10.3.0.0/16")
        d = self.default_acl(v)["NetworkAclId"]
        association = self.acl(d)["Associations"][0]["NetworkAclAssociationId"]
        n = self.make_acl(v)
        other = self.make_acl(other_vpc)
        self.entry(n, "--ingress", "--rule-number", "100", "--protocol", "tcp", "--port-range",
                   "From=80,To=80", "--cidr-block", "0.0.0.0/0", "--rule-action", "allow")
        before = self.ec2("describe-network-acls")

        def entry_args(*changed, rule="200", direction="--ingress"):
            return ["create-network-acl-entry", "--network-acl-id", n, direction,
                    "--rule-number", rule, "--protocol", "-1", "--cidr-block", "0.0.0.0/0",
                    "--rule-action", "allow", *changed]

        # (arguments, code, exact message)
        cases = [
            (entry_args(rule="32767"), "InvalidParameterValue", RANGE),
            (["delete-network-acl-entry", "--network-acl-id", n, "--ingress", "--rule-number",
              "32767"], "InvalidParameterValue", RANGE),
            (["delete-network-acl-entry", "--network-acl-id", d, "--egress", "--rule-number",
              "32767"], "InvalidParameterValue", RANGE),
            (["delete-network-acl-entry", "--network-acl-id", n, "--ingress", "--rule-number",
              "0"], "InvalidNetworkAclEntry.NotFound",
             "The network acl entry identified by 0 does not exist."),
            (entry_args("--rule-action", "PERMIT"), "InvalidParameterValue",
             "Invalid value 'permit' for ruleAction."),
            (entry_args("--protocol", "tcpx"), "InvalidParameterValue",
             "Invalid value 'tcpx' for protocol."),
            (entry_args("--protocol", "6"), "MissingParameter",
             "The request must contain the parameter portRange"),
            (entry_args("--cidr-block", "10.0.0.1/8"), "InvalidParameterValue",
             "Value (10.0.0.1/8) for parameter cidrBlock is invalid. This is not a valid CIDR "
             "block."),
            (entry_args(rule="100"), "NetworkAclEntryAlreadyExists",
             "The network acl entry identified by 100 already exists."),
            (["replace-network-acl-entry", *entry_args()[1:]], "InvalidNetworkAclEntry.NotFound",
             "The network acl entry identified by 200 does not exist."),
            (["delete-network-acl", "--network-acl-id", d], "InvalidParameterValue",
             f"cannot delete default network ACL {d}"),
            (["replace-network-acl-association", "--association-id", association,
              "--network-acl-id", other], "InvalidParameterValue",
             f"Network ACL {other} belongs to a different VPC"),
            (["delete-network-acl-entry", "--network-acl-id", "acl-0123", "--ingress",
              "--rule-number", "100"], "InvalidNetworkAclID.NotFound",
             "The network ACL ID 'acl-0123' does not exist"),
        ]
        for arguments, code, message in cases:
            with self.subTest(arguments=arguments):
                refused = self.ec2_refusal(*arguments)
                self.assertEqual((refused.code, refused.message), (code, message),
                                 refused.stderr)
                self.assertEqual(self.ec2("describe-network-acls"), before)

        entry = {"Action": "CreateNetworkAclEntry", "Version": "2016-11-15", "NetworkAclId": n,
                 "RuleNumber": "200", "Protocol": "6", "RuleAction": "allow", "Egress": "false",
                 "CidrBlock": "0.0.0.0/0", "PortRange.From": "80", "PortRange.To": "80"}
        raw = [
            (dict(entry, Egress="TRUE"), "Invalid value for parameter Egress: TRUE"),
            ({**entry, "PortRange.From": "abc"}, "Invalid value for parameter PortRange.From: abc"),
            ({"Action": "DeleteNetworkAclEntry", "Version": "2016-11-15", "NetworkAclId": n,
              "RuleNumber": "100", "Egress": "True"}, "Invalid value for parameter Egress: True"),
        ]
        for params, message in raw:
            with self.subTest(params=params):
                self.assertEqual(self.raw_refusal(params), ("InvalidParameterValue", message))
                self.assertEqual(self.ec2("describe-network-acls"), before)
        # The subnet kept its association.
        self.assertEqual(self.acl(d)["Associations"][0]["SubnetId"], s)


if __name__ == "__main__":
    unittest.main()
