"""EC2 security groups driven by the AWS CLI and boto3: creation with the allow-all egress rule,
the default group of a VPC, rules authorized and revoked in both directions and in both request
forms, describe-security-groups grouping rules into permissions, the rule listing, deletion and
what holds a group back, the two paginators, and refusals that leave the group as it was. One
server for the module, started without a default network."""

import json
import re
import unittest

from ec2_cli import Ec2Cli
from harness import ACCOUNT_ID, REGIONS, ServerTestCase, error_of

GROUP_ID = re.compile(r"^sg-[0-9a-f]{17}$")
RULE_ID = re.compile(r"^sgr-[0-9a-f]{17}$")
# The region where only the paginator test makes groups, so that it knows every group there.
PAGING_REGION = REGIONS[2]
SSH_TEXT = "peer: 10.0.0.0/8, TCP, from port: 22, to port: 22, ALLOW"


class Ec2SecurityGroupsTest(Ec2Cli, ServerTestCase):
    server_env = {"NO_DEFAULTS": "true"}

    # -- helpers ---------------------------------------------------------------------------

    def make_vpc(self, cidr="10.0.0.0/16"):
        v = self.ec2("create-vpc", "--cidr-block", cidr)["Vpc"]["VpcId"]
        self.ec2("create-subnet", "--vpc-id", v, "--cidr-block", cidr.replace(".0.0/16", ".1.0/24"))
        return v

    def make_group(self, name, vpc):
        return self.ec2("create-security-group", "--group-name", name, "--description", "d",
                        "--vpc-id", vpc)["GroupId"]

    def rules_of(self, group):
        """The group's rules as the rule listing shows them, in its order."""
        return self.ec2("describe-security-group-rules", "--filters",
                        f"Name=group-id,Values={group}")["SecurityGroupRules"]

    def group(self, group):
        found = self.ec2("describe-security-groups", "--group-ids", group)["SecurityGroups"]
        self.assertEqual(len(found), 1, found)
        return found[0]

    # -- tests -----------------------------------------------------------------------------

    def test_a_new_group_allows_all_egress_and_the_default_group_its_own_members(self):
        v = self.make_vpc()
        g = self.make_group("web", v)
        self.assertRegex(g, GROUP_ID)
        listed = self.ec2("describe-security-group-rules", "--filters",
                          f"Name=group-id,Values={g}", "--query",
                          "SecurityGroupRules[].[IsEgress,IpProtocol,CidrIpv4,FromPort]",
                          text=True)
        self.assertEqual(listed.split(), ["True", "-1", "0.0.0.0/0", "-1"])
        [rule] = self.rules_of(g)
        self.assertRegex(rule["SecurityGroupRuleId"], RULE_ID)
        self.assertEqual((rule["GroupId"], rule["GroupOwnerId"], rule["ToPort"]),
                         (g, ACCOUNT_ID, -1))

        defaults = self.ec2("describe-security-groups", "--filters", f"Name=vpc-id,Values={v}",
                            "Name=group-name,Values=default")["SecurityGroups"]
        self.assertEqual(len(defaults), 1, defaults)
        d = defaults[0]["GroupId"]
        self.assertEqual(defaults[0]["Description"], "default VPC security group")
        self.assertEqual([(r["IsEgress"], r["IpProtocol"], r.get("ReferencedGroupInfo", {}).get(
            "GroupId"), r.get("CidrIpv4")) for r in self.rules_of(d)],
            [(False, "-1", d, None), (True, "-1", None, "0.0.0.0/0")])
        self.assertEqual(defaults[0]["IpPermissions"],
                         [{"IpProtocol": "-1", "IpRanges": [], "Ipv6Ranges": [],
                           "PrefixListIds": [],
                           "UserIdGroupPairs": [{"GroupId": d, "UserId": ACCOUNT_ID}]}])

    def test_rules_are_authorized_grouped_and_revoked(self):
        v = self.make_vpc("10.1.0.0/16")
        g = self.make_group("app", v)
        peer = self.make_group("peer", v)
        added = self.ec2("authorize-security-group-ingress", "--group-id", g, "--protocol", "tcp",
                         "--port", "22", "--cidr", "10.0.0.0/8")
        self.assertIs(added["Return"], True)
        self.assertEqual(len(added["SecurityGroupRules"]), 1, added)
        ssh = added["SecurityGroupRules"][0]
        self.assertRegex(ssh["SecurityGroupRuleId"], RULE_ID)
        self.assertEqual((ssh["IsEgress"], ssh["IpProtocol"], ssh["FromPort"], ssh["ToPort"],
                          ssh["CidrIpv4"]), (False, "tcp", 22, 22, "10.0.0.0/8"))
        refused = self.ec2_refusal("authorize-security-group-ingress", "--group-id", g,
                                   "--protocol", "tcp", "--port", "22", "--cidr", "10.0.0.0/8")
        self.assertEqual((refused.code, refused.message),
                         ("InvalidPermission.Duplicate",
                          f'the specified rule "{SSH_TEXT}" already exists'))

        client = self.ec2_client()
        flat = client.authorize_security_group_ingress(GroupId=g, IpProtocol="tcp", FromPort=80,
                                                       ToPort=80, CidrIp="0.0.0.0/0")
        self.assertEqual([(r["FromPort"], r["CidrIpv4"]) for r in flat["SecurityGroupRules"]],
                         [(80, "0.0.0.0/0")])
        three = self.ec2("authorize-security-group-ingress", "--group-id", g, "--ip-permissions",
                         json.dumps([{"IpProtocol": "tcp", "FromPort": 443, "ToPort": 443,
                                      "IpRanges": [{"CidrIp": "10.1.0.0/16"},
                                                   {"CidrIp": "10.2.0.0/16",
                                                    "Description": "two"}],
                                      "UserIdGroupPairs": [{"GroupId": peer}]}]))
        self.assertEqual(len(three["SecurityGroupRules"]), 3, three)
        out = self.ec2("authorize-security-group-egress", "--group-id", g, "--protocol", "udp",
                       "--port", "53", "--cidr", "10.0.0.2/32")
        self.assertIs(out["SecurityGroupRules"][0]["IsEgress"], True)

        described = self.group(g)
        self.assertEqual(described["IpPermissions"], [
            {"IpProtocol": "tcp", "FromPort": 22, "ToPort": 22, "UserIdGroupPairs": [],
             "IpRanges": [{"CidrIp": "10.0.0.0/8"}], "Ipv6Ranges": [], "PrefixListIds": []},
            {"IpProtocol": "tcp", "FromPort": 80, "ToPort": 80, "UserIdGroupPairs": [],
             "IpRanges": [{"CidrIp": "0.0.0.0/0"}], "Ipv6Ranges": [], "PrefixListIds": []},
            {"IpProtocol": "tcp", "FromPort": 443, "ToPort": 443,
             "UserIdGroupPairs": [{"GroupId": peer, "UserId": ACCOUNT_ID}],
             "IpRanges": [{"CidrIp": "10.1.0.0/16"}, {"CidrIp": "10.2.0.0/16",
                                                      "Description": "two"}],
             "Ipv6Ranges": [], "PrefixListIds": []},
        ])
        self.assertEqual([(p["IpProtocol"], p.get("FromPort"), [r["CidrIp"] for r in p["IpRanges"]])
                          for p in described["IpPermissionsEgress"]],
                         [("-1", None, ["0.0.0.0/0"]), ("udp", 53, ["10.0.0.2/32"])])
        self.assertEqual(len(self.rules_of(g)), 1 + 1 + 1 + 3 + 1)

        self.assertEqual(self.ec2("revoke-security-group-ingress", "--group-id", g,
                                  "--protocol", "tcp", "--port", "22", "--cidr", "10.0.0.0/8"),
                         {"Return": True})
        refused = self.ec2_refusal("revoke-security-group-ingress", "--group-id", g,
                                   "--protocol", "tcp", "--port", "22", "--cidr", "10.0.0.0/8")
        self.assertEqual((refused.code, refused.message),
                         ("InvalidPermission.NotFound",
                          "The specified rule does not exist in this security group: " + SSH_TEXT))
        client.revoke_security_group_egress(GroupId=g, IpPermissions=[
            {"IpProtocol": "17", "FromPort": 53, "ToPort": 53,
             "IpRanges": [{"CidrIp": "10.0.0.2/32", "Description": "not compared"}]}])
        self.assertEqual([(r["IsEgress"], r["IpProtocol"], r["FromPort"])
                          for r in self.rules_of(g)],
                         [(True, "-1", -1), (False, "tcp", 80), (False, "tcp", 443),
                          (False, "tcp", 443), (False, "tcp", 443)])

    def test_what_keeps_a_group_from_being_deleted(self):
        v = self.make_vpc("10.2.0.0/16")
        other_vpc = self.make_vpc("10.3.0.0/16")
        g = self.make_group("held", v)
        holder = self.make_group("holder", other_vpc)
        d = self.ec2("describe-security-groups", "--filters", f"Name=vpc-id,Values={v}",
                     "Name=group-name,Values=default")["SecurityGroups"][0]["GroupId"]

        refused = self.ec2_refusal("delete-security-group", "--group-id", d)
        self.assertEqual((refused.code, refused.message),
                         ("CannotDelete",
                          f'the specified group: "{d}" name: "default" cannot be deleted by a user'))
        self.ec2("authorize-security-group-egress", "--group-id", holder, "--ip-permissions",
                 json.dumps([{"IpProtocol": "-1", "UserIdGroupPairs": [{"GroupId": g}]}]))
        refused = self.ec2_refusal("delete-security-group", "--group-id", g)
        self.assertEqual((refused.code, refused.message),
                         ("DependencyViolation", f"resource {g} has a dependent object"))
        self.ec2("revoke-security-group-egress", "--group-id", holder, "--ip-permissions",
                 json.dumps([{"IpProtocol": "all", "UserIdGroupPairs": [{"GroupId": g}]}]))
        # A reference of its own does not hold it.
        self.ec2("authorize-security-group-ingress", "--group-id", g, "--protocol", "all",
                 "--source-group", g)
        deleted = self.ec2_client().delete_security_group(GroupId=g)
        self.assertEqual((deleted["Return"], deleted["GroupId"]), (True, g))
        refused = self.ec2_refusal("delete-security-group", "--group-id", g)
        self.assertEqual(refused.code, "InvalidGroup.NotFound", refused.stderr)
        self.assertEqual(self.ec2("delete-security-group", "--group-id", holder),
                         {"Return": True, "GroupId": holder})

    def test_paginators_yield_every_group_and_rule_once(self):
        client = self.ec2_client(region=PAGING_REGION)
        v = client.create_vpc(CidrBlock="10.0.0.0/16")["Vpc"]["VpcId"]
        made = {client.create_security_group(GroupName=f"g{n}", Description="d",
                                             VpcId=v)["GroupId"] for n in range(6)}
        pages = []
        for page in client.get_paginator("describe_security_groups").paginate(
                PaginationConfig={"PageSize": 5}):
            pages.append([group["GroupId"] for group in page["SecurityGroups"]])
            self.assertLess(len(pages), 5, "the pages do not end")
        self.assertEqual([len(page) for page in pages], [5, 2], pages)
        everything = pages[0] + pages[1]
        self.assertEqual(len(set(everything)), 7)
        self.assertTrue(made < set(everything))

        pages = []
        for page in client.get_paginator("describe_security_group_rules").paginate(
                PaginationConfig={"PageSize": 5}):
            pages.append([rule["SecurityGroupRuleId"] for rule in page["SecurityGroupRules"]])
            self.assertLess(len(pages), 5, "the pages do not end")
        self.assertEqual([len(page) for page in pages], [5, 3], pages)
        self.assertEqual(len(set(pages[0] + pages[1])), 8)

    def test_refusals_leave_the_group_as_it_was(self):
        v = self.make_vpc("10.4.0.0/16")
        g = self.make_group("web", v)
        self.ec2("authorize-security-group-ingress", "--group-id", g, "--protocol", "tcp",
                 "--port", "22", "--cidr", "10.0.0.0/8")
        client = self.ec2_client()
        missing = "sg-0123456789abcdef0"
        before = (self.ec2("describe-security-groups"), self.ec2("describe-security-group-rules"))

        def ingress(**permission):
            return lambda: client.authorize_security_group_ingress(GroupId=g,
                                                                   IpPermissions=[permission])

        def create(name, **extra):
            return lambda: client.create_security_group(GroupName=name, Description="d", **extra)

        ranges = [{"CidrIp": "10.0.0.0/8"}]
        invalid = "InvalidParameterValue"
        cases = [
            (ingress(IpProtocol="tcp", FromPort=80, ToPort=79, IpRanges=ranges), invalid,
             "Invalid TCP/UDP port range 80-79"),
            (ingress(IpProtocol="tcpx", FromPort=80, ToPort=80, IpRanges=ranges), invalid,
             "Invalid value 'tcpx' for IP protocol. Unknown protocol."),
            (ingress(IpProtocol="tcp", IpRanges=ranges), invalid,
             "Invalid value 'Must specify both from and to ports with TCP/UDP.' for portRange"),
            (ingress(IpProtocol="tcp", FromPort=1, ToPort=2), invalid,
             "The request must contain at least one IP range or source security group"),
            (ingress(IpProtocol="tcp", FromPort=1, ToPort=2, IpRanges=[{"CidrIp": "10.0.0.1/8"}]),
             invalid, "Value (10.0.0.1/8) for parameter cidrIp is invalid. "
                      "This is not a valid CIDR block."),
            (ingress(IpProtocol="tcp", FromPort=22, ToPort=22,
                     UserIdGroupPairs=[{"GroupId": missing}]),
             "InvalidGroup.NotFound", f"The security group '{missing}' does not exist"),
            (lambda: client.revoke_security_group_ingress(GroupId=g, IpPermissions=[
                {"IpProtocol": "tcp", "FromPort": 22, "ToPort": 22,
                 "UserIdGroupPairs": [{"GroupId": missing}]}]),
             "InvalidPermission.NotFound",
             "The specified rule does not exist in this security group: "
             f"peer: {missing}, TCP, from port: 22, to port: 22, ALLOW"),
            (create("default", VpcId=v), invalid,
             "Cannot use reserved security group name: default"),
            (create("sg-x", VpcId=v), invalid, "Group names may not be in the format sg-*."),
            (create("web", VpcId=v), "InvalidGroup.Duplicate",
             f"The security group 'web' already exists for VPC '{v}'"),
            (create("other"), "VPCIdNotSpecified", "No default VPC for this user"),
        ]
        for call, code, message in cases:
            with self.subTest(message=message):
                self.assertEqual(error_of(call)[:2], (code, message))
                self.assertEqual((self.ec2("describe-security-groups"),
                                  self.ec2("describe-security-group-rules")), before)

        raw = [
            ({"Action": "AuthorizeSecurityGroupIngress", "Version": "2016-11-15", "GroupId": g,
              "IpPermissions.1.IpProtocol": "tcp", "IpPermissions.1.FromPort": "abc"},
             invalid, "Invalid value for parameter FromPort: abc"),
            ({"Action": "AuthorizeSecurityGroupIngress", "Version": "2016-11-15",
              "GroupName": "web", "IpProtocol": "tcp"},
             "MissingParameter", "The request must contain the parameter GroupId"),
            ({"Action": "RevokeSecurityGroupEgress", "Version": "2016-11-15", "GroupId": g},
             "MissingParameter", "The request must contain the parameter IpPermissions"),
        ]
        for params, code, message in raw:
            with self.subTest(message=message):
                status, _, body = self.signed_query(params)
                self.assertEqual(status, 400, body)
                self.assertIn(f"<Code>{code}</Code>", body)
                self.assertIn(f"<Message>{message}</Message>", body)
        self.assertEqual((self.ec2("describe-security-groups"),
                          self.ec2("describe-security-group-rules")), before)


if __name__ == "__main__":
    unittest.main()
