"""DynamoDB PartiQL end to end: the AWS CLI and boto3 run SELECT, INSERT, UPDATE, DELETE and EXISTS
statements with ? parameters over the item engine: key lookups, Query pages in ORDER BY order
continued through NextToken, guarded writes with RETURNING, batches with one result per statement
in order, and transactions that run once per ClientRequestToken or are cancelled with their
reasons and write nothing. Bad statements are refused with DynamoDB's words and write nothing.
"""

import shutil
import unittest

from botocore.exceptions import ClientError

from harness import ServerTestCase
from iam_cli import CliError, aws_cli
from test_dynamodb_batches import create_tables, scan_all

EAST = "us-east-1"
MALFORMED = "Statement wasn't well formed, can't be processed: "


class PartiqlTest(ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.client = cls.server.client("dynamodb", region=EAST)
        create_tables(cls.client, {"Music": ("Artist", "SongTitle"), "Albums": ("Artist", None),
                                   "Scratch": ("pk", None)})

    def execute(self, statement, *parameters, **options):
        if parameters:
            options["Parameters"] = list(parameters)
        return self.client.execute_statement(Statement=statement, **options)

    def refused(self, call, code, message):
        with self.assertRaises(ClientError) as caught:
            call()
        error = caught.exception.response["Error"]
        self.assertEqual((error["Code"], error["Message"]), (code, message))
        return caught.exception.response

    def stored(self, table):
        return sorted(scan_all(self.client, table), key=repr)

    def test_insert_select_update_delete(self):
        insert = "INSERT INTO Music VALUE {'Artist':'B','SongTitle':'S1','Year':1999}"
        self.assertEqual(self.execute(insert)["Items"], [])
        self.refused(lambda: self.execute(insert), "DuplicateItemException",
                     "Duplicate primary key exists in table")
        found = self.execute("SELECT * FROM Music WHERE Artist=? AND SongTitle=?",
                             {"S": "B"}, {"S": "S1"})
        self.assertEqual(found["Items"], [{"Artist": {"S": "B"}, "SongTitle": {"S": "S1"},
                                           "Year": {"N": "1999"}}])
        self.assertNotIn("NextToken", found)
        projected = self.execute("SELECT Year FROM Music WHERE SongTitle='S1' AND Artist='B' "
                                 "AND Year > 2000")
        self.assertEqual(projected["Items"], [])

        updated = self.execute("UPDATE Music SET Plays = 1 SET Tags = set_add(Tags, <<'x'>>) "
                               "WHERE Artist='B' AND SongTitle='S1' RETURNING ALL NEW *")
        self.assertEqual(updated["Items"], [{"Artist": {"S": "B"}, "SongTitle": {"S": "S1"},
                                             "Year": {"N": "1999"}, "Plays": {"N": "1"},
                                             "Tags": {"SS": ["x"]}}])
        before = self.stored("Music")
        response = self.refused(
            lambda: self.execute("UPDATE Music SET Plays = 1 WHERE Artist='B' AND SongTitle='nope'"),
            "ConditionalCheckFailedException", "The conditional request failed")
        self.assertNotIn("Item", response)
        guarded = self.refused(
            lambda: self.execute("UPDATE Music SET Plays = 2 WHERE Artist='B' AND SongTitle='S1' "
                                 "AND Plays > 5", ReturnValuesOnConditionCheckFailure="ALL_OLD"),
            "ConditionalCheckFailedException", "The conditional request failed")
        self.assertEqual(guarded["Item"]["Plays"], {"N": "1"})
        self.assertEqual(self.stored("Music"), before)

        self.assertEqual(self.execute("DELETE FROM Music WHERE Artist='B' AND SongTitle='nope'")
                         ["Items"], [])
        deleted = self.execute("DELETE FROM Music WHERE Artist='B' AND SongTitle='S1' "
                               "RETURNING ALL OLD *")
        self.assertEqual(deleted["Items"][0]["Plays"], {"N": "1"})
        self.assertEqual(self.execute("SELECT * FROM Music WHERE Artist='B' AND SongTitle='S1'")
                         ["Items"], [])

    def test_pages_follow_order_by_and_next_token(self):
        for title in ["S3", "S1", "S5", "S2", "S4"]:
            self.execute("INSERT INTO Music VALUE {'Artist':'P','SongTitle':?}", {"S": title})
        self.execute("INSERT INTO Music VALUE {'Artist':'Q','SongTitle':'S9'}")
        for order, expected in [("DESC", ["S5", "S4", "S3", "S2", "S1"]),
                                ("ASC", ["S1", "S2", "S3", "S4", "S5"])]:
            seen, token, pages = [], None, 0
            while pages < 10:
                page = self.execute(f"SELECT SongTitle FROM Music WHERE Artist='P' "
                                    f"ORDER BY SongTitle {order}", Limit=2,
                                    **({"NextToken": token} if token else {}))
                pages += 1
                for item in page["Items"]:
                    self.assertEqual(list(item), ["SongTitle"])
                seen += [item["SongTitle"]["S"] for item in page["Items"]]
                token = page.get("NextToken")
                if not token:
                    break
            self.assertEqual(seen, expected)
        scanned = self.execute("SELECT * FROM Music WHERE SongTitle >= 'S5'")
        self.assertEqual(sorted(item["SongTitle"]["S"] for item in scanned["Items"]
                                if item["Artist"]["S"] in "PQ"), ["S5", "S9"])
        self.refused(lambda: self.execute("SELECT * FROM Music", NextToken="not-a-token"),
                     "ValidationException", "Invalid NextToken")

    def test_select_from_an_index(self):
        self.client.create_table(
            TableName="Tracks", BillingMode="PAY_PER_REQUEST",
            KeySchema=[{"AttributeName": "id", "KeyType": "HASH"}],
            AttributeDefinitions=[{"AttributeName": "id", "AttributeType": "S"},
                                  {"AttributeName": "genre", "AttributeType": "S"}],
            GlobalSecondaryIndexes=[{"IndexName": "ByGenre",
                                     "KeySchema": [{"AttributeName": "genre", "KeyType": "HASH"}],
                                     "Projection": {"ProjectionType": "KEYS_ONLY"}}])
        self.client.get_waiter("table_exists").wait(
            TableName="Tracks", WaiterConfig={"Delay": 0.2, "MaxAttempts": 100})
        for n, genre in enumerate(["jazz", "rock", "jazz"]):
            self.execute("INSERT INTO Tracks VALUE {'id':?,'genre':?,'len':3}",
                         {"S": f"t{n}"}, {"S": genre})
        found = self.execute('SELECT * FROM "Tracks"."ByGenre" WHERE genre = \'jazz\'')["Items"]
        self.assertEqual(sorted(item["id"]["S"] for item in found), ["t0", "t2"])
        self.assertTrue(all("len" not in item for item in found))
        self.refused(lambda: self.execute("SELECT * FROM Tracks.Nope WHERE genre = 'jazz'"),
                     "ValidationException", "The table does not have the specified index: Nope")
        self.refused(lambda: self.execute("SELECT * FROM Tracks.ByGenre WHERE genre = 'jazz'",
                                          ConsistentRead=True),
                     "ValidationException",
                     "Consistent reads are not supported on global secondary indexes")

    def test_batch_runs_each_statement_in_order(self):
        self.execute("INSERT INTO Albums VALUE {'Artist':'A1','Title':'First'}")
        reads = self.client.batch_execute_statement(Statements=[
            {"Statement": "SELECT * FROM Albums WHERE Artist=?", "Parameters": [{"S": "A1"}]},
            {"Statement": "SELECT * FROM Albums WHERE Artist='missing'"},
            {"Statement": "SELECT * FROM Albums WHERE Title='First'"},
        ])["Responses"]
        self.assertEqual(reads[0], {"TableName": "Albums",
                                    "Item": {"Artist": {"S": "A1"}, "Title": {"S": "First"}}})
        self.assertEqual(reads[1], {"TableName": "Albums"})
        self.assertEqual(reads[2]["Error"]["Code"], "ValidationError")
        self.assertEqual(reads[2]["Error"]["Message"],
                         "Where clause does not contain a mandatory equality on all key attributes")

        writes = self.client.batch_execute_statement(Statements=[
            {"Statement": "INSERT INTO Albums VALUE {'Artist':'A2'}"},
            {"Statement": "INSERT INTO Albums VALUE {'Artist':'A1'}"},
            {"Statement": "UPDATE Albums SET n = 1 WHERE Artist='A1' AND n = 7",
             "ReturnValuesOnConditionCheckFailure": "ALL_OLD"},
            {"Statement": "UPDATE Albums SET n = 2 WHERE Artist='A1' RETURNING ALL NEW *"},
        ])["Responses"]
        self.assertEqual(writes[0], {"TableName": "Albums"})
        self.assertEqual(writes[1]["Error"], {"Code": "DuplicateItem",
                                              "Message": "Duplicate primary key exists in table"})
        self.assertEqual(writes[2]["Error"]["Code"], "ConditionalCheckFailed")
        self.assertEqual(writes[2]["Error"]["Item"]["Title"], {"S": "First"})
        self.assertEqual(writes[3]["Item"]["n"], {"N": "2"})
        self.assertEqual(len(self.execute("SELECT * FROM Albums WHERE Artist='A2'")["Items"]), 1)

    def test_transactions(self):
        statements = [{"Statement": "INSERT INTO Scratch VALUE {'pk':'t1','n':1}"},
                      {"Statement": "UPDATE Scratch SET n = n + 1 WHERE pk='t0'"}]
        self.execute("INSERT INTO Scratch VALUE {'pk':'t0','n':0}")
        for _ in range(2):
            self.client.execute_transaction(TransactStatements=statements,
                                            ClientRequestToken="token-1")
        self.assertEqual(self.execute("SELECT n FROM Scratch WHERE pk='t0'")["Items"],
                         [{"n": {"N": "1"}}])
        self.refused(lambda: self.client.execute_transaction(
            TransactStatements=statements[:1], ClientRequestToken="token-1"),
            "IdempotentParameterMismatchException",
            "Request parameters do not match the parameters of the previous request with the same "
            "client token")

        before = self.stored("Scratch")
        response = self.refused(lambda: self.client.execute_transaction(TransactStatements=[
            {"Statement": "INSERT INTO Scratch VALUE {'pk':'t2'}"},
            {"Statement": "UPDATE Scratch SET n = 5 WHERE pk='absent'"}]),
            "TransactionCanceledException",
            "Transaction cancelled, please refer cancellation reasons for specific reasons "
            "[None, ConditionalCheckFailed]")
        self.assertEqual([r["Code"] for r in response["CancellationReasons"]],
                         ["None", "ConditionalCheckFailed"])
        response = self.refused(lambda: self.client.execute_transaction(TransactStatements=[
            {"Statement": "INSERT INTO Scratch VALUE {'pk':'t0'}"},
            {"Statement": "UPDATE Scratch SET n = 5 WHERE pk='t1'"}]),
            "TransactionCanceledException",
            "Transaction cancelled, please refer cancellation reasons for specific reasons "
            "[DuplicateItem, None]")
        self.assertEqual(self.stored("Scratch"), before)

        guarded = [{"Statement": "EXISTS(SELECT * FROM Albums WHERE Artist=?)",
                    "Parameters": [{"S": "guard"}]},
                   {"Statement": "UPDATE Scratch SET g = 1 WHERE pk='t1'"}]
        self.refused(lambda: self.client.execute_transaction(TransactStatements=guarded),
                     "TransactionCanceledException",
                     "Transaction cancelled, please refer cancellation reasons for specific "
                     "reasons [ConditionalCheckFailed, None]")
        self.execute("INSERT INTO Albums VALUE {'Artist':'guard'}")
        self.client.execute_transaction(TransactStatements=guarded)
        self.assertEqual(self.execute("SELECT g FROM Scratch WHERE pk='t1'")["Items"],
                         [{"g": {"N": "1"}}])

        read = self.client.execute_transaction(TransactStatements=[
            {"Statement": "SELECT n FROM Scratch WHERE pk='t0'"},
            {"Statement": "SELECT * FROM Scratch WHERE pk='nothing'"}])
        self.assertEqual(read["Responses"], [{"Item": {"n": {"N": "1"}}}, {}])

    def test_bad_statements_write_nothing(self):
        before = {table: self.stored(table) for table in ["Music", "Albums"]}
        mandatory = "Where clause does not contain a mandatory equality on all key attributes"
        cases = [
            ("SELECT * FROM Music ORDER BY SongTitle", [],
             "Must have WHERE clause in the statement when using ORDER BY clause."),
            ("UPDATE Music SET a=1", [], mandatory),
            ("UPDATE Music SET a=1 WHERE Artist='A'", [], mandatory),
            ("EXISTS(SELECT * FROM Music WHERE Artist='A' AND SongTitle='S')", [],
             "EXISTS is only supported in ExecuteTransaction"),
            ("INSERT INTO Music VALUE {'Artist':?,'SongTitle':?}", [{"S": "A"}],
             "Number of parameters in request and statement don't match."),
            ("SELECT * FROM Music;", [], MALFORMED + "Unexpected character: ;"),
            ("SELECT * FROM Music WHERE Artist = 'caf\u00e9' AND \u00e9", [],
             MALFORMED + "Unexpected character: \u00e9"),
            ("UPDATE Music SET a = " + "list_append(" * 65 + "a" + ", b)" * 65 +
             " WHERE Artist='A' AND SongTitle='S'", [], MALFORMED + "Statement is nested too deeply"),
            ("INSERT INTO Music VALUE " + "<<" * 65, [], MALFORMED + "Statement is nested too deeply"),
            ("INSERT INTO Music VALUE " + "<<" * 4000, [],
             MALFORMED + "Statement is nested too deeply"),
            ("INSERT INTO Music VALUE [1]", [],
             "Unsupported operation: Can not insert a value of type L; the value must be a map"),
        ]
        for statement, parameters, message in cases:
            with self.subTest(statement=statement[:60]):
                self.refused(lambda: self.execute(statement, *parameters),
                             "ValidationException", message)
        self.refused(lambda: self.execute("SELECT * FROM Nowhere WHERE k='a'"),
                     "ResourceNotFoundException", "Requested resource not found")
        self.refused(lambda: self.client.batch_execute_statement(Statements=[
            {"Statement": "SELECT * FROM Music WHERE Artist='A' AND SongTitle='S'"},
            {"Statement": "INSERT INTO Albums VALUE {'Artist':'mixed'}"}]),
            "ValidationException",
            "Batch must contain either all read statements or all write statements")
        self.refused(lambda: self.client.execute_transaction(TransactStatements=[
            {"Statement": "INSERT INTO Albums VALUE {'Artist':'mixed'}"},
            {"Statement": "UPDATE Albums SET a = 1 WHERE Artist='x' RETURNING ALL NEW *"}]),
            "ValidationException", "RETURNING is not supported in ExecuteTransaction")
        with self.assertRaises(ClientError) as caught:
            self.client.batch_execute_statement(
                Statements=[{"Statement": "SELECT * FROM Albums WHERE Artist='x'"}] * 26)
        message = caught.exception.response["Error"]["Message"]
        self.assertTrue(message.startswith("1 validation error detected: Value '[com.amazonaws."
                                           "dynamodb.v20120810.BatchStatementRequest@10000001, "))
        self.assertTrue(message.endswith("BatchStatementRequest@1000001a]' at 'statements' failed "
                                         "to satisfy constraint: Member must have length less "
                                         "than or equal to 25"))
        self.assertEqual({table: self.stored(table) for table in ["Music", "Albums"]}, before)


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class PartiqlCliTest(ServerTestCase):

    def cli(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "--region", EAST, "dynamodb", *arguments)

    def test_execute_statement_from_the_cli(self):
        create_tables(self.server.client("dynamodb", region=EAST), {"Music": ("Artist", "SongTitle")})
        insert = "INSERT INTO Music VALUE {'Artist':'A','SongTitle':'S2','Year':1999}"
        self.assertEqual(self.cli("execute-statement", "--statement", insert), {"Items": []})
        with self.assertRaises(CliError) as caught:
            self.cli("execute-statement", "--statement", insert)
        self.assertIn("DuplicateItemException", str(caught.exception))
        self.assertIn("Duplicate primary key exists in table", str(caught.exception))
        found = self.cli("execute-statement", "--statement",
                         "SELECT * FROM Music WHERE Artist=? AND SongTitle=?",
                         "--parameters", '[{"S":"A"},{"S":"S2"}]')
        self.assertEqual(found["Items"][0]["Year"], {"N": "1999"})
        for title in ["S1", "S3", "S4", "S5"]:
            self.cli("execute-statement", "--statement",
                     f"INSERT INTO Music VALUE {{'Artist':'A','SongTitle':'{title}'}}")
        seen, token = [], None
        for _ in range(10):
            page = self.cli("execute-statement", "--statement",
                            "SELECT SongTitle FROM Music WHERE Artist='A' ORDER BY SongTitle DESC",
                            "--limit", "2", *(["--next-token", token] if token else []))
            seen += [item["SongTitle"]["S"] for item in page["Items"]]
            token = page.get("NextToken")
            if not token:
                break
        self.assertEqual(seen, ["S5", "S4", "S3", "S2", "S1"])
        updated = self.cli("execute-statement", "--statement",
                           "UPDATE Music SET Plays = 1 WHERE Artist='A' AND SongTitle='S2' "
                           "RETURNING ALL NEW *")
        self.assertEqual(updated["Items"][0]["Plays"], {"N": "1"})


if __name__ == "__main__":
    unittest.main()
