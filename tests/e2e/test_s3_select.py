"""S3 Select end to end with boto3 and the AWS CLI: SelectObjectContent over CSV (with a header,
a scan range), gzip JSON LINES, a JSON DOCUMENT list and an SSE-C object, answered as an event
stream that botocore parses and whose CRCs it checks; queries that reach past the object's table
refused with "UnsupportedSqlOperation" while honest ones answer; and bad requests refused with
their codes.
"""

import base64
import bz2
import gzip
import hashlib
import os
import shutil
import tempfile
import unittest

import botocore.exceptions

from test_s3_buckets import BucketServer

CSV = b"name,age\nann,31\nbob,25\n"
CUSTOMER_KEY = b"0123456789abcdef0123456789abcdef"


def csv_input(header="USE", **extra):
    return {"CSV": dict({"FileHeaderInfo": header}, **extra)}


class SelectServer(BucketServer):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s3 = cls.server.client("s3")
        s3.create_bucket(Bucket="sel")
        s3.put_object(Bucket="sel", Key="p.csv", Body=CSV)

    def select(self, key, expression, input_serialization, output=None, **extra):
        """The events of one Select, as botocore parsed them: a list of (type, payload)."""
        reply = self.client("s3").select_object_content(
            Bucket="sel", Key=key, Expression=expression, ExpressionType="SQL",
            InputSerialization=input_serialization,
            OutputSerialization=output or {"CSV": {}}, **extra)
        events = []
        for event in reply["Payload"]:
            (kind, payload), = event.items()
            events.append((kind, payload))
        return events

    def records(self, *arguments, **options):
        return b"".join(payload["Payload"] for kind, payload in self.select(*arguments, **options)
                        if kind == "Records")

    def refusal(self, key, expression, input_serialization=None, output=None, **extra):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            self.select(key, expression, input_serialization or csv_input(), output, **extra)
        return caught.exception.response["Error"]["Code"]


