"""The EC2 VPC network driven by the AWS CLI and boto3: VPCs and their main route tables,
subnets, a VPC attribute, internet gateways and the routes through them, route table
associations, the removal of a VPC, boto3's paginator and waiters, network interfaces, and
refusals that leave the network as it was. One server for the module, started without a
default network."""

import re
import time
import unittest

from ec2_cli import Ec2Cli
from harness import ACCOUNT_ID, REGIONS, ServerTestCase, error_of

VPC_ID = re.compile(r"^vpc-[0-9a-f]{17}$")
# The region where only the paginator test makes VPCs, so that it knows every VPC there.
PAGING_REGION = REGIONS[2]


class Ec2NetworkTest(Ec2Cli, ServerTestCase):
    server_env = {"NO_DEFAULTS": "true"}

    # -- helpers ---------------------------------------------------------------------------

    def make_vpc(self, cidr="10.0.0.0/16", *extra):
        return self.ec2("create-vpc", "--cidr-block", cidr, *extra)["Vpc"]["VpcId"]

    def main_table(self, vpc):
        """The main route table of `vpc`, as describe-route-tables shows it."""
        tables = self.ec2("describe-route-tables", "--filters", f"Name=vpc-id,Values={vpc}",
                          "Name=association.main,Values=true")["RouteTables"]
        self.assertEqual(len(tables), 1, tables)
        return tables[0]

    def route_to(self, table, destination):
        """The route of `table` to `destination`, or None."""
        tables = self.ec2("describe-route-tables", "--route-table-ids", table)["RouteTables"]
        self.assertEqual(len(tables), 1, tables)
        found = [route for route in tables[0]["Routes"]
                 if route.get("DestinationCidrBlock") == destination]
        self.assertLessEqual(len(found), 1, tables)
        return found[0] if found else None

    def make_gateway(self):
        return self.ec2("create-internet-gateway")["InternetGateway"]["InternetGatewayId"]

    def attach(self, gateway, vpc):
        self.assertIsNone(self.ec2("attach-internet-gateway", "--internet-gateway-id", gateway,
                                   "--vpc-id", vpc))

    def network(self):
        """What the describe calls of the network show now."""
        return {name: self.ec2(name) for name in (
            "describe-vpcs", "describe-subnets", "describe-route-tables",
            "describe-internet-gateways")}

    # -- tests -----------------------------------------------------------------------------

    def test_a_vpc_its_main_table_a_subnet_and_an_attribute(self):
        vpc = self.ec2("create-vpc", "--cidr-block", "10.0.0.0/16", "--tag-specifications",
                       "ResourceType=vpc,Tags=[{Key=Name,Value=a}]")["Vpc"]
        self.assertRegex(vpc["VpcId"], VPC_ID)
        self.assertEqual(vpc["CidrBlock"], "10.0.0.0/16")
        self.assertEqual(vpc["State"], "available")
        blocks = vpc["CidrBlockAssociationSet"]
        self.assertEqual([(block["CidrBlock"], block["CidrBlockState"]["State"])
                          for block in blocks], [("10.0.0.0/16", "associated")], vpc)
        self.assertEqual(vpc["Tags"], [{"Key": "Name", "Value": "a"}])
        v = vpc["VpcId"]
        described = self.ec2("describe-vpcs", "--vpc-ids", v)["Vpcs"]
        self.assertEqual([(found["VpcId"], found["State"], found["Tags"]) for found in described],
                         [(v, "available", [{"Key": "Name", "Value": "a"}])])

        table = self.main_table(v)
        self.assertEqual(table["VpcId"], v)
        self.assertEqual(table["Routes"], [{"DestinationCidrBlock": "10.0.0.0/16",
                                            "GatewayId": "local", "State": "active",
                                            "Origin": "CreateRouteTable"}])
        associations = table["Associations"]
        self.assertEqual(len(associations), 1, table)
        self.assertIs(associations[0]["Main"], True)
        self.assertEqual(associations[0]["RouteTableId"], table["RouteTableId"])
        self.assertNotIn("SubnetId", associations[0])

        subnet = self.ec2("create-subnet", "--vpc-id", v, "--cidr-block", "10.0.1.0/24")["Subnet"]
        self.assertEqual((subnet["VpcId"], subnet["CidrBlock"], subnet["AvailabilityZone"],
                          subnet["AvailableIpAddressCount"]),
                         (v, "10.0.1.0/24", "us-east-1a", 251))
        self.assertEqual(subnet["SubnetArn"],
                         f"arn:aws:ec2:us-east-1:{ACCOUNT_ID}:subnet/{subnet['SubnetId']}")
        self.assertEqual([found["SubnetId"] for found in self.ec2(
            "describe-subnets", "--filters", f"Name=vpc-id,Values={v}")["Subnets"]],
            [subnet["SubnetId"]])

        self.assertIsNone(self.ec2("modify-vpc-attribute", "--vpc-id", v,
                                   "--enable-dns-hostnames", '{"Value":true}'))
        attribute = self.ec2("describe-vpc-attribute", "--vpc-id", v, "--attribute",
                             "enableDnsHostnames")
        self.assertEqual(attribute["VpcId"], v)
        self.assertEqual(attribute["EnableDnsHostnames"], {"Value": True})

    def test_gateway_routes_associations_and_the_removal_of_the_vpc(self):
        v = self.make_vpc()
        t = self.main_table(v)["RouteTableId"]
        s = self.ec2("create-subnet", "--vpc-id", v, "--cidr-block", "10.0.1.0/24")[
            "Subnet"]["SubnetId"]

        g = self.make_gateway()
        self.attach(g, v)
        gateways = self.ec2("describe-internet-gateways", "--internet-gateway-ids",
                            g)["InternetGateways"]
        self.assertEqual([gateway["Attachments"] for gateway in gateways],
                         [[{"State": "available", "VpcId": v}]])
        self.assertEqual(self.ec2("create-route", "--route-table-id", t,
                                  "--destination-cidr-block", "0.0.0.0/0", "--gateway-id", g),
                         {"Return": True})
        # The route follows the attachment of its gateway.
        steps = [
            (None, "active"),
            (("detach-internet-gateway", "--internet-gateway-id", g, "--vpc-id", v), "blackhole"),
            (("attach-internet-gateway", "--internet-gateway-id", g, "--vpc-id", v), "active"),
        ]
        for change, state in steps:
            with self.subTest(change=change):
                if change is not None:
                    self.assertIsNone(self.ec2(*change))
                self.assertEqual(self.route_to(t, "0.0.0.0/0"),
                                 {"DestinationCidrBlock": "0.0.0.0/0", "GatewayId": g,
                                  "State": state, "Origin": "CreateRoute"})

        # A table of the subnet's own holds on to it until the association goes.
        t2 = self.ec2("create-route-table", "--vpc-id", v)["RouteTable"]["RouteTableId"]
        associated = self.ec2("associate-route-table", "--route-table-id", t2, "--subnet-id", s)
        self.assertRegex(associated["AssociationId"], r"^rtbassoc-")
        self.assertEqual(associated["AssociationState"]["State"], "associated")
        refused = self.ec2_refusal("delete-route-table", "--route-table-id", t2)
        self.assertEqual(refused.code, "DependencyViolation", refused.stderr)
        self.assertIsNone(self.ec2("disassociate-route-table", "--association-id",
                                   associated["AssociationId"]))
        self.assertIsNone(self.ec2("delete-route-table", "--route-table-id", t2))
        self.assertEqual([table["RouteTableId"] for table in self.ec2(
            "describe-route-tables", "--filters", f"Name=vpc-id,Values={v}")["RouteTables"]],
            [t])

        # The VPC goes once nothing is left in it, and takes its main table along.
        t3 = self.ec2("create-route-table", "--vpc-id", v)["RouteTable"]["RouteTableId"]
        refused = self.ec2_refusal("delete-vpc", "--vpc-id", v)
        self.assertEqual((refused.code, refused.message),
                         ("DependencyViolation",
                          f"The vpc '{v}' has dependencies and cannot be deleted."))
        for removal in [
            ("delete-subnet", "--subnet-id", s),
            ("delete-route", "--route-table-id", t, "--destination-cidr-block", "0.0.0.0/0"),
            ("detach-internet-gateway", "--internet-gateway-id", g, "--vpc-id", v),
            ("delete-internet-gateway", "--internet-gateway-id", g),
            ("delete-route-table", "--route-table-id", t3),
        ]:
            self.assertIsNone(self.ec2(*removal), removal)
        self.assertIsNone(self.ec2("delete-vpc", "--vpc-id", v))
        self.assertEqual(self.ec2("describe-route-tables", "--filters",
                                  f"Name=vpc-id,Values={v}")["RouteTables"], [])
        self.assertNotIn(v, [found["VpcId"] for found in self.ec2("describe-vpcs")["Vpcs"]])
        refused = self.ec2_refusal("delete-vpc", "--vpc-id", v)
        self.assertEqual(refused.code, "InvalidVpcID.NotFound", refused.stderr)

    def test_boto3_pages_waiters_and_network_interfaces(self):
        paging = self.ec2_client(region=PAGING_REGION)
        made = {paging.create_vpc(CidrBlock=f"10.{n}.0.0/16")["Vpc"]["VpcId"] for n in range(7)}
        self.assertEqual(len(made), 7)
        pages = []
        for page in paging.get_paginator("describe_vpcs").paginate(
                PaginationConfig={"PageSize": 5}):
            pages.append([vpc["VpcId"] for vpc in page["Vpcs"]])
            self.assertLess(len(pages), 5, "the pages do not end")
        self.assertEqual([len(page) for page in pages], [5, 2], pages)
        self.assertEqual(set(pages[0] + pages[1]), made)

        client = self.ec2_client()
        v = client.create_vpc(CidrBlock="10.0.0.0/16")["Vpc"]["VpcId"]
        s = client.create_subnet(VpcId=v, CidrBlock="10.0.2.0/24")["Subnet"]["SubnetId"]
        # One attempt each: a waiter that has to wait fails.
        for waiter, arguments in [("vpc_available", {"VpcIds": [v]}),
                                  ("vpc_exists", {"VpcIds": [v]}),
                                  ("subnet_available", {"SubnetIds": [s]})]:
            with self.subTest(waiter=waiter):
                started = time.monotonic()
                client.get_waiter(waiter).wait(
                    **arguments, WaiterConfig={"Delay": 1, "MaxAttempts": 1})
                self.assertLess(time.monotonic() - started, 10)

        self.assertEqual(client.describe_network_interfaces()["NetworkInterfaces"], [])
        code, _, status = error_of(lambda: client.describe_network_interfaces(
            NetworkInterfaceIds=["eni-0123"]))
        self.assertEqual((code, status), ("InvalidNetworkInterfaceID.NotFound", 400))

    def test_refusals_leave_the_network_as_it_was(self):
        v = self.make_vpc()
        self.ec2("create-subnet", "--vpc-id", v, "--cidr-block", "10.0.0.0/23")
        main = self.main_table(v)
        t = main["RouteTableId"]
        main_association = main["Associations"][0]["RouteTableAssociationId"]
        g = self.make_gateway()
        self.attach(g, v)
        self.ec2("create-route", "--route-table-id", t, "--destination-cidr-block", "0.0.0.0/0",
                 "--gateway-id", g)
        detached = self.make_gateway()
        before = self.network()

        zones = "us-east-1a, us-east-1b, us-east-1c"
        # (arguments, code or None for any, [texts the message holds], exact message or None)
        cases = [
            (["create-vpc", "--cidr-block", "10.0.0.1/16"], "InvalidParameterValue", [],
             "Value (10.0.0.1/16) for parameter cidrBlock is invalid. "
             "This is not a valid CIDR block."),
            (["create-vpc", "--cidr-block", "10.0.0.0/29"], "InvalidVpc.Range",
             ["10.0.0.0/29"], None),
            (["create-vpc", "--cidr-block", "0.0.0.0/0"], "InvalidVpc.Range", ["0.0.0.0/0"],
             None),
            (["create-vpc", "--cidr-block", "10.5.0.0/16", "--instance-tenancy", "Default"],
             None, [], None),
            (["create-subnet", "--vpc-id", v, "--cidr-block", "10.0.4.0/24",
              "--availability-zone", "us-east-1d"], "InvalidParameterValue",
             ["us-east-1d"] + zones.split(", "), None),
            (["create-subnet", "--vpc-id", v, "--cidr-block", "10.1.0.0/24"],
             "InvalidSubnet.Range", [], None),
            (["create-subnet", "--vpc-id", v, "--cidr-block", "10.0.1.0/24"],
             "InvalidSubnet.Conflict", [], None),
            (["modify-vpc-attribute", "--vpc-id", v, "--enable-dns-support", '{"Value":true}',
              "--enable-dns-hostnames", '{"Value":true}'], "InvalidParameterCombination", [],
             "Only one attribute can be modified at a time."),
            (["create-route", "--route-table-id", t, "--destination-cidr-block", "10.9.0.0/16",
              "--gateway-id", "local"], "InvalidInternetGatewayID.NotFound", ["local"], None),
            (["create-route", "--route-table-id", t, "--destination-cidr-block", "10.8.0.0/16",
              "--gateway-id", detached], None, ["belong to different networks"], None),
            (["create-route", "--route-table-id", t, "--destination-cidr-block", "0.0.0.0/0",
              "--gateway-id", g], "RouteAlreadyExists", [], None),
            (["delete-route", "--route-table-id", t, "--destination-cidr-block", "10.0.0.0/16"],
             None, [], None),
            (["delete-route", "--route-table-id", t, "--destination-cidr-block", "abc"],
             "InvalidRoute.NotFound", [], None),
            (["attach-internet-gateway", "--internet-gateway-id", detached, "--vpc-id", v],
             "Resource.AlreadyAssociated", [], None),
            (["delete-internet-gateway", "--internet-gateway-id", g], "DependencyViolation", [],
             None),
            (["delete-route-table", "--route-table-id", t], "DependencyViolation", [], None),
            (["disassociate-route-table", "--association-id", main_association], None, [],
             None),
        ]
        for arguments, code, texts, exact in cases:
            with self.subTest(arguments=arguments):
                refused = self.ec2_refusal(*arguments)
                if code is not None:
                    self.assertEqual(refused.code, code, refused.stderr)
                for text in texts:
                    self.assertIn(text, refused.message)
                if exact is not None:
                    self.assertEqual(refused.message, exact)
                self.assertEqual(self.network(), before)


if __name__ == "__main__":
    unittest.main()
