"""Replies made by the system's encoders, read back by botocore's own response parsers."""

import json
import os
import subprocess
import unittest
import zlib

try:
    import botocore.session
    from botocore import parsers
    from botocore.exceptions import ChecksumError
    from botocore.retryhandler import CRC32Checker
except ImportError as error:  # the bootstrap installs botocore
    raise SystemExit(f"this test needs python3 with botocore: {error}")

DRIVER = os.path.join(os.environ.get("QUORAVIN_BUILD_DIR", "../../build"), "drivers", "reply_encoder")
SESSION = botocore.session.get_session()
REQUEST_ID = "5c1e0b2a-7d4c-4e8e-9a57-2f0a1b3c4d5e"


def encode(command):
    out = subprocess.run([DRIVER], input=json.dumps(command).encode(), capture_output=True,
                         check=True, timeout=30)
    return json.loads(out.stdout)


def parse(protocol, service, operation, reply):
    model = SESSION.get_service_model(service).operation_model(operation)
    response = {
        "status_code": reply["status"],
        "headers": dict(reply["headers"], **{"content-type": reply["content_type"]}),
        "body": reply["body"].encode(),
    }
    return parsers.create_parser(protocol).parse(response, model.output_shape)


def node(name, text=None, children=(), attrs=()):
    spec = {"name": name, "children": list(children), "attrs": [list(a) for a in attrs]}
    if text is not None:
        spec["text"] = text
    return spec


class ErrorsReadByBotocore(unittest.TestCase):
    # (protocol, service, operation, extra command members)
    CASES = [
        ("query", "iam", "GetUser", {"namespace": "https://iam.amazonaws.com/doc/2010-05-08/"}),
        ("query", "sqs", "ListQueues", {"namespace": ""}),
        ("rest-xml", "route53", "GetHostedZoneCount",
         {"namespace": "https://route53.amazonaws.com/doc/2013-04-01/"}),
        ("ec2", "ec2", "DescribeRegions", {}),
        ("json", "dynamodb", "ListTables",
         {"content_type": "application/x-amz-json-1.0",
          "error_prefix": "com.amazonaws.dynamodb.v20120810#"}),
        ("json", "logs", "DescribeLogGroups", {"content_type": "application/x-amz-json-1.1"}),
        ("rest-json", "lambda", "ListFunctions", {}),
    ]

    def test_code_message_and_request_id(self):
        for protocol, service, operation, extra in self.CASES:
            for status in (400, 404, 500):
                with self.subTest(protocol=protocol, service=service, status=status):
                    command = dict(extra, protocol=protocol, request_id=REQUEST_ID,
                                   error={"code": "ResourceNotFoundException",
                                          "message": "Thing <x> & 'y' was not found",
                                          "status": status})
                    reply = encode(command)
                    parsed = parse(protocol, service, operation, reply)
                    self.assertEqual(parsed["Error"]["Code"], "ResourceNotFoundException")
                    self.assertEqual(parsed["Error"]["Message"], "Thing <x> & 'y' was not found")
                    self.assertEqual(parsed["ResponseMetadata"]["RequestId"], REQUEST_ID)
                    expected_status = (500 if status == 500 else 400) if protocol == "ec2" else status
                    self.assertEqual(reply["status"], expected_status)

    def test_json_error_detail_reaches_the_client(self):
        reasons = [{"Code": "ConditionalCheckFailed", "Message": "The conditional request failed"}]
        reply = encode({"protocol": "json", "content_type": "application/x-amz-json-1.0",
                        "error_prefix": "com.amazonaws.dynamodb.v20120810#",
                        "request_id": REQUEST_ID,
                        "error": {"code": "TransactionCanceledException", "message": "cancelled",
                                  "status": 400, "detail": {"CancellationReasons": reasons}}})
        self.assertTrue(reply["body"].startswith('{"CancellationReasons":'))
        parsed = parse("json", "dynamodb", "TransactWriteItems", reply)
        self.assertEqual(parsed["Error"]["Code"], "TransactionCanceledException")
        # The client reads modeled members of an error with the error's own shape.
        shape = SESSION.get_service_model("dynamodb").shape_for_error_code(
            "TransactionCanceledException")
        modeled = parsers.create_parser("json").parse(
            {"status_code": reply["status"], "headers": dict(reply["headers"]),
             "body": reply["body"].encode()}, shape)
        self.assertEqual(modeled["CancellationReasons"], reasons)


