"""The ELBv2 query API on the wire: signed query-protocol requests as GET query strings and as
form bodies, the reply and error documents in the API's namespace, the refusals of the version
and of actions it does not serve, and IAM policies deciding each action under enforcement
"all". One server for each class."""

import json
import unittest
import urllib.parse
import xml.etree.ElementTree

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

from ec2_cli import local_name
from harness import REGIONS, ServerTestCase, error_of, poll, session

NAMESPACE = "http://elasticloadbalancing.amazonaws.com/doc/2015-12-01/"
ENFORCED = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}


def signed(server, params, method="GET"):
    """(status, parsed XML root) of one query request carrying exactly `params` (pairs, in that
    order), signed as the root for "elasticloadbalancing": the query string of a GET, or the form
    body of a POST."""
    query = urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
    if method == "GET":
        request = botocore.awsrequest.AWSRequest(method="GET", url=server.endpoint + "/?" + query)
    else:
        request = botocore.awsrequest.AWSRequest(
            method="POST", url=server.endpoint + "/", data=query.encode(),
            headers={"Content-Type": "application/x-www-form-urlencoded"})
    botocore.auth.SigV4Auth(botocore.credentials.Credentials(server.access_key, server.secret_key),
                            "elasticloadbalancing", REGIONS[0]).add_auth(request)
    prepared = request.prepare()
    body = prepared.body.encode() if isinstance(prepared.body, str) else prepared.body
    status, _, reply = server.request(method, prepared.url[len(server.endpoint):],
                                      body=body or None, headers=dict(prepared.headers))
    return status, xml.etree.ElementTree.fromstring(reply)


def text(root, name):
    """The text of the first element named `name` (any namespace) below `root`."""
    for element in root.iter():
        if local_name(element) == name:
            return element.text
    return None


class Elbv2WireTest(ServerTestCase):
    def test_replies_and_refusals_in_the_api_namespace(self):
        cases = [
            ("GET", [("Action", "DescribeLoadBalancers"), ("Version", "2015-12-01")],
             200, None, None),
            ("POST", [("Action", "DescribeLoadBalancers"), ("Version", "2015-12-01")],
             200, None, None),
            ("POST", [("Version", "2015-12-01")], 400, "MissingParameter",
             "The request must contain the parameter Action"),
            ("GET", [("Action", "DescribeAccountLimits"), ("Version", "2012-06-01")], 400,
             "ValidationError", "Unsupported ELB API version"),
            ("GET", [("Action", "describeLoadBalancers"), ("Version", "2015-12-01")], 400,
             "InvalidAction",
             "The action describeLoadBalancers is not supported by elasticloadbalancing"),
            ("POST", [("Action", "DescribeTrustStoreAttributes"), ("Version", "2015-12-01")],
             400, "ValidationError", "Unsupported attribute operation"),
        ]
        for method, params, status, code, message in cases:
            with self.subTest(method=method, params=params):
                got, root = signed(self.server, params, method=method)
                self.assertEqual(got, status)
                self.assertEqual(root.tag.split("}")[0].lstrip("{"), NAMESPACE)
                if code is None:
                    self.assertEqual(local_name(root), "DescribeLoadBalancersResponse")
                    self.assertIsNotNone(text(root, "RequestId"))
                    continue
                self.assertEqual(local_name(root), "ErrorResponse")
                self.assertEqual((text(root, "Type"), text(root, "Code"), text(root, "Message")),
                                 ("Sender", code, message))


class Elbv2AccessTest(ServerTestCase):
    server_config = ENFORCED

    def test_iam_policies_decide_each_action(self):
        iam = self.server.client("iam")
        iam.create_user(UserName="balancer-reader")
        iam.put_user_policy(UserName="balancer-reader", PolicyName="read", PolicyDocument=json.dumps(
            {"Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": "elasticloadbalancing:DescribeLoadBalancers",
                 "Resource": "*"}]}))
        key = iam.create_access_key(UserName="balancer-reader")["AccessKey"]
        reader = session().client(
            "elbv2", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))

        def allowed():
            try:
                return reader.describe_load_balancers()["LoadBalancers"] == []
            except reader.exceptions.ClientError:
                return False

        poll(allowed)
        for call in (reader.describe_target_groups,
                     lambda: reader.create_load_balancer(Name="web", Subnets=["a", "b"])):
            with self.subTest(call=call):
                self.assertEqual(error_of(call)[0], "AccessDenied")
        # The root needs no policy.
        self.assertEqual(self.server.client("elbv2").describe_target_groups()["TargetGroups"], [])


if __name__ == "__main__":
    unittest.main()
