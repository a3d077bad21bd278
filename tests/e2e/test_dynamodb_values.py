"""Round-trips DynamoDB values between boto3's own TypeSerializer/TypeDeserializer and the value
model: botocore serializes a PutItem body exactly as it would send it, the ddb_values driver decodes
it and writes the item back as DynamoDB JSON, and botocore parses that as a GetItem reply."""

import decimal
import json
import os
import subprocess
import unittest
from decimal import Decimal

import botocore.session
from boto3.dynamodb.types import Binary, TypeDeserializer, TypeSerializer
from botocore import parsers, serialize

DRIVER = os.path.join(os.environ.get("QUORAVIN_BUILD_DIR", "../../build"), "drivers", "ddb_values")
MODEL = botocore.session.get_session().get_service_model("dynamodb")


def run_driver(body):
    data = body if isinstance(body, bytes) else body.encode()
    result = subprocess.run([DRIVER], input=data, capture_output=True, check=True, timeout=60)
    return json.loads(result.stdout)


def wire_body(item):
    """The PutItem body botocore sends for a Python item (bytes in base64)."""
    serialized = {name: TypeSerializer().serialize(value) for name, value in item.items()}
    request = serialize.create_serializer("json").serialize_to_request(
        {"TableName": "t", "Item": serialized}, MODEL.operation_model("PutItem"))
    return request["body"]


def round_trip(item):
    out = run_driver(wire_body(item))
    if "error" in out:
        raise AssertionError(out["error"])
    parsed = parsers.create_parser("json").parse(
        {"body": json.dumps(out).encode(), "headers": {}, "status_code": 200},
        MODEL.operation_model("GetItem").output_shape)
    return {name: TypeDeserializer().deserialize(value) for name, value in parsed["Item"].items()}


def nested(depth, leaf, as_list):
    value = leaf
    for _ in range(depth):
        value = [value] if as_list else {"k": value}
    return value


class DynamoDbValuesTest(unittest.TestCase):
    def test_boto3_values_round_trip_exactly(self):
        item = {
            "big": Decimal("1234567890123456789012345678901234567.8"),
            "tiny": Decimal("-1E-130"),
            "zero": Decimal("0"),
            "numbers": {Decimal("3"), Decimal("20"), Decimal("100"), Decimal("-0.5")},
            "strings": {"b", "a", "caf\u00e9"},
            "binaries": {Binary(b"\x80"), Binary(b"\x00\x01")},
            "binary": Binary(b"\x00\xff"),
            "empty_binary": Binary(b""),
            "text": "",
            "list": [],
            "map": {"inner": [True, False, None, "x", Decimal("1.5")]},
            "maps": nested(31, {"leaf": "x"}, as_list=False),
            "lists": nested(31, ["x"], as_list=True),
        }
        back = round_trip(item)
        self.assertEqual(back, item)
        # Decimals come back digit for digit, not merely equal.
        self.assertEqual(str(back["big"]), "1234567890123456789012345678901234567.8")
        self.assertEqual(back["tiny"], Decimal("-1E-130"))

    def test_largest_magnitude_renders_plain(self):
        # Replies write numbers without exponent: 38 nines and 88 zeros. The value is exact, but
        # boto3's deserializer, bound to 38 digits of precision, signals Rounded on that text.
        largest = Decimal("9.9999999999999999999999999999999999999E+125")
        out = run_driver(wire_body({"n": largest, "ns": {largest, Decimal("1E-130")}}))
        text = out["Item"]["n"]["N"]
        self.assertEqual(text, "9" * 38 + "0" * 88)
        self.assertEqual(Decimal(text), largest)
        self.assertEqual(out["Item"]["ns"]["NS"], ["0." + "0" * 129 + "1", text])
        with self.assertRaises(decimal.Rounded):
            TypeDeserializer().deserialize({"N": text})

    def test_canonical_rendering_in_reply(self):
        body = wire_body({"n": Decimal("1.50E+3"), "ns": {Decimal("100"), Decimal("3")},
                          "ss": {"b", "a"}})
        self.assertEqual(run_driver(body), {"Item": {"n": {"N": "1500"}, "ns": {"NS": ["3", "100"]},
                                                     "ss": {"SS": ["a", "b"]}}})

    def test_nesting_limit(self):
        for as_list in (False, True):
            ok = wire_body({"a": nested(32, "x", as_list)})
            self.assertIn("Item", run_driver(ok))
            deep = wire_body({"a": nested(33, "x", as_list)})
            self.assertEqual(run_driver(deep)["error"], {
                "code": "ValidationException",
                "message": "Nesting Levels have exceeded supported limits"})

    def test_refusals_use_dynamodb_wording(self):
        numeric = "The parameter cannot be converted to a numeric value: "
        cases = [
            ('{"Item":{"n":{"N":"1234567890123456789012345678901234567891"}}}',
             "ValidationException", "Attempting to store more than 38 significant digits in a Number"),
            ('{"Item":{"n":{"N":5}}}', "SerializationException",
             "NUMBER_VALUE cannot be converted to String"),
            ('{"Item":{"n":{"S":"a","N":"1"}}}', "ValidationException",
             "Supplied AttributeValue has more than one datatypes set, must contain exactly one of "
             "the supported datatypes"),
            ('{"Item":{"b":{"B":"QQ"}}}', "SerializationException",
             "Base64 encoded binary value is invalid"),
            ('{"Item":{"s":{"NS":["1","1.0"]}}}', "ValidationException",
             "One or more parameter values were invalid: Input collection [1, 1.0] contains "
             "duplicates."),
            ('{"Item":{"s":{"SS":[]}}}', "ValidationException",
             "One or more parameter values were invalid: An string set  may not be empty"),
            ('{"Item":{"n":{"NULL":false}}}', "ValidationException",
             "One or more parameter values were invalid: Null attribute value types must have the "
             "value of true"),
            (" ", "SerializationException", "Malformed JSON request body"),
            ("[]", "SerializationException", "Start of list found where not expected"),
        ]
        for text in (" 1", "1e", "e5", "1.2.3", "--1", "0x10", "NaN", "Infinity"):
            cases.append(('{"Item":{"n":{"N":%s}}}' % json.dumps(text), "ValidationException",
                          numeric + text))
        for body, code, message in cases:
            with self.subTest(body=body):
                self.assertEqual(run_driver(body)["error"], {"code": code, "message": message})

    def test_boto3_refuses_what_the_driver_refuses(self):
        # boto3 will not even build a 39-digit number; the raw text is refused the same way.
        with self.assertRaises(Exception):
            TypeSerializer().serialize(Decimal("1" * 39))
        out = run_driver('{"Item":{"n":{"N":"%s"}}}' % ("1" * 39))
        self.assertEqual(out["error"]["message"],
                         "Attempting to store more than 38 significant digits in a Number")


if __name__ == "__main__":
    unittest.main()
