"""Step Functions bounds with boto3, under enforcement "all": hundreds of executions that wait
(in a Parallel branch, in a Map item, a one-second Wait over and over, a one-second retry delay
over and over) hold no thread each, while a new one-state execution and a new DynamoDB table
finish promptly; the bound on RUNNING executions ("ExecutionLimitExceeded"); values past 256 KiB
("States.DataLimitExceeded", which States.ALL does not catch) with the server's memory bounded;
StartExecution's input bound; the history's data bound (later data marked truncated); loops
that nest their data a level or a hundred levels deeper on each pass, which fail "States.Runtime"
at the depth bound with the server still serving; the bound on the ended executions kept per
state machine; the bound on a definition's length; and the bound on the bytes ended executions
hold, the oldest giving way, with the server's memory bounded."""

import json
import time
import unittest

import botocore.exceptions

from harness import ServerTestCase, assert_held, poll, resident_bytes
from test_authorization import iam_settings
from test_states_api import ROLE, error_of, machine, threads_of

LIMIT = 262_144
# The deepest nesting state data may have: what the JSON reader accepts.
DEPTH = 127
# The history's bound on event data, and the ended executions kept per state machine.
HISTORY_DATA = 1 << 20
KEPT_PER_MACHINE = 1000
# The longest definition in characters, and the bytes ended executions hold as the tests set it.
DEFINITION_LIMIT = 1_048_576
ENDED_BYTES = 16 << 20


def nesting(value):
    """The depth of a JSON value: 0 for a scalar, one more than its deepest part otherwise."""
    parts = value.values() if isinstance(value, dict) else value if isinstance(value, list) else ()
    return 1 + max(map(nesting, parts), default=0) if isinstance(value, (dict, list)) else 0


def sized(total):
    """A JSON object text of exactly `total` bytes."""
    return '{"d":"' + "x" * (total - 8) + '"}'


def commented(length, wide=0):
    """A one-Pass definition of exactly `length` characters, padded by its Comment, `wide` of
    them two-byte ones."""
    empty = machine({"P": {"Type": "Pass", "End": True}})
    pad = "é" * wide + "x" * (length - len(empty) - len('"Comment":"",') - wide)
    return '{"Comment":"' + pad + '",' + empty[1:]


class StatesCalls:
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.sfn = cls.server.client("stepfunctions")

    def create(self, name, definition):
        return self.sfn.create_state_machine(name=name, definition=definition,
                                             roleArn=ROLE)["stateMachineArn"]

    def start(self, arn, data=None, **extra):
        return self.sfn.start_execution(stateMachineArn=arn, input=json.dumps(data or {}),
                                        **extra)["executionArn"]

    def finished(self, arn, deadline=60.0):
        def done():
            described = self.sfn.describe_execution(executionArn=arn)
            return described if described["status"] != "RUNNING" else None
        return poll(done, deadline=deadline, interval=0.05)

    def history(self, arn):
        return [event for page in self.sfn.get_paginator("get_execution_history").paginate(
            executionArn=arn) for event in page["events"]]


# A wait of two minutes inside a Parallel branch and inside a Map item; a one-second Wait and a
# one-second retry delay, each over and over.
BRANCH_WAIT = machine({"Both": {"Type": "Parallel", "End": True, "Branches": [
    {"StartAt": "Nap", "States": {"Nap": {"Type": "Wait", "Seconds": 120, "End": True}}}]}})
ITEM_WAIT = machine({"Each": {"Type": "Map", "End": True, "ItemsPath": "$.items",
                              "ItemProcessor": {"StartAt": "Nap", "States": {
                                  "Nap": {"Type": "Wait", "Seconds": 120, "End": True}}}}})
