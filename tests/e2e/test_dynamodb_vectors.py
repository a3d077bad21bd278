"""DynamoDB vector indexes end to end, with requests that botocore signs (SigV4Auth over an
AWSRequest: no SDK knows these members): a table created with a EUCLIDEAN index searched by its
HASH attribute (nearest first, ties in key order, an item with a string vector never found),
a COSINE index added by UpdateTable that is backfilling until it settles and then covers the
earlier items, and the errors of a bad search or a sixth index; under enforcement "all" an IAM
user searches only where a policy allows dynamodb:SearchVectors on the table.
"""

import json
import time
import unittest
import urllib.request

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import ACCOUNT_ID, ServerTestCase
from test_authorization import EnforcedServer

EAST = "us-east-1"


def vector_index(name, distance, hash_attribute=None):
    index = {"IndexName": name, "VectorAttribute": {"AttributeName": "v"}, "Dimensions": 2,
             "DistanceFunction": distance, "Projection": {"ProjectionType": "ALL"}}
    if hash_attribute:
        index["SearchSchema"] = [{"AttributeName": hash_attribute,
                                  "SearchSchemaElementType": "HASH"}]
    return index


def numbers(*values):
    return {"L": [{"N": str(v)} for v in values]}


class SignedCalls:
    """DynamoDB calls signed with botocore, by the root unless another caller is named."""

    def call(self, operation, body, caller=None):
        """(status, decoded reply) of one signed DynamoDB call."""
        request = botocore.awsrequest.AWSRequest(
            method="POST", url=self.server.endpoint + "/", data=json.dumps(body),
            headers={"Content-Type": "application/x-amz-json-1.0",
                     "X-Amz-Target": f"DynamoDB_20120810.{operation}"})
        key, secret = ((self.server.access_key, self.server.secret_key) if caller is None
                       else (caller["key"], caller["secret"]))
        credentials = botocore.credentials.Credentials(key, secret)
        botocore.auth.SigV4Auth(credentials, "dynamodb", EAST).add_auth(request)
        prepared = urllib.request.Request(request.url, data=request.body,
                                          headers=dict(request.headers), method="POST")
        try:
            with urllib.request.urlopen(prepared, timeout=30) as reply:
                return reply.status, json.loads(reply.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read())

    def ok(self, operation, body):
        status, reply = self.call(operation, body)
        self.assertEqual(status, 200, reply)
        return reply

    def refused(self, operation, body, code, message):
        status, reply = self.call(operation, body)
        self.assertEqual(status, 400, reply)
        self.assertTrue(reply["__type"].endswith("#" + code), reply)
        self.assertEqual(reply["message"], message)

    def settled(self, name, deadline=60):
        end = time.monotonic() + deadline
        while True:
            table = self.ok("DescribeTable", {"TableName": name})["Table"]
            if table["TableStatus"] == "ACTIVE" and all(
                    i["IndexStatus"] == "ACTIVE" and not i.get("Backfilling")
                    for i in table.get("VectorIndexes", [])):
                return table
            self.assertLess(time.monotonic(), end, table)
            time.sleep(0.1)

    @staticmethod
    def search(index, vector, top_k, condition=None, values=None):
        body = {"TableName": "Shapes", "IndexName": index,
                "SearchVector": numbers(*vector)["L"], "TopK": top_k}
        if condition:
            body["SearchConditionExpression"] = condition
            body["ExpressionAttributeValues"] = values
        return body



