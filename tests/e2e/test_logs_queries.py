"""CloudWatch Logs Insights with the AWS CLI and boto3: StartQuery and GetQueryResults over
fields, filter, sort, limit and stats count() by field; DescribeQueries newest first through the
paginator; GetLogGroupFields; the exact refusals of bad queries; queries after a restart."""

import json
import shutil
import time
import uuid

from harness import ServerTestCase
from iam_cli import aws_cli
from test_logs_groups import error_of


def now_ms():
    return int(time.time() * 1000)


class LogsQueriesTest(ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.logs = cls.server.client("logs")
        cls.unchecked = cls.server.client("logs", parameter_validation=False)

    def cli(self, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "logs", *arguments)

    def group(self, messages, stamp=None):
        name = "/app/" + uuid.uuid4().hex[:10]
        self.logs.create_log_group(logGroupName=name)
        self.logs.create_log_stream(logGroupName=name, logStreamName="s")
        stamp = stamp or now_ms() - 60_000
        self.logs.put_log_events(logGroupName=name, logStreamName="s", logEvents=[
            {"timestamp": stamp + index, "message": message}
            for index, message in enumerate(messages)])
        return name, stamp

    def test_the_cli_runs_a_query_and_reads_its_results(self):
        name, stamp = self.group(["INFO ok", "ERROR disk full", "INFO done"])
        started = self.cli("start-query", "--log-group-name", name, "--start-time", "0",
                           "--end-time", str(int(time.time())), "--query-string",
                           "fields @timestamp, @message | filter @message like /ERROR/ "
                           "| sort @timestamp desc | limit 5")
        results = self.cli("get-query-results", "--query-id", started["queryId"])
        self.assertEqual(results["status"], "Complete")
        self.assertEqual(results["queryLanguage"], "CWLI")
        when = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime((stamp + 1) / 1000))
        self.assertEqual(results["results"], [[
            {"field": "@timestamp", "value": f"{when}.{(stamp + 1) % 1000:03d}Z"},
            {"field": "@message", "value": "ERROR disk full"}]])
        self.assertEqual(results["statistics"]["recordsMatched"], 1.0)
        self.assertEqual(results["statistics"]["recordsScanned"], 3.0)

        self.server.stop()
        self.server.start()
        logs = self.logs
        self.assertEqual(logs.get_query_results(queryId=started["queryId"])["results"][0][1],
                         {"field": "@message", "value": "ERROR disk full"})
        self.assertFalse(logs.stop_query(queryId=started["queryId"])["success"])

    def test_stats_count_by_field_in_json_text_order(self):
        name, _ = self.group([json.dumps({"level": "b"}), json.dumps({"level": "a"}),
                              json.dumps({"level": "a"}), "plain"])
        query_id = self.logs.start_query(
            logGroupName=name, startTime=0, endTime=int(time.time()),
            queryString="stats count() as n by level")["queryId"]
        rows = self.logs.get_query_results(queryId=query_id)["results"]
        self.assertEqual(rows, [[{"field": "level", "value": "a"}, {"field": "n", "value": "2"}],
                                [{"field": "level", "value": "b"}, {"field": "n", "value": "1"}],
                                [{"field": "level", "value": "null"},
                                 {"field": "n", "value": "1"}]])

    def test_describe_queries_pages_the_newest_first_and_fields_are_reported(self):
        name, _ = self.group(["x", json.dumps({"user": "u"}), "y", "z"])
        ids = []
        for query in ("fields @message", "limit 1", "stats count()"):
            ids.append(self.logs.start_query(logGroupNames=[name], startTime=0,
                                             endTime=int(time.time()),
                                             queryString=query)["queryId"])
            time.sleep(0.01)
        pages = self.logs.get_paginator("describe_queries").paginate(
            logGroupName=name, PaginationConfig={"PageSize": 2})
        seen = [[query["queryId"] for query in page["queries"]] for page in pages]
        self.assertEqual(seen, [ids[:0:-1], ids[:1]])
        fields = {field["name"]: field["percent"] for field in
                  self.logs.get_log_group_fields(logGroupName=name)["logGroupFields"]}
        self.assertEqual((fields["@message"], fields["user"]), (100.0, 25.0))

        # The CLI follows the tokens of pages of two itself.
        described = self.cli("describe-queries", "--log-group-name", name, "--page-size", "2")
        self.assertEqual([(q["queryId"], q["queryString"], q["status"], q["queryLanguage"])
                          for q in described["queries"]],
                         [(ids[2], "stats count()", "Complete", "CWLI"),
                          (ids[1], "limit 1", "Complete", "CWLI"),
                          (ids[0], "fields @message", "Complete", "CWLI")])
        self.assertEqual(self.cli("get-log-group-fields", "--log-group-name", name)
                         ["logGroupFields"][-1], {"name": "user", "percent": 25})

    def test_bad_queries_are_refused_with_their_message(self):
        name, _ = self.group(["x"])
        end = int(time.time())
        cases = [
            ({"queryString": "stats avg(x)"}, ("MalformedQueryException",
             "Supported aggregation: stats count() [as name] [by field]")),
            ({"queryString": 'filter a = "x'}, ("MalformedQueryException",
             "Unterminated string or regular expression")),
            ({"queryString": "fields @message |"}, ("MalformedQueryException",
             "Supported commands: fields, filter, sort, limit, stats count()")),
            ({"queryString": "fields @message", "queryLanguage": "SQL"},
             ("UnsupportedOperationException", "Only the documented CWLI grammar is supported")),
            ({"queryString": "fields @message", "startTime": end + 10},
             ("InvalidParameterException", "startTime must not exceed endTime")),
            ({"queryString": "fields @message", "logGroupNames": [name] * 51},
             ("InvalidParameterException", "Supply 1 to 50 log groups")),
        ]
        for changes, expected in cases:
            request = {"logGroupNames": [name], "startTime": 0, "endTime": end, **changes}
            self.assertEqual(error_of(self.unchecked.start_query, **request), expected, changes)
        self.assertEqual(self.logs.describe_queries(logGroupName=name)["queries"], [])