TICK = machine({"Tick": {"Type": "Wait", "Seconds": 1, "Next": "Tick"}})
RETRY = machine({"Parse": {
    "Type": "Pass", "End": True, "Parameters": {"v.$": "States.StringToJson($.text)"},
    "Retry": [{"ErrorEquals": ["States.ALL"], "IntervalSeconds": 1, "BackoffRate": 1,
               "MaxAttempts": 1000}]}})


class WaitingExecutionsTest(StatesCalls, ServerTestCase):
    server_config = {"iam": iam_settings("all")}

    def test_hundreds_of_waiting_executions_hold_no_thread_and_delay_nothing(self):
        cases = [("branch", BRANCH_WAIT, {}), ("item", ITEM_WAIT, {"items": [1]}),
                 ("tick", TICK, {}), ("retry", RETRY, {"text": "not json"})]
        pid = self.server.process.pid
        quick = self.create("quick", machine({"One": {"Type": "Pass", "End": True}}))
        self.finished(self.start(quick))
        idle = threads_of(pid)
        started = []
        for name, definition, data in cases:
            arn = self.create(name, definition)
            started += [self.start(arn, data) for _ in range(100)]
        # The walks run on a pool of 32 threads of their own; waiting, they hold none.
        poll(lambda: threads_of(pid) < idle + 48, deadline=30)
        self.assertEqual(len([arn for arn in started[::25] if
                              self.sfn.describe_execution(executionArn=arn)["status"] ==
                              "RUNNING"]), 16)

        # A new one-state execution and a new table are not held up by them.
        begun = time.monotonic()
        self.assertEqual(self.finished(self.start(quick), deadline=20)["status"], "SUCCEEDED")
        self.assertLess(time.monotonic() - begun, 10)
        dynamodb = self.server.client("dynamodb")
        dynamodb.create_table(TableName="beside", BillingMode="PAY_PER_REQUEST",
                              AttributeDefinitions=[{"AttributeName": "k",
                                                     "AttributeType": "S"}],
                              KeySchema=[{"AttributeName": "k", "KeyType": "HASH"}])
        poll(lambda: dynamodb.describe_table(TableName="beside")["Table"]["TableStatus"] ==
             "ACTIVE", deadline=20)
        # Once the one-second waits have gone round, they still hold none.
        ticking = started[200]
        poll(lambda: "WaitStateExited" in [e["type"] for e in self.history(ticking)],
             deadline=30)
        self.assertLess(threads_of(pid), idle + 48)
        for arn in started:
            self.sfn.stop_execution(executionArn=arn)


class ExecutionBoundTest(StatesCalls, ServerTestCase):
    server_config = {"iam": iam_settings("all"), "states": {"max_running_executions": 20}}

    def test_starts_past_the_running_bound_are_refused_until_one_ends(self):
        hour = self.create("hour", machine({"W": {"Type": "Wait", "Seconds": 3600,
                                                  "End": True}}))
        quick = self.create("one", machine({"P": {"Type": "Pass", "End": True}}))
        waiting = [self.start(hour, name=f"w{n}") for n in range(20)]
        refused = ("ExecutionLimitExceeded",
                   "The maximum number of running executions (20) has been reached")
        self.assertEqual(error_of(self.sfn.start_execution, stateMachineArn=hour), refused)
        self.assertEqual(error_of(self.sfn.start_execution, stateMachineArn=quick), refused)
        # The identical start of one running is still answered with it.
        self.assertEqual(self.sfn.start_execution(stateMachineArn=hour, name="w0",
                                                  input="{}")["executionArn"], waiting[0])
        self.sfn.stop_execution(executionArn=waiting[0])
        self.assertEqual(self.finished(self.start(quick))["status"], "SUCCEEDED")
        self.start(hour, name="again")
        self.assertEqual(error_of(self.sfn.start_execution, stateMachineArn=quick), refused)
        for arn in waiting[1:]:
            self.sfn.stop_execution(executionArn=arn)


