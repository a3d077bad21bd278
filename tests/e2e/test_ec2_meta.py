"""The EC2 query endpoint's regions, zones and tags, driven by the AWS CLI and boto3, and its
query protocol seen through raw signed requests: GET query strings and form POSTs, the XML
error shape and the checks of Action and of the paging parameters. One server for the module."""

import json
import unittest

from ec2_cli import API_VERSION, Ec2Cli, local_name, parse_xml
from harness import ServerTestCase, error_of

TAG_REFUSALS = [
    # (resource, tag key, code, exact message or None)
    ("i-0123", "a", "InvalidInstanceID.NotFound", None),
    ("x-1", "a", "InvalidID", "The ID 'x-1' is not valid"),
    ("vpc-0abc", "aws:x", "InvalidParameterValue",
     "Tag keys starting with 'aws:' are reserved for internal use: aws:x"),
]

# Each refusal sent as a GET query string and as a form POST: (parameters, code, a text the
# message holds, whether the message is exactly that text).
QUERY_REFUSALS = [
    ({"Action": "DescribeVpcz"}, "InvalidAction", "DescribeVpcz", False),
    ({"Action": ""}, "InvalidAction", "The action  is not supported by ec2", True),
    ({}, "MissingParameter", "Action", False),
    ({"Action": "DescribeTags", "MaxResults": "4"}, "InvalidParameterValue",
     "Invalid value for parameter MaxResults: 4 is outside 5..1000", True),
    ({"Action": "DescribeTags", "NextToken": "abc"}, "InvalidPaginationToken",
     "The token 'abc' is invalid.", True),
]


class Ec2MetaTest(Ec2Cli, ServerTestCase):

    def configured_regions(self):
        with open(self.server.config_path) as written:
            return json.load(written)["regions"]

    def test_regions_come_in_configuration_order(self):
        regions = self.configured_regions()
        self.assertGreater(len(regions), 1)
        self.assertEqual(self.ec2("describe-regions", "--query", "Regions[].RegionName"),
                         regions)
        refused = self.ec2_refusal("describe-regions", "--region-names", "eu-west-9")
        self.assertEqual((refused.code, refused.message),
                         ("InvalidParameterValue", "Invalid region: eu-west-9"))

    def test_zones_of_the_region_and_their_refusals(self):
        listed = self.ec2("describe-availability-zones", "--query",
                          "AvailabilityZones[].[ZoneName,ZoneId,ZoneType]", text=True)
        self.assertEqual([line.split() for line in listed.splitlines()], [
            ["us-east-1a", "use1-az1", "availability-zone"],
            ["us-east-1b", "use1-az2", "availability-zone"],
            ["us-east-1c", "use1-az3", "availability-zone"],
        ])
        cases = [
            (["--zone-names", "us-east-1d"], "Invalid availability zone: [us-east-1d]"),
            (["--filters", "Name=color,Values=x"], "The filter 'color' is invalid"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                refused = self.ec2_refusal("describe-availability-zones", *arguments)
                self.assertEqual((refused.code, refused.message),
                                 ("InvalidParameterValue", message))

    def test_no_tags_and_the_paginator_ends(self):
        self.assertEqual(self.ec2("describe-tags"), {"Tags": []})
        pages = self.ec2_client().get_paginator("describe_tags").paginate(
            PaginationConfig={"PageSize": 5})
        seen = []
        for page in pages:
            seen.append(page["Tags"])
            self.assertLess(len(seen), 5, "the pages do not end")
        self.assertEqual(seen, [[]])

    def test_refused_tag_changes_leave_the_tags_as_they_were(self):
        before = self.ec2("describe-tags")
        client = self.ec2_client()
        for resource, key, code, message in TAG_REFUSALS:
            with self.subTest(resource=resource, key=key):
                refused = self.ec2_refusal("create-tags", "--resources", resource,
                                           "--tags", f"Key={key},Value=b")
                self.assertEqual((refused.code, refused.operation), (code, "CreateTags"),
                                 refused.stderr)
                if message is not None:
                    self.assertEqual(refused.message, message)
                # The same refusal through boto3, with the HTTP status it came with.
                wire = error_of(lambda: client.create_tags(
                    Resources=[resource], Tags=[{"Key": key, "Value": "b"}]))
                self.assertEqual((wire[0], wire[2]), (code, 400), wire)
                self.assertEqual(self.ec2("describe-tags"), before)

    def test_refusals_in_the_xml_error_shape(self):
        for params, code, text, exact in QUERY_REFUSALS:
            for method in ("GET", "POST"):
                with self.subTest(params=params, method=method):
                    status, _, body = self.signed_query({**params, "Version": API_VERSION},
                                                        method=method)
                    self.assertEqual(status, 400, body)
                    root = parse_xml(body)
                    self.assertEqual(local_name(root), "Response", body)
                    self.assertEqual([local_name(child) for child in root],
                                     ["Errors", "RequestID"], body)
                    errors = list(root[0])
                    self.assertEqual([local_name(error) for error in errors], ["Error"], body)
                    self.assertEqual(errors[0].findtext("Code"), code, body)
                    message = errors[0].findtext("Message") or ""
                    if exact:
                        self.assertEqual(message, text)
                    else:
                        self.assertIn(text, message)
                    self.assertTrue((root[1].text or "").strip(), body)
                    if code == "InvalidAction":
                        self.assertIn("<Response><Errors><Error><Code>InvalidAction</Code>", body)

    def test_answers_are_rooted_in_the_action_and_open_with_the_request_id(self):
        cases = [
            ("DescribeRegions", "GET", None),
            ("DescribeRegions", "POST", None),
            ("DescribeAvailabilityZones", "GET", None),
            ("DescribeTags", "POST", None),
            # A form body is read whatever content type it is sent with.
            ("DescribeRegions", "POST", "text/plain"),
        ]
        for action, method, content_type in cases:
            with self.subTest(action=action, method=method, content_type=content_type):
                extra = {"content_type": content_type} if content_type else {}
                status, _, body = self.signed_query(
                    {"Action": action, "Version": API_VERSION}, method=method, **extra)
                self.assertEqual(status, 200, body)
                root = parse_xml(body)
                self.assertEqual(local_name(root), action + "Response", body)
                self.assertEqual(local_name(root[0]), "requestId", body)
                self.assertTrue((root[0].text or "").strip(), body)
                if action == "DescribeRegions":
                    names = [element.text for element in root.iter()
                             if local_name(element) == "regionName"]
                    self.assertEqual(names, self.configured_regions())


if __name__ == "__main__":
    unittest.main()