class SelectTest(SelectServer, unittest.TestCase):

    def test_csv_with_header_answers_records_stats_and_end(self):
        events = self.select("p.csv", "SELECT name FROM s3object WHERE CAST(age AS INTEGER) > 30",
                             csv_input())
        self.assertEqual([kind for kind, _ in events], ["Records", "Stats", "End"])
        self.assertEqual(events[0][1]["Payload"], b"ann\n")
        self.assertEqual(events[1][1]["Details"],
                         {"BytesScanned": 23, "BytesProcessed": 23, "BytesReturned": 4})

    def test_cli_writes_the_records_to_its_file(self):
        work = tempfile.mkdtemp(prefix="quoravin-s3-select-")
        self.addCleanup(shutil.rmtree, work)
        out = os.path.join(work, "out.csv")
        status, _, err = self.aws(
            "s3api", "select-object-content", "--bucket", "sel", "--key", "p.csv",
            "--expression", "SELECT name FROM s3object WHERE CAST(age AS INTEGER) > 30",
            "--expression-type", "SQL",
            "--input-serialization", '{"CSV": {"FileHeaderInfo": "USE"}}',
            "--output-serialization", '{"CSV": {}}', out)
        self.assertEqual(status, 0, err)
        with open(out, "rb") as written:
            self.assertEqual(written.read(), b"ann\n")

    def test_gzip_json_lines_and_a_document_list_give_members_in_byte_order(self):
        s3 = self.client("s3")
        lines = b'{"b": 1, "a": "x"}\n\n{"c": 2.5, "a": null}\r\n'
        s3.put_object(Bucket="sel", Key="l.json.gz", Body=gzip.compress(lines))
        s3.put_object(Bucket="sel", Key="d.json",
                      Body=b'[{"b": true, "a": 1}, {"c": "z"}]')
        s3.put_object(Bucket="sel", Key="l.json.bz2", Body=bz2.compress(lines))
        json_out = {"JSON": {}}
        self.assertEqual(
            self.records("l.json.gz", "SELECT * FROM s3object",
                         {"JSON": {"Type": "LINES"}, "CompressionType": "GZIP"}, json_out),
            b'{"a":"x","b":1,"c":null}\n{"a":null,"b":null,"c":2.5}\n')
        self.assertEqual(
            self.records("l.json.bz2", "SELECT c, a FROM s3object WHERE c IS NOT NULL",
                         {"JSON": {"Type": "LINES"}, "CompressionType": "BZIP2"}, json_out),
            b'{"a":null,"c":2.5}\n')
        self.assertEqual(
            self.records("d.json", "SELECT s.c, s.a FROM s3object s",
                         {"JSON": {"Type": "DOCUMENT"}}, {"CSV": {}}),
            b",1\nz,\n")

    def test_progress_is_added_only_when_asked(self):
        events = self.select("p.csv", "SELECT count(*) FROM s3object", csv_input(),
                             RequestProgress={"Enabled": True})
        self.assertEqual([kind for kind, _ in events], ["Records", "Progress", "Stats", "End"])
        self.assertEqual(events[0][1]["Payload"], b"2\n")
        self.assertEqual(events[1][1]["Details"], events[2][1]["Details"])

    def test_scan_range_selects_records_by_their_first_byte(self):
        # "name,age\n" is bytes 0-8, "ann,31\n" 9-15, "bob,25\n" 16-22.
        self.assertEqual(
            self.records("p.csv", "SELECT _1 FROM s3object", csv_input("NONE"),
                         ScanRange={"Start": 10, "End": 16}),
            b"bob\n")
        self.assertEqual(
            self.records("p.csv", "SELECT _1 FROM s3object", csv_input("NONE"),
                         ScanRange={"Start": 9, "End": 9}),
            b"ann\n")

    def test_sse_c_object_is_selected_with_its_key(self):
        key = {"SSECustomerAlgorithm": "AES256", "SSECustomerKey": CUSTOMER_KEY.decode()}
        self.client("s3").put_object(Bucket="sel", Key="secret.csv", Body=CSV, **key)
        self.assertEqual(self.refusal("secret.csv", "SELECT * FROM s3object"), "InvalidRequest")
        self.assertEqual(self.records("secret.csv", "SELECT age FROM s3object", csv_input(),
                                      **key), b"31\n25\n")

    def test_queries_reaching_past_the_table_are_refused(self):
        for expression in [
                "SELECT lower(name) FROM s3object",
                'SELECT "lower"(name) FROM s3object',
                "SELECT [hex](name) FROM s3object",
                "SELECT \"'\", (SELECT group_concat(name) FROM pragma_function_list), \"'\" "
                "FROM s3object",
                "SELECT fts3_tokenizer('x') FROM s3object",
                "SELECT zeroblob(1000000000) FROM s3object",
                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                "SELECT * FROM s3object",
                'SELECT "printf"(\'%s\', name) FROM s3object',
        ]:
            with self.subTest(expression=expression):
                self.assertEqual(self.refusal("p.csv", expression), "UnsupportedSqlOperation")
        self.assertEqual(self.refusal("p.csv", "SELECT * FROM s3object; DROP TABLE input"),
                         "ParseUnexpectedToken")
        # The table is still whole.
        self.assertEqual(self.records("p.csv", "SELECT count(*) FROM s3object", csv_input()),
                         b"2\n")

    def test_honest_queries_answer(self):
        for expression, expected in [
                ("SELECT * FROM s3object", b"ann,31\nbob,25\n"),
                ("SELECT count(*) FROM s3object", b"2\n"),
                ("SELECT name FROM s3object WHERE name LIKE 'b%'", b"bob\n"),
                ("SELECT count(*) AS n, age FROM s3object GROUP BY age ORDER BY age",
                 b"1,25\n1,31\n"),
                ("SELECT CAST(age AS INTEGER) + 1 FROM s3object LIMIT 1", b"32\n"),
                ("SELECT t.name FROM s3object t WHERE t.name IN ('ann', 'x')", b"ann\n"),
        ]:
            with self.subTest(expression=expression):
                self.assertEqual(self.records("p.csv", expression, csv_input()), expected)

    def test_bad_requests_are_refused_with_their_codes(self):
        s3 = self.client("s3")
        s3.put_object(Bucket="sel", Key="aa.csv", Body=b"a,a\n1,2\n")
        self.assertEqual(self.refusal("aa.csv", "SELECT * FROM s3object"), "InvalidColumnIndex")
        self.assertEqual(
            self.refusal("p.csv", "SELECT * FROM s3object",
                         csv_input(QuoteEscapeCharacter="\\")), "NotImplemented")
        s3.put_object(Bucket="sel", Key="p.csv.gz", Body=gzip.compress(CSV))
        self.assertEqual(
            self.refusal("p.csv.gz", "SELECT * FROM s3object",
                         {"CSV": {}, "CompressionType": "GZIP"}, ScanRange={"Start": 0}),
            "InvalidRequest")
        self.assertEqual(self.refusal("p.csv", "SELECT * FROM s3object",
                                      {"CSV": {}, "JSON": {"Type": "LINES"}}), "InvalidRequest")
        # botocore does not check the enumeration, so the lower-case type reaches the server.
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            self.client("s3").select_object_content(
                Bucket="sel", Key="p.csv", Expression="SELECT * FROM s3object",
                ExpressionType="sql", InputSerialization=csv_input(),
                OutputSerialization={"CSV": {}})
        self.assertEqual(caught.exception.response["Error"]["Code"], "InvalidExpressionType")
        self.assertEqual(self.refusal("p.csv", "SELECT * FROM s3object", {"Parquet": {}}),
                         "NotImplemented")
        self.assertEqual(self.refusal("nothing.csv", "SELECT * FROM s3object"), "NoSuchKey")

    def test_a_document_type_declaration_is_malformed(self):
        body = (b'<?xml version="1.0"?><!DOCTYPE r [<!ENTITY e "x">]>'
                b'<SelectObjectContentRequest><Expression>SELECT * FROM s3object</Expression>'
                b'<ExpressionType>SQL</ExpressionType><InputSerialization><CSV/>'
                b'</InputSerialization><OutputSerialization><CSV/></OutputSerialization>'
                b'</SelectObjectContentRequest>')
        status, _, reply = self.signed("POST", "/sel/p.csv?select&select-type=2", body)
        self.assertEqual(status, 400)
        self.assertIn(b"<Code>MalformedXML</Code>", reply)

    def test_inputs_past_32_mib_are_refused(self):
        s3 = self.client("s3")
        limit = 32 * 1024 * 1024
        s3.put_object(Bucket="sel", Key="big.csv", Body=b"x" * (limit + 1))
        s3.put_object(Bucket="sel", Key="bomb.csv.gz", Body=gzip.compress(b"\n" * (limit + 1)))
        self.assertEqual(self.refusal("big.csv", "SELECT count(*) FROM s3object"),
                         "OverMaxRecordSize")
        self.assertEqual(self.refusal("bomb.csv.gz", "SELECT count(*) FROM s3object",
                                      {"CSV": {}, "CompressionType": "GZIP"}),
                         "OverMaxRecordSize")


if __name__ == "__main__":
    unittest.main()
