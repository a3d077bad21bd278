"""State machines run through the asl_check driver's run mode, which walks a definition as the
service will: on a clock whose pauses end at once, with every function call failing
"States.TaskFailed". Each run prints its history events one line each, then how it ended; the
tests read the data flow, failures, Map and Parallel states, retries with a stop, and the bound
on an execution's history from them."""

import json
import os
import subprocess
import tempfile
import unittest

BUILD_DIR = os.environ.get("QUORAVIN_BUILD_DIR", "../../build")
DRIVER = os.path.join(BUILD_DIR, "drivers", "asl_check")
FUNCTION = "arn:aws:lambda:us-east-1:000000000000:function:work"


def run(definition, data, stop_after=None):
    """The events and the end of one run: ([{"id", "type", "name", "at"}], {"status", ...})."""
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
        json.dump(definition, file)
    try:
        arguments = [DRIVER, "run", file.name, json.dumps(data)]
        if stop_after is not None:
            arguments += ["--stop-after", str(stop_after)]
        result = subprocess.run(arguments, capture_output=True, check=True, timeout=120,
                                text=True)
    finally:
        os.unlink(file.name)
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    return lines[:-1], lines[-1]


def machine(states, start=None):
    return {"StartAt": start or next(iter(states)), "States": states}


def types(events):
    return [event["type"] for event in events]


class DataFlowTest(unittest.TestCase):
    def test_result_paths_place_the_result(self):
        cases = [
            ("null keeps the input", None, {"a": 1}),
            ("a new nested member", "$.a.b", {"a": {"b": {"r": True}}, "keep": 2}),
        ]
        for title, result_path, output in cases:
            with self.subTest(title):
                state = {"Type": "Pass", "Result": {"r": True}, "ResultPath": result_path,
                         "End": True}
                data = {"a": 1} if result_path is None else {"keep": 2}
                _, end = run(machine({"Only": state}), data)
                self.assertEqual(end, {"status": "SUCCEEDED", "output": output, "error": None,
                                       "cause": None})

    def test_result_paths_that_cannot_be_written_fail_uncaught(self):
        into_number = machine({"Only": {"Type": "Pass", "Result": 1, "ResultPath": "$.a.b",
                                        "End": True}})
        _, end = run(into_number, {"a": 5})
        self.assertEqual(end["status"], "FAILED")
        self.assertEqual(end["error"], "States.ResultPathMatchFailure")
        self.assertEqual(end["cause"], "Unable to apply ResultPath '$.a.b': cannot add field 'b' to 5")

        # A catcher's own ResultPath on an array input fails the run; nothing catches it again.
        caught_on_array = machine({
            "Call": {"Type": "Task", "Resource": FUNCTION, "Next": "Done",
                     "Catch": [{"ErrorEquals": ["States.ALL"], "ResultPath": "$.error",
                                "Next": "Done"}]},
            "Done": {"Type": "Succeed"}}, start="Call")
        events, end = run(caught_on_array, [1, 2])
        self.assertEqual(end["status"], "FAILED")
        self.assertEqual(end["error"], "States.ResultPathMatchFailure")
        self.assertEqual(end["cause"],
                         "Unable to apply ResultPath '$.error': cannot add field 'error' to [1,2]")
        self.assertNotIn("TaskStateExited", types(events))
        self.assertNotIn("SucceedStateEntered", types(events))