class SuccessesReadByBotocore(unittest.TestCase):
    def test_query_success(self):
        user = node("User", children=[
            node("Path", "/"), node("UserName", "alice"), node("UserId", "AIDAEXAMPLE"),
            node("Arn", "arn:aws:iam::123456789012:user/alice"),
            node("CreateDate", "2026-12-16T10:00:00Z")])
        reply = encode({"protocol": "query", "namespace": "https://iam.amazonaws.com/doc/2010-05-08/",
                        "action": "GetUser", "request_id": REQUEST_ID, "result": [user]})
        parsed = parse("query", "iam", "GetUser", reply)
        self.assertEqual(parsed["User"]["UserName"], "alice")
        self.assertEqual(parsed["User"]["Arn"], "arn:aws:iam::123456789012:user/alice")
        self.assertEqual(parsed["ResponseMetadata"]["RequestId"], REQUEST_ID)

    def test_query_success_with_empty_result(self):
        reply = encode({"protocol": "query", "namespace": "http://queue.amazonaws.com/doc/2012-11-05/",
                        "action": "ListQueues", "request_id": REQUEST_ID, "result": []})
        self.assertIn("<ListQueuesResult></ListQueuesResult><ResponseMetadata>", reply["body"])
        parsed = parse("query", "sqs", "ListQueues", reply)
        self.assertEqual(parsed["ResponseMetadata"]["RequestId"], REQUEST_ID)

    def test_ec2_success(self):
        regions = node("regionInfo", children=[
            node("item", children=[node("regionName", "us-east-1"),
                                   node("regionEndpoint", "ec2.us-east-1.amazonaws.com")])])
        reply = encode({"protocol": "ec2", "action": "DescribeRegions", "request_id": REQUEST_ID,
                        "result": [regions]})
        parsed = parse("ec2", "ec2", "DescribeRegions", reply)
        self.assertEqual(parsed["Regions"], [{"RegionName": "us-east-1",
                                              "Endpoint": "ec2.us-east-1.amazonaws.com"}])
        self.assertEqual(parsed["ResponseMetadata"]["RequestId"], REQUEST_ID)

    def test_rest_xml_success(self):
        reply = encode({"protocol": "rest-xml",
                        "namespace": "https://route53.amazonaws.com/doc/2013-04-01/",
                        "status": 200,
                        "result": node("GetHostedZoneCountResponse",
                                       children=[node("HostedZoneCount", "3")])})
        parsed = parse("rest-xml", "route53", "GetHostedZoneCount", reply)
        self.assertEqual(parsed["HostedZoneCount"], 3)

    def test_json_success_and_crc32(self):
        reply = encode({"protocol": "json", "content_type": "application/x-amz-json-1.0",
                        "error_prefix": "com.amazonaws.dynamodb.v20120810#",
                        "request_id": REQUEST_ID, "body": {"TableNames": ["a", "b\u00e9"]}})
        parsed = parse("json", "dynamodb", "ListTables", reply)
        self.assertEqual(parsed["TableNames"], ["a", "b\u00e9"])
        self.assertEqual(parsed["ResponseMetadata"]["RequestId"], REQUEST_ID)
        headers = dict(reply["headers"])
        body = reply["body"].encode()
        self.assertEqual(int(headers["x-amz-crc32"]), zlib.crc32(body))

        class HttpResponse:
            def __init__(self, crc):
                self.headers = {"x-amz-crc32": crc}
                self.content = body

        checker = CRC32Checker("x-amz-crc32")
        checker._check_response(1, (HttpResponse(headers["x-amz-crc32"]), parsed))
        with self.assertRaises(ChecksumError):
            checker._check_response(1, (HttpResponse(str(zlib.crc32(body) ^ 1)), parsed))

    def test_rest_json_success(self):
        reply = encode({"protocol": "rest-json", "status": 200, "request_id": REQUEST_ID,
                        "body": {"Functions": [{"FunctionName": "f", "Runtime": "python3.12"}]}})
        parsed = parse("rest-json", "lambda", "ListFunctions", reply)
        self.assertEqual(parsed["Functions"][0]["FunctionName"], "f")
        self.assertEqual(parsed["ResponseMetadata"]["RequestId"], REQUEST_ID)


if __name__ == "__main__":
    unittest.main()
