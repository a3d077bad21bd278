"""Expressions built by boto3's own condition builder parse unchanged: each one goes through the
ddb_expressions driver, which parses it with the grammar of the request member that would carry
it and reports the tree, the placeholders used and any substitution left unused. The driver's
evaluate and apply modes test those conditions against TypeSerializer items and apply update
expressions written the way boto3 users write them."""

import base64
import json
import os
import subprocess
import unittest
from decimal import Decimal

from boto3.dynamodb.conditions import Attr, ConditionExpressionBuilder, Key
from boto3.dynamodb.types import Binary, TypeDeserializer, TypeSerializer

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


def on_item(mode, text, names, values, item):
    serializer = TypeSerializer()
    substitutions = {"ExpressionAttributeNames": names or {},
                     "ExpressionAttributeValues": {
                         key: wire(serializer.serialize(value))
                         for key, value in (values or {}).items()}}
    encoded = {name: wire(serializer.serialize(value)) for name, value in item.items()}
    result = subprocess.run([DRIVER, mode, text, json.dumps(substitutions), json.dumps(encoded)],
                            capture_output=True, check=True, timeout=60)
    return json.loads(result.stdout)


def unwired(value):
    """A DynamoDB JSON value from the driver with its base64 bytes decoded, for TypeDeserializer."""
    (tag, held), = value.items()
    if tag == "B":
        return {tag: base64.b64decode(held)}
    if tag == "BS":
        return {tag: [base64.b64decode(member) for member in held]}
    if tag == "L":
        return {tag: [unwired(member) for member in held]}
    if tag == "M":
        return {tag: {name: unwired(member) for name, member in held.items()}}
    return value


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


class EvaluateAndApplyTest(unittest.TestCase):
    ITEM = {
        "n": 1,
        "s": "abc",
        "u": "h\u00e9llo",
        "l": [1, 2],
        "ss": {"x", "y"},
        "ns": {10},
        "a": {"b": [0, 1, 2]},
    }
    TRUTHS = [
        (Attr("missing").ne(1), True),
        (Attr("missing").eq(1), False),
        (Attr("missing").lt(1), False),
        (Attr("missing").gte(1), False),
        (Attr("s").lt(1), False),
        (Attr("s").ne(1), True),
        (Attr("n").eq(Decimal("1.0")), True),
        (Attr("n").eq(Decimal("10E-1")), True),
        (Attr("n").lt(Decimal("1.0")), False),
        (Attr("l").eq([1, 2]), True),
        (Attr("l").eq([2, 1]), False),
        (Attr("ss").eq({"y", "x"}), True),
        (Attr("u").size().eq(5), True),
        (Attr("ns").contains(Decimal("1E1")), True),
        (Attr("a.b[2]").exists(), True),
        (Attr("a.b[3]").exists(), False),
        (Attr("missing").between(1, 2), False),
        (Attr("missing").is_in([1, 2]), False),
    ]

    def evaluate(self, condition, item):
        text, names, values = built(condition)
        result = on_item("evaluate", text, names, values, item)
        self.assertNotIn("error", result, text)
        return result["matches"]

    def test_conditions_against_an_item(self):
        for condition, expected in self.TRUTHS:
            with self.subTest(expected=expected, text=built(condition)[0]):
                self.assertIs(self.evaluate(condition, self.ITEM), expected)

    def test_not_exists_on_an_empty_item(self):
        self.assertTrue(self.evaluate(~Attr("x").exists(), {}))

    def applied(self, text, names, values, item):
        result = on_item("apply", text, names, values, item)
        self.assertNotIn("error", result, text)
        deserializer = TypeDeserializer()
        return {name: deserializer.deserialize(unwired(value))
                for name, value in result["item"].items()}

    def test_updates_as_boto3_users_write_them(self):
        item = {"pk": "k", "count": Decimal("0.1"), "tags": {"a"}, "old": "x", "l": ["p"]}
        after = self.applied("SET #c = #c + :one ADD #tags :new REMOVE #old",
                             {"#c": "count", "#tags": "tags", "#old": "old"},
                             {":one": Decimal("0.2"), ":new": {"b", "c"}}, item)
        self.assertEqual(after, {"pk": "k", "count": Decimal("0.3"), "tags": {"a", "b", "c"},
                                 "l": ["p"]})
        self.assertEqual(str(after["count"]), "0.3")
        after = self.applied("SET a = b, b = a, l = list_append(:x, l)", None,
                             {":x": ["q"]}, {"a": 1, "b": 2, "l": ["p"]})
        self.assertEqual(after, {"a": 2, "b": 1, "l": ["q", "p"]})

    def test_refused_updates(self):
        cases = [
            ("SET m.x.y = :v", {":v": 1},
             "The document path provided in the update expression is invalid for update"),
            ("SET a = nothing", None,
             "The provided expression refers to an attribute that does not exist in the item"),
            ("ADD s :v", {":v": 1},
             "An operand in the update expression has an incorrect data type"),
        ]
        for text, values, message in cases:
            with self.subTest(text=text):
                result = on_item("apply", text, None, values, {"m": {}, "s": "x"})
                self.assertEqual(result["error"],
                                 {"code": "ValidationException", "message": message})


if __name__ == "__main__":
    unittest.main()