class MapTest(unittest.TestCase):
    def each(self, processor_state, selector=None):
        state = {"Type": "Map", "ItemsPath": "$.items",
                 "ItemProcessor": machine({"Work": processor_state}), "End": True}
        if selector is not None:
            state["ItemSelector"] = selector
        return machine({"Each": state})

    def test_map_item_is_seen_only_by_the_item_selector(self):
        _, end = run(self.each({"Type": "Pass", "End": True},
                               {"at.$": "$$.Map.Item.Index", "value.$": "$$.Map.Item.Value"}),
                     {"items": ["a", "b"]})
        self.assertEqual(end["status"], "SUCCEEDED")
        self.assertEqual(end["output"], [{"at": 0, "value": "a"}, {"at": 1, "value": "b"}])

        _, end = run(self.each({"Type": "Pass", "Parameters": {"v.$": "$$.Map.Item.Value"},
                                "End": True}), {"items": ["a"]})
        self.assertEqual(end["status"], "FAILED")
        self.assertEqual(end["error"], "States.Runtime")

    def test_a_failing_iteration_stops_the_rest(self):
        events, end = run(self.each({"Type": "Task", "Resource": FUNCTION, "End": True}),
                          {"items": [1, 2, 3]})
        self.assertEqual(end["status"], "FAILED")
        self.assertEqual(end["error"], "States.TaskFailed")
        self.assertEqual(types(events), [
            "MapStateEntered", "MapStateStarted", "MapIterationStarted", "TaskStateEntered",
            "LambdaFunctionScheduled", "LambdaFunctionStarted", "LambdaFunctionFailed",
            "MapIterationFailed", "MapStateFailed"])


class ParallelTest(unittest.TestCase):
    def test_branches_run_in_order_with_contiguous_ids(self):
        def branch(prefix):
            states = {}
            for index in range(50):
                name = "%s%02d" % (prefix, index)
                states[name] = {"Type": "Pass", "Result": prefix}
                if index < 49:
                    states[name]["Next"] = "%s%02d" % (prefix, index + 1)
                else:
                    states[name]["End"] = True
            return machine(states, start=prefix + "00")

        events, end = run(machine({"Both": {"Type": "Parallel", "End": True,
                                            "Branches": [branch("a"), branch("b")]}}), {})
        self.assertEqual(end["status"], "SUCCEEDED")
        self.assertEqual(end["output"], ["a", "b"])
        self.assertEqual([event["id"] for event in events], list(range(1, len(events) + 1)))
        names = [event["name"] for event in events if event["type"] == "PassStateEntered"]
        self.assertEqual(names, ["a%02d" % i for i in range(50)] + ["b%02d" % i for i in range(50)])
        self.assertEqual(types(events)[:2], ["ParallelStateEntered", "ParallelStateStarted"])
        self.assertEqual(types(events)[-2:], ["ParallelStateSucceeded", "ParallelStateExited"])


class RetryAndStopTest(unittest.TestCase):
    def test_a_stop_during_the_second_delay_aborts_after_two_attempts(self):
        definition = machine({"Call": {
            "Type": "Task", "Resource": FUNCTION, "End": True,
            "Retry": [{"ErrorEquals": ["States.ALL"], "IntervalSeconds": 1, "BackoffRate": 10,
                       "MaxAttempts": 5}]}})
        events, end = run(definition, {}, stop_after=3.5)
        self.assertEqual(end["status"], "ABORTED")
        scheduled = [event["at"] for event in events if event["type"] == "LambdaFunctionScheduled"]
        self.assertEqual(scheduled, [0, 1])
        self.assertNotIn("TaskStateExited", types(events))

        # Unstopped, the same run waits 1, 10, 100 ... seconds between its six attempts.
        events, end = run(definition, {})
        self.assertEqual(end["status"], "FAILED")
        scheduled = [event["at"] for event in events if event["type"] == "LambdaFunctionScheduled"]
        self.assertEqual(scheduled, [0, 1, 11, 111, 1111, 11111])


class HistoryBoundTest(unittest.TestCase):
    def test_a_pass_loop_fails_within_the_bound(self):
        events, end = run(machine({"Again": {"Type": "Pass", "Next": "Again"}}), {})
        self.assertEqual(end["status"], "FAILED")
        self.assertEqual(end["error"], "States.Runtime")
        self.assertEqual(end["cause"],
                         "The execution reached the maximum number of history events (25000)")
        self.assertLessEqual(len(events), 25000)
        self.assertGreater(len(events), 24990)


if __name__ == "__main__":
    unittest.main()