class PayloadBoundTest(StatesCalls, ServerTestCase):
    server_config = {"iam": iam_settings("all")}

    def test_a_doubling_intrinsic_fails_at_the_bound_without_growing_memory(self):
        # Fifteen Passes, each doubling its input; a catcher of States.ALL on every one.
        states = {f"S{n}": {"Type": "Pass", "Next": f"S{n + 1}" if n < 14 else "Done",
                            "Parameters": {"d.$": "States.Array($.d, $.d)"},
                            "Catch": [{"ErrorEquals": ["States.ALL"], "Next": "Done"}]}
                  for n in range(15)}
        states["Done"] = {"Type": "Succeed"}
        arn = self.create("doubling", machine(states, start="S0"))
        pid = self.server.process.pid
        before = resident_bytes(pid)
        described = self.finished(self.start(arn, {"d": "x" * 1000}))
        self.assertEqual((described["status"], described["error"]),
                         ("FAILED", "States.DataLimitExceeded"))
        self.assertEqual(described["cause"],
                         "The value of States.Array exceeds the maximum size of 262144 bytes")
        events = self.history(arn=described["executionArn"])
        self.assertNotIn("SucceedStateEntered", [e["type"] for e in events])
        self.assertLess(max(len(json.dumps(e, default=str)) for e in events), LIMIT + 1000)
        assert_held(self, pid, before, 64 << 20)

    def test_outputs_and_inputs_past_the_bound(self):
        # A result past the bound fails its state; an output within it passes on.
        wide = self.create("wide", machine({
            "Grow": {"Type": "Pass", "ResultPath": "$.e",
                     "Parameters": {"a.$": "$.d", "b.$": "$.d"}, "End": True}}))
        half = "x" * (LIMIT // 2)
        described = self.finished(self.start(wide, {"d": half}))
        self.assertEqual((described["status"], described["error"]),
                         ("FAILED", "States.DataLimitExceeded"))
        self.assertEqual(self.finished(self.start(wide, {"d": "x" * 1000}))["status"],
                         "SUCCEEDED")

        echo = self.create("echo", machine({"P": {"Type": "Pass", "End": True}}))
        exact = self.sfn.start_execution(stateMachineArn=echo, input=sized(LIMIT))
        self.assertEqual(self.finished(exact["executionArn"])["output"], sized(LIMIT))
        code, message = error_of(self.sfn.start_execution, stateMachineArn=echo,
                                 input=sized(LIMIT + 1))
        self.assertEqual(code, "InvalidExecutionInput")
        self.assertIn("262144", message)

    def test_the_history_keeps_a_bounded_amount_of_data(self):
        chain = {f"P{n}": {"Type": "Pass", **({"Next": f"P{n + 1}"} if n < 9 else {"End": True})}
                 for n in range(10)}
        arn = self.create("chain", machine(chain, start="P0"))
        data = {"d": "x" * 200_000}
        described = self.finished(self.start(arn, data))
        self.assertEqual(json.loads(described["output"]), data)
        kept, truncated = 0, []
        for event in self.history(described["executionArn"]):
            details = next((v for k, v in event.items() if k.endswith("EventDetails")), {})
            for member in ("input", "output"):
                if member + "Details" not in details:
                    continue
                if details[member + "Details"]["truncated"]:
                    self.assertNotIn(member, details)
                    truncated.append(event["id"])
                else:
                    kept += len(details[member])
        self.assertLessEqual(kept, HISTORY_DATA)
        self.assertGreater(kept, HISTORY_DATA - 200_100)
        # Event 1 (ExecutionStarted) kept its input; from the sixth data on, none is kept.
        self.assertEqual(truncated, list(range(6, 23)))

    def test_loops_that_nest_their_data_fail_at_the_depth_bound(self):
        # (name, the looping Pass, the passes that exit before the one whose output is too deep,
        # the depth of the last value passed on). One level per pass: the state writes its
        # input into a member of itself. A hundred levels per pass at two bytes each: within
        # 256 KiB the data would reach 130,000 levels. A ResultPath of 100,000 members nests
        # the first result that deep at once.
        arrays = "States.Array(" * 100 + "$" + ")" * 100
        cases = [
            ("self", {"ResultPath": "$.a"}, DEPTH - 1, DEPTH),
            ("arrays", {"Parameters": {"a.$": arrays}}, 1, 102),
            ("path", {"ResultPath": "$" + ".a" * 100_000}, 0, 1),
        ]
        for name, nest, exits, deepest in cases:
            with self.subTest(name):
                arn = self.create(f"nest-{name}",
                                  machine({"Nest": {"Type": "Pass", "Next": "Nest", **nest}}))
                described = self.finished(self.start(arn))
                self.assertEqual((described["status"], described["error"], described["cause"]),
                                 ("FAILED", "States.Runtime",
                                  f"The output of state 'Nest' exceeds the maximum depth of "
                                  f"{DEPTH} levels"))
                events = self.history(described["executionArn"])
                self.assertEqual([event["type"] for event in events], ["ExecutionStarted"]
                                 + ["PassStateEntered", "PassStateExited"] * exits
                                 + ["PassStateEntered", "ExecutionFailed"])
                # The failing pass entered with the last output passed on.
                last = json.loads(events[-2]["stateEnteredEventDetails"]["input"])
                self.assertEqual(nesting(last), deepest)
        echo = self.create("after", machine({"P": {"Type": "Pass", "End": True}}))
        self.assertEqual(self.finished(self.start(echo, {"k": 1}))["output"], '{"k":1}')

    def test_only_the_newest_ended_executions_of_a_machine_are_kept(self):
        arn = self.create("many", machine({"P": {"Type": "Pass", "End": True}}))
        names = [f"e{n:04}" for n in range(KEPT_PER_MACHINE + 5)]
        executions = [self.start(arn, name=name) for name in names]
        for execution in executions[-3:]:
            self.finished(execution)
        poll(lambda: not self.sfn.list_executions(stateMachineArn=arn,
                                                  statusFilter="RUNNING")["executions"],
             deadline=60)
        listed = [e["name"] for page in self.sfn.get_paginator("list_executions").paginate(
            stateMachineArn=arn) for e in page["executions"]]
        self.assertEqual(len(listed), KEPT_PER_MACHINE)
        # Five of those that ended first are gone (the pool ends a few at once, so which five
        # is not fixed); the newest are kept.
        gone = [n for n in names if n not in set(listed)]
        self.assertEqual(len(gone), 5)
        self.assertLessEqual(set(gone), set(names[:500]))
        for execution in executions:
            if execution.rsplit(":", 1)[1] in gone:
                self.assertEqual(error_of(self.sfn.describe_execution, executionArn=execution),
                                 ("ExecutionDoesNotExist", "Execution does not exist"))
        self.assertEqual(self.sfn.describe_execution(executionArn=executions[-1])["status"],
                         "SUCCEEDED")


def refusal_of(call, **params):
    """(code, message) of the ClientError the call raises, or None when it succeeded: unlike
    error_of, a failure never prints the parameters, which here are megabytes."""
    try:
        call(**params)
    except botocore.exceptions.ClientError as error:
        return error.response["Error"]["Code"], error.response["Error"].get("Message")
    return None


class DefinitionBoundTest(StatesCalls, ServerTestCase):
    def test_definitions_past_the_cloud_bound_are_refused_and_not_kept(self):
        refused = ("ValidationException",
                   "1 validation error detected: Value at 'definition' failed to satisfy "
                   f"constraint: Member must have length less than or equal to {DEFINITION_LIMIT}")
        # The bound counts characters: the longest definition passes with its two-byte ones.
        edge = commented(DEFINITION_LIMIT, wide=1000)
        self.assertGreater(len(edge.encode()), DEFINITION_LIMIT)
        arn = self.create("edge", edge)
        self.assertEqual(self.sfn.describe_state_machine(stateMachineArn=arn)["definition"], edge)
        self.assertEqual(refusal_of(self.sfn.update_state_machine, stateMachineArn=arn,
                                    definition=commented(DEFINITION_LIMIT + 1)), refused)
        self.assertEqual(self.sfn.describe_state_machine(stateMachineArn=arn)["definition"], edge)

        pid = self.server.process.pid
        before = resident_bytes(pid)
        for n in range(10):
            self.assertEqual(refusal_of(self.sfn.create_state_machine, name=f"big{n}",
                                        definition=commented(3_000_000 + n), roleArn=ROLE),
                             refused)
        self.assertEqual(error_of(self.sfn.describe_state_machine,
                                  stateMachineArn=arn.replace(":edge", ":big0"))[0],
                         "StateMachineDoesNotExist")
        # Ten kept would hold 60 MB of text alone.
        assert_held(self, pid, before, 24 << 20)

    def test_replaced_and_deleted_definitions_are_not_kept(self):
        pid = self.server.process.pid
        arn = self.create("often", machine({"P": {"Type": "Pass", "End": True}}))
        self.finished(self.start(arn))
        before = resident_bytes(pid)
        # Sixty distinct definitions of a million characters, each replaced by the next; then a
        # machine made and deleted with each of twenty more.
        for n in range(60):
            self.sfn.update_state_machine(stateMachineArn=arn,
                                          definition=commented(1_000_000 + n))
        for n in range(20):
            self.sfn.delete_state_machine(
                stateMachineArn=self.create(f"brief{n}", commented(1_000_000 - n)))
        self.assertEqual(self.finished(self.start(arn))["status"], "SUCCEEDED")
        # Kept, they would hold 80 MB of text alone.
        assert_held(self, pid, before, 24 << 20)


class EndedBytesTest(StatesCalls, ServerTestCase):
    server_config = {"states": {"max_ended_execution_bytes": ENDED_BYTES}}

    def test_ended_executions_are_kept_within_their_bytes_oldest_first(self):
        # Each execution holds its 250 KiB input six times: the record's input and output, and
        # four events' data.
        arn = self.create("echo", machine({"P": {"Type": "Pass", "End": True}}))
        pid = self.server.process.pid
        self.finished(self.start(arn))
        before = resident_bytes(pid)
        data = {"d": "x" * 250_000}
        executions = [self.start(arn, data, name=f"e{n:03}") for n in range(120)]
        poll(lambda: not self.sfn.list_executions(stateMachineArn=arn,
                                                  statusFilter="RUNNING")["executions"],
             deadline=60)
        listed = [e["name"] for e in self.sfn.list_executions(stateMachineArn=arn,
                                                              maxResults=1000)["executions"]]
        # Of 1.5 MB each, at most ten fit the bound; the newest is always among them.
        self.assertLessEqual(len(listed), ENDED_BYTES // 1_500_000)
        self.assertGreaterEqual(len(listed), 5)
        self.assertIn("e119", listed)
        newest = self.sfn.describe_execution(executionArn=executions[-1])
        self.assertEqual((newest["status"], json.loads(newest["output"])), ("SUCCEEDED", data))
        started = self.history(executions[-1])[0]["executionStartedEventDetails"]
        self.assertEqual(json.loads(started["input"]), data)
        # Those that ended first are gone (the pool ends a few at once, so the cut is not fixed).
        for execution in executions[:60]:
            self.assertEqual(error_of(self.sfn.describe_execution, executionArn=execution),
                             ("ExecutionDoesNotExist", "Execution does not exist"))
        self.assertEqual(error_of(self.sfn.get_execution_history, executionArn=executions[0]),
                         ("ExecutionDoesNotExist", "Execution does not exist"))
        # Kept, the 120 would hold some 240 MiB.
        assert_held(self, pid, before, 3 * ENDED_BYTES)


if __name__ == "__main__":
    unittest.main()
