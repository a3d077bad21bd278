"""DynamoDB's nesting limit on values that writes compose, end to end with boto3 under
enforcement "all": an IAM user allowed only CreateTable, PutItem, UpdateItem and GetItem on her
own table repeats an UpdateItem that copies an attribute into its own innermost map, and every
call is refused with PutItem's "Nesting Levels have exceeded supported limits" while the item
stays as it was and the server keeps answering; each other way to nest a value below another
(a nested SET of a given, defaulted, appended or copied value, a transaction's Update, PartiQL
UPDATE alone and in a transaction) is refused the same way, and a result of exactly 32 levels
is stored.
"""

import json
import unittest

import botocore.config
from botocore.exceptions import ClientError

from harness import ACCOUNT_ID, REGIONS, ServerTestCase, session

ENFORCED = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}
REFUSAL = ("ValidationException", "Nesting Levels have exceeded supported limits")
# The longest path of names "a" whose "SET <path> = a" stays within the 4 KB expression limit.
MAX_NAMES = 1990
# Calls of the copying loop: stored, their results would reach some 75,000 levels.
CALLS = 40


def maps(levels, leaf=None):
    """DynamoDB JSON of `levels` maps, each holding the next under "a", the last holding `leaf`."""
    value = {"M": {} if leaf is None else {"leaf": leaf}}
    for _ in range(levels - 1):
        value = {"M": {"a": value}}
    return value


def partiql_maps(levels):
    text = "'x'"
    for _ in range(levels):
        text = "{'a': " + text + "}"
    return text


def key_schema():
    return {"KeySchema": [{"AttributeName": "pk", "KeyType": "HASH"}],
            "AttributeDefinitions": [{"AttributeName": "pk", "AttributeType": "S"}],
            "BillingMode": "PAY_PER_REQUEST"}


class DynamoDbNestingTest(ServerTestCase):
    server_config = ENFORCED

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root = cls.server.client("dynamodb")

    def user_client(self, name, table):
        iam = self.server.client("iam")
        iam.create_user(UserName=name)
        iam.put_user_policy(UserName=name, PolicyName="own-table", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow",
                "Action": ["dynamodb:CreateTable", "dynamodb:PutItem", "dynamodb:UpdateItem",
                           "dynamodb:GetItem"],
                "Resource": f"arn:aws:dynamodb:{REGIONS[0]}:{ACCOUNT_ID}:table/{table}"}]}))
        key = iam.create_access_key(UserName=name)["AccessKey"]
        return session().client(
            "dynamodb", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                          read_timeout=60))

    def create(self, client, table):
        client.create_table(TableName=table, **key_schema())
        # The account's own client waits: DescribeTable is not among a narrow user's actions.
        self.root.get_waiter("table_exists").wait(
            TableName=table, WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})

    def outcome(self, call):
        """None when the call succeeded, else (code, message) of its refusal."""
        try:
            call()
        except ClientError as refusal:
            error = refusal.response["Error"]
            return error["Code"], error["Message"]
        return None

    def test_an_update_copying_an_attribute_into_itself_is_refused_every_time(self):
        alice = self.user_client("alice", "alice-notes")
        self.create(alice, "alice-notes")
        key = {"pk": {"S": "note"}}
        item = {**key, "a": maps(30, {"S": "x"})}
        alice.put_item(TableName="alice-notes", Item=item)

        # The caller's loop: each call sets a copy of `a` under its innermost map as far as the
        # path can reach, so a stored result would nest deeper with every call.
        depth = 30
        outcomes = []
        for _ in range(CALLS):
            names = min(depth + 1, MAX_NAMES)
            expression = "SET " + ".".join(["a"] * names) + " = a"
            self.assertLess(len(expression), 4096)
            outcome = self.outcome(lambda: alice.update_item(
                TableName="alice-notes", Key=key, UpdateExpression=expression))
            outcomes.append(outcome)
            if outcome is None:
                depth += names - 1
        self.assertEqual(outcomes, [REFUSAL] * CALLS)

        self.assertIsNone(self.server.process.poll())
        stored = alice.get_item(TableName="alice-notes", Key=key, ConsistentRead=True)["Item"]
        self.assertEqual(stored, item)
        # The user's policy still holds her to her own table.
        self.assertEqual(self.outcome(lambda: alice.list_tables())[0], "AccessDeniedException")

    def test_every_write_that_nests_a_value_below_another_is_refused(self):
        self.create(self.root, "nesting")
        key = {"pk": {"S": "k"}}
        item = {**key, "m": {"M": {}}, "deep": maps(32, {"S": "x"})}
        self.root.put_item(TableName="nesting", Item=item)
        values = {":v32": maps(32), ":v31": maps(31), ":l32": {"L": [maps(31)]}}

        def update(expression, names=()):
            used = {name: values[name] for name in names}
            return lambda: self.root.update_item(
                TableName="nesting", Key=key, UpdateExpression=expression,
                **({"ExpressionAttributeValues": used} if used else {}))

        transact = lambda: self.root.transact_write_items(TransactItems=[{"Update": {
            "TableName": "nesting", "Key": key, "UpdateExpression": "SET m.x = :v32",
            "ExpressionAttributeValues": {":v32": values[":v32"]}}}])
        statement = f"UPDATE nesting SET m.x = {partiql_maps(32)} WHERE pk = 'k'"
        cases = [
            ("a given value", update("SET m.x = :v32", [":v32"]), REFUSAL),
            ("a default", update("SET m.x = if_not_exists(m.y, :v32)", [":v32"]), REFUSAL),
            ("an appended list", update("SET m.x = list_append(:l32, :l32)", [":l32"]), REFUSAL),
            ("a copied attribute", update("SET m.x = deep"), REFUSAL),
            ("a transaction's update", transact, ("TransactionCanceledException", None)),
            ("a PartiQL update", lambda: self.root.execute_statement(Statement=statement),
             REFUSAL),
            ("a PartiQL transaction", lambda: self.root.execute_transaction(
                TransactStatements=[{"Statement": statement}]),
             ("TransactionCanceledException", None)),
        ]
        for name, call, expected in cases:
            with self.subTest(name):
                try:
                    call()
                except ClientError as refusal:
                    error = refusal.response["Error"]
                    self.assertEqual(error["Code"], expected[0], error)
                    if expected[1] is not None:
                        self.assertEqual(error["Message"], expected[1])
                    else:
                        self.assertEqual(refusal.response["CancellationReasons"], [
                            {"Code": "ValidationError", "Message": REFUSAL[1]}])
                else:
                    self.fail("the write was stored")
                stored = self.root.get_item(TableName="nesting", Key=key, ConsistentRead=True)
                self.assertEqual(stored["Item"], item)

        # Exactly the limit is stored, as PutItem stores it.
        update("SET m.x = :v31", [":v31"])()
        stored = self.root.get_item(TableName="nesting", Key=key, ConsistentRead=True)["Item"]
        self.assertEqual(stored["m"], {"M": {"x": maps(31)}})


if __name__ == "__main__":
    unittest.main()
