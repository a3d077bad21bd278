"""State machine definitions written the way AWS's samples write them (Lambda, SQS and SNS tasks,
a Map with an ItemSelector, a Parallel state with Catch, a Choice with And, Not and timestamp
comparisons) go through the asl_check driver, which reads them as the service will: each one is
accepted, and each broken variant of them is refused with its exact message. The driver's template
and intrinsic modes render the samples' own templates against an input and a context object."""

import json
import os
import subprocess
import unittest

BUILD_DIR = os.environ.get("QUORAVIN_BUILD_DIR", "../../build")
SOURCE_DIR = os.environ.get("QUORAVIN_SOURCE_DIR", "../..")
DRIVER = os.path.join(BUILD_DIR, "drivers", "asl_check")
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "states")
BROKEN = os.path.join(FIXTURES, "broken")

UNSUPPORTED = ("is not supported by quoravin (use a Lambda function ARN or "
               "arn:aws:states:::lambda:invoke)")


def driver(*arguments):
    result = subprocess.run([DRIVER, *arguments], capture_output=True, check=True, timeout=60,
                            text=True)
    return result.stdout.rstrip("\n")


def fixture(name):
    with open(os.path.join(FIXTURES, name + ".json"), encoding="utf-8") as text:
        return json.load(text)


def evaluate(mode, text, data, context=None):
    arguments = [mode, text if isinstance(text, str) else json.dumps(text), json.dumps(data)]
    if context is not None:
        arguments.append(json.dumps(context))
    return json.loads(driver(*arguments))


class SampleDefinitionsTest(unittest.TestCase):
    SAMPLES = ["choice_timestamps", "map_item_selector", "notify_queue_topic", "order_lambda",
               "parallel_catch"]

    def test_every_sample_is_accepted(self):
        found = sorted(name[:-len(".json")] for name in os.listdir(FIXTURES)
                       if name.endswith(".json"))
        self.assertEqual(found, self.SAMPLES)
        for name in self.SAMPLES:
            with self.subTest(name):
                self.assertEqual(driver(os.path.join(FIXTURES, name + ".json")), "ok")


class BrokenDefinitionsTest(unittest.TestCase):
    EXPECTED = {
        "order_dynamodb_resource":
            "State 'Check order': Resource 'arn:aws:states:::dynamodb:getItem' " + UNSUPPORTED,
        "order_wait_for_token":
            "State 'Charge card': Resource 'arn:aws:states:::lambda:invoke.waitForTaskToken' "
            + UNSUPPORTED,
        "order_retry_all_first":
            "State 'Charge card': a Retry with States.ALL must be the last retrier",
        "order_retry_interval":
            "State 'Check order': IntervalSeconds and BackoffRate must be >= 1 and "
            "MaxAttempts >= 0",
        "order_catch_unknown":
            "State 'Charge card' transitions to unknown state 'Payment declined'",
        "order_truncated":
            "definition is not valid JSON: EOF while parsing a value at line 8 column 6",
        "notify_no_next": "State 'Queue job' must have exactly one of Next or End",
        "notify_succeed_end": "State 'Done' is a terminal state and cannot have Next or End",
        "notify_unclosed_format":
            "State 'Announce job' Parameters: expected ',' or ')' in intrinsic arguments",
        "notify_dynamic_number":
            "State 'Queue job' Parameters: the value of 'StringValue.$' must be a path or "
            "intrinsic",
        "map_selector_path":
            "State 'Resize images' ItemSelector: 'Map.Item.Value.key' is not a JSONPath",
        "map_concurrency":
            "Map state 'Resize images': MaxConcurrency must be a non-negative integer",
        "map_processor_states": "the ItemProcessor of 'Resize images' has no 'States' object",
        "parallel_branch_outer_target": "State 'Settle' transitions to unknown state 'Done'",
        "parallel_branch_start": "'StartAt' is required in a branch of 'Look up'",
        "parallel_catch_all_not_alone":
            "State 'Look up': States.ALL must appear alone in ErrorEquals",
        "choice_timestamp_no_zone":
            "Choice state 'Route booking': '2024-01-01 00:00:00' is not a timestamp: the date "
            "and the time must be joined by T",
        "choice_not_array": "Choice state 'Route booking': nested choice rules must be objects",
        "choice_operand_type":
            "Choice state 'Route booking': StringEquals has an operand of the wrong type",
        "choice_wait_two_members":
            "Wait state 'Wait for start' needs exactly one of Seconds, Timestamp, SecondsPath, "
            "TimestampPath",
        "choice_unknown_default": "State 'Route booking' transitions to unknown state 'Skip'",
    }

    def test_every_broken_variant_gives_its_message(self):
        found = sorted(name[:-len(".json")] for name in os.listdir(BROKEN))
        self.assertEqual(found, sorted(self.EXPECTED))
        for name, message in self.EXPECTED.items():
            with self.subTest(name):
                self.assertEqual(driver(os.path.join(BROKEN, name + ".json")), message)


