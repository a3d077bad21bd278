"""Expressions built by boto3's own condition builder parse unchanged: each one goes through the
ddb_expressions driver, which parses it with the grammar of the request member that would carry
it and reports the tree, the placeholders used and any substitution left unused."""

import base64
import json
import os
import subprocess
import unittest
from decimal import Decimal

from boto3.dynamodb.conditions import Attr, ConditionExpressionBuilder, Key
from boto3.dynamodb.types import Binary, TypeSerializer

DRIVER = os.path.join(os.environ.get("QUORAVIN_BUILD_DIR", "../../build"), "drivers",
                      "ddb_expressions")


def wire(value):
    """A TypeSerializer value as it travels in a request: bytes in base64."""
    if isinstance(value, dict):
        return {key: wire(member) for key, member in value.items()}
    if isinstance(value, list):
        return [wire(member) for member in value]
    if isinstance(value, (bytes, bytearray)):
        return base64.b64encode(bytes(value)).decode()
    if isinstance(value, Binary):
        return base64.b64encode(value.value).decode()
    return value


def parse(member, text, names=None, values=None):
    serializer = TypeSerializer()
    substitutions = {}
    if names:
        substitutions["ExpressionAttributeNames"] = names
    if values:
        substitutions["ExpressionAttributeValues"] = {
            key: wire(serializer.serialize(value)) for key, value in values.items()}
    result = subprocess.run([DRIVER, member, text, json.dumps(substitutions)],
                            capture_output=True, check=True, timeout=60)
    return json.loads(result.stdout)


def built(condition, key=False):
    expression = ConditionExpressionBuilder().build_expression(condition, is_key_condition=key)
    return (expression.condition_expression, expression.attribute_name_placeholders,
            expression.attribute_value_placeholders)


class BuilderExpressionsTest(unittest.TestCase):
    CASES = [
        (Attr("a").eq(1) & Attr("b").between(1, 5),
         "And([a] = {N:1}, [b] BETWEEN {N:1} AND {N:5})"),
        (Attr("m.x[2]").size().gt(3) | ~Attr("c").exists(),
         "Or(size([m, x, [2]]) > {N:3}, Not(attribute_exists([c])))"),
        (Attr("a").is_in([1, "two", Binary(b"\x00\xff")]), "[a] IN ({N:1}, {S:two}, {B:AP8=})"),
        (Attr("a").begins_with("pre"), "begins_with([a], {S:pre})"),
        (Attr("a").attribute_type("SS"), "attribute_type([a], {S:SS})"),
        (Attr("a").contains("x") & Attr("b").not_exists(),
         "And(contains([a], {S:x}), attribute_not_exists([b]))"),
        (Attr("Name").ne(None) | Attr("size").lte(Decimal("2.50")) & Attr("b").eq({"k": [True]}),
         "Or([Name] <> {NULL:true}, And([size] <= {N:2.5}, [b] = {M:{k={L:[{BOOL:true}]}}}))"),
        (~(Attr("a").lt("m") | Attr("a").gt("t")),
         "Not(Or([a] < {S:m}, [a] > {S:t}))"),
    ]

    def check(self, member, condition, expected, key=False):
        text, names, values = built(condition, key)
        result = parse(member, text, names, values)
        self.assertNotIn("error", result, text)
        self.assertNotIn("unused", result, text)
        self.assertEqual(result["tree"], expected, text)
        self.assertEqual(set(result["names"]), set(names), text)
        self.assertEqual(set(result["values"]), set(values), text)

    def test_conditions_and_filters(self):
        for condition, expected in self.CASES:
            for member in ("ConditionExpression", "FilterExpression"):
                with self.subTest(member=member, expected=expected):
                    self.check(member, condition, expected)

    def test_key_condition(self):
        self.check("KeyConditionExpression", Key("pk").eq("a") & Key("sk").between("a", "z"),
                   "And([pk] = {S:a}, [sk] BETWEEN {S:a} AND {S:z})", key=True)
        self.check("KeyConditionExpression", Key("pk").eq(1) & Key("sk").begins_with("x"),
                   "And([pk] = {N:1}, begins_with([sk], {S:x}))", key=True)

    def test_refusals_keep_the_exact_texts(self):
        text, names, values = built(Attr("a").attribute_type("STRING"))
        self.assertEqual(parse("ConditionExpression", text, names, values)["error"], {
            "code": "ValidationException",
            "message": "Invalid ConditionExpression: Invalid attribute type name found; type: "
                       "STRING, valid types: { B,NULL,SS,BOOL,L,BS,N,NS,S,M }"})
        text, names, values = built(Attr("a").exists())
        self.assertEqual(parse("KeyConditionExpression", text, names, values)["error"]["message"],
                         "Invalid KeyConditionExpression: The function is not allowed to be used "
                         "this way in an expression; function: attribute_exists")
        text, names, values = built(Attr("a").between(10, 1))
        self.assertEqual(parse("FilterExpression", text, names, values)["error"]["message"],
                         "Invalid FilterExpression: The BETWEEN operator requires upper bound to "
                         "be greater than or equal to lower bound; lower bound operand: "
                         "AttributeValue: {N:10}, upper bound operand: AttributeValue: {N:1}")

    def test_unused_substitutions_are_named(self):
        text, names, values = built(Attr("a").eq(1))
        names = dict(names, **{"#b": "b", "#A": "A"})
        values = dict(values, **{":z": 1})
        self.assertEqual(parse("ConditionExpression", text, names, values)["unused"],
                         "Value provided in ExpressionAttributeNames unused in expressions: keys: "
                         "{#A, #b}")

    def test_update_and_projection(self):
        serializer_values = {":n": 1, ":l": ["x"], ":s": {"a", "b"}}
        result = parse("UpdateExpression",
                       "SET #a = list_append(if_not_exists(#a, :l), :l) ADD c :n DELETE d :s",
                       {"#a": "a"}, serializer_values)
        self.assertEqual(result["tree"], "SET [a] = list_append(if_not_exists([a], {L:[{S:x}]}), "
                                         "{L:[{S:x}]}); ADD [c] {N:1}; DELETE [d] {SS:[a, b]}")
        self.assertNotIn("unused", result)
        result = parse("ProjectionExpression", "a, #n, c.d[3]", {"#n": "x.y"})
        self.assertEqual(result["tree"], "[a], [x.y], [c, d, [3]]")


if __name__ == "__main__":
    unittest.main()