class VectorSearchTest(SignedCalls, ServerTestCase):

    def test_search_then_an_index_added_later(self):
        self.ok("CreateTable", {
            "TableName": "Shapes", "BillingMode": "PAY_PER_REQUEST",
            "AttributeDefinitions": [{"AttributeName": "Id", "AttributeType": "S"}],
            "KeySchema": [{"AttributeName": "Id", "KeyType": "HASH"}],
            "VectorIndexes": [vector_index("ByShape", "EUCLIDEAN", "Genre")]})
        self.settled("Shapes")
        for key, vector in [("d", numbers(0, 1)), ("c", numbers(1, 0)), ("b", numbers(0, 1)),
                            ("a", {"S": "[1, 0]"})]:
            self.ok("PutItem", {"TableName": "Shapes", "Item": {
                "Id": {"S": key}, "Genre": {"S": "rock"}, "v": vector}})

        rock = {":g": {"S": "rock"}}
        found = self.ok("SearchVectors", self.search("ByShape", (1, 0), 2, "Genre = :g", rock))
        self.assertEqual([(r["Item"]["Id"]["S"], r["Score"]) for r in found["SearchResults"]],
                         [("c", 0), ("b", 2 ** 0.5)])
        found = self.ok("SearchVectors", self.search("ByShape", (0, 1), 10, "Genre = :g", rock))
        self.assertEqual([r["Item"]["Id"]["S"] for r in found["SearchResults"]], ["b", "d", "c"])

        self.refused("SearchVectors",
                     self.search("ByShape", (1, 0), 2, "Genre = :g OR Genre = :h",
                                 dict(rock, **{":h": {"S": "jazz"}})),
                     "ValidationException",
                     "Search conditions support equality joined with AND only")
        self.refused("SearchVectors", self.search("ByShape", (1, 0), 2), "ValidationException",
                     "SearchConditionExpression must provide equality for the HASH attribute")

        added = self.ok("UpdateTable", {"TableName": "Shapes", "VectorIndexUpdates": [
            {"Create": vector_index("Cosine", "COSINE")}]})["TableDescription"]
        self.assertEqual(added["VectorIndexes"][1]["IndexStatus"], "CREATING")
        table = self.settled("Shapes")
        self.assertEqual(table["VectorIndexes"][1]["ItemCount"], 3)
        found = self.ok("SearchVectors", self.search("Cosine", (-1, 0), 3))
        self.assertEqual([(r["Item"]["Id"]["S"], r["Score"]) for r in found["SearchResults"]],
                         [("b", 1), ("d", 1), ("c", 2)])

        for number in range(3):
            self.ok("UpdateTable", {"TableName": "Shapes", "VectorIndexUpdates": [
                {"Create": vector_index(f"More{number}", "DOT_PRODUCT")}]})
            self.settled("Shapes")
        before = self.ok("DescribeTable", {"TableName": "Shapes"})["Table"]
        self.refused("UpdateTable", {"TableName": "Shapes", "VectorIndexUpdates": [
            {"Create": vector_index("Sixth", "DOT_PRODUCT")}]}, "ValidationException",
            "Local limit is five vector indexes per table")
        self.assertEqual(self.ok("DescribeTable", {"TableName": "Shapes"})["Table"], before)


class UserSearchTest(SignedCalls, EnforcedServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.start_server("all")

    def test_a_user_searches_where_a_policy_allows(self):
        self.ok("CreateTable", {
            "TableName": "Shapes", "BillingMode": "PAY_PER_REQUEST",
            "AttributeDefinitions": [{"AttributeName": "Id", "AttributeType": "S"}],
            "KeySchema": [{"AttributeName": "Id", "KeyType": "HASH"}],
            "VectorIndexes": [vector_index("ByShape", "DOT_PRODUCT")]})
        self.settled("Shapes")
        search = self.search("ByShape", (1, 0), 1)
        status, reply = self.call("SearchVectors", search, caller=self.alice)
        self.assertEqual((status, reply["__type"].split("#")[-1]), (403, "AccessDeniedException"))

        self.client("iam").put_user_policy(
            UserName="alice", PolicyName="search", PolicyDocument=json.dumps({
                "Version": "2012-10-17",
                "Statement": [{"Effect": "Allow", "Action": "dynamodb:SearchVectors",
                               "Resource": f"arn:aws:dynamodb:{EAST}:{ACCOUNT_ID}:table/Shapes"}]}))
        status, reply = self.call("SearchVectors", search, caller=self.alice)
        self.assertEqual((status, reply), (200, {"SearchResults": []}))


if __name__ == "__main__":
    unittest.main()