class SampleTemplatesTest(unittest.TestCase):
    def state(self, sample, name):
        return fixture(sample)["States"][name]

    def test_queue_and_topic_parameters(self):
        job = {"id": "j-7", "priority": "high", "size": 3}
        queued = evaluate("template", self.state("notify_queue_topic", "Queue job")["Parameters"],
                          {"job": job})
        self.assertEqual(queued, {"value": {
            "QueueUrl": "https://sqs.us-east-1.amazonaws.com/123456789012/jobs",
            "MessageBody": '{"id":"j-7","priority":"high","size":3}',
            "MessageAttributes": {"priority": {"DataType": "String", "StringValue": "high"}}}})
        announced = evaluate("template",
                             self.state("notify_queue_topic", "Announce job")["Parameters"],
                             {"job": job, "queued": {"MessageId": "m-1"}})
        self.assertEqual(announced["value"]["Message"], "Job j-7 queued as m-1 with priority high")

    def test_lambda_payload_reads_the_context_object(self):
        parameters = self.state("order_lambda", "Charge card")["Parameters"]
        data = {"order": {"id": "o-1"}, "check": {"total": 12.5}}
        context = {"Execution": {"Id": "arn:aws:states:us-east-1:123456789012:execution:m:e"}}
        self.assertEqual(evaluate("template", parameters, data, context)["value"]["Payload"], {
            "orderId": "o-1", "amount": 12.5, "execution": context["Execution"]["Id"]})
        # Without the execution in the context object the path finds nothing there.
        self.assertEqual(evaluate("template", parameters, data, {"Execution": {}}), {
            "error": "States.Runtime",
            "cause": "The JSONPath '$$.Execution.Id' specified for the field 'execution.$' could "
                     "not be found in the input '{\"Execution\":{}}'"})

    def test_map_item_selector_sees_the_item(self):
        selector = self.state("map_item_selector", "Resize images")["ItemSelector"]
        data = {"album": {"bucket": "photos", "images": [{"key": "a.png"}, {"key": "b.png"}]}}
        context = {"Map": {"Item": {"Index": 1, "Value": {"key": "b.png"}}}}
        self.assertEqual(evaluate("template", selector, data, context), {"value": {
            "bucket": "photos", "key": "b.png", "index": 1, "sizes": [128, 512]}})

    def test_intrinsic_calls(self):
        cases = [
            ("States.Format('{} and {}', $.a, $.b)", {"a": 1, "b": "x"}, {"value": "1 and x"}),
            ("States.MathAdd(9223372036854775807, 1)", {}, {"value": 9223372036854775808}),
            ("States.MathAdd(-9223372036854775808, -1)", {},
             {"error": "States.MathAdd result is out of range"}),
            ("States.StringSplit($.text, '→,')", {"text": "a→b,c→"}, {"value": ["a", "b", "c"]}),
            ("States.ArrayContains($.list, 1)", {"list": [1.0, 2]}, {"value": False}),
            ("States.ArrayGetItem($$.items, 5)", {}, {"error": "The JSONPath '$$.items' could not "
                                                               "be found"}),
            ("States.Array(" * 129 + ")" * 129, {},
             {"error": "intrinsic function calls nest deeper than 128"}),
        ]
        for text, data, expected in cases:
            with self.subTest(text[:40]):
                self.assertEqual(evaluate("intrinsic", text, data), expected)


if __name__ == "__main__":
    unittest.main()
