/*
 * Runs small state machines against scripted doubles and checks what a Task call leaves behind:
 * the output or failure of the walk, the events in the journal and the calls that the doubles
 * received. Most tests build a one-state definition, prepare a fresh bench, walk it and compare
 * the whole list of events, so a missing, extra or misplaced event fails them. The last test walks
 * the same definitions twice, once with calls made on the walk and once with the walk parked at
 * each call and resumed afterwards, and requires equal histories and endings. Time comes from
 * manual clocks, so event times are exact and no test waits for real seconds.
 */
#include "services/states/task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "services/states/engine.hpp"
#include "test_support/states_doubles.hpp"
#include "test_support/states_walks.hpp"

namespace quoravin::services::states {
namespace {

using nlohmann::json;
using test_support::StatesBench;
using Returned = invocation::Returned;
using FunctionError = invocation::FunctionError;

// Its region and account are the ones a plain name gets in these walks, so the name "order" in the
// refusal test resolves to this same ARN.
constexpr const char* order_arn = "arn:aws:lambda:us-east-1:123456789012:function:order";

// Wraps one Task as a complete machine. Type and End are set after the copy, so they win over
// whatever the given task holds, and callers pass only the members that matter to them.
std::string one_task(const json& task) {
    json state = task;
    state["Type"] = "Task";
    state["End"] = true;
    return json{{"StartAt", "Call"}, {"States", {{"Call", state}}}}.dump();
}

// Event types alone, without numbers or times, for tests where only the sequence matters.
std::vector<std::string> task_types(const StatesBench& bench) {
    std::vector<std::string> found;
    for (const auto& event : bench.run.journal->events()) found.push_back(event.event_type);
    return found;
}

// The result refers into `walked`, which must outlive it. A walk that ended in output, or a halt
// without a failure, throws here, so a test reports it instead of dereferencing null.
const failure::StateError& task_failure(const engine::Walked& walked) {
    const auto* halt = std::get_if<failure::Halt>(&walked);
    if (halt == nullptr || halt->failure() == nullptr) throw std::runtime_error("no failure");
    return *halt->failure();
}

// One state entry covers both attempts: the retry repeats the Lambda events but not
// TaskStateEntered.
TEST(StatesTasks, FunctionRetriedAfterAFailureRecordsBothAttempts) {
    StatesBench bench;
    // Answers are used in order: the first call gets the Busy error that the Retry matches, the
    // second gets the result.
    bench.functions->script(order_arn,
                            {FunctionError{"Busy", "try later"}, Returned{json{{"ok", true}}}});
    const auto definition =
        one_task({{"Resource", order_arn},
                  {"Retry", {{{"ErrorEquals", {"Busy"}}, {"IntervalSeconds", 2}}}}});
    // The walk blocks in its retry pause until the manual clock moves, so it needs a thread of its
    // own while this one drives the clock.
    auto walked = std::async(std::launch::async, [&] {
        return bench.walk(definition, json{{"order", 7}});
    });
    // Waiting until the walk is really in its pause prevents a race: advancing the clock earlier
    // would move time before the pause had begun. The deadline lies two seconds ahead, as
    // IntervalSeconds asks.
    const auto deadline = bench.pace->await_waiting();
    bench.pace->advance(deadline - bench.pace->now());
    const auto result = walked.get();

    ASSERT_TRUE(std::holds_alternative<json>(result));
    EXPECT_EQ(std::get<json>(result), (json{{"ok", true}}));
    // The first attempt lies wholly at 0.000 and the second at 2.000, so the interval is the only
    // time that passes. LambdaFunctionStarted precedes the failure because the function did run
    // and answered with an error.
    EXPECT_EQ(bench.history(), (std::vector<std::string>{
                                   "1 TaskStateEntered Call 0.000",
                                   "2 LambdaFunctionScheduled - 0.000",
                                   "3 LambdaFunctionStarted - 0.000",
                                   "4 LambdaFunctionFailed - 0.000",
                                   "5 LambdaFunctionScheduled - 2.000",
                                   "6 LambdaFunctionStarted - 2.000",
                                   "7 LambdaFunctionSucceeded - 2.000",
                                   "8 TaskStateExited Call 2.000",
                               }));
    // The cause is JSON text held in a string, not a nested object, and the error is the
    // function's own type without a "Lambda." prefix.
    EXPECT_EQ(
        bench.details("LambdaFunctionFailed").at(0),
        (json{{"cause", R"({"errorMessage":"try later","errorType":"Busy"})"}, {"error", "Busy"}}));
    // Index 1 is the second attempt, which must be scheduled with the same input as the first.
    EXPECT_EQ(bench.details("LambdaFunctionScheduled").at(1),
              (json{{"input", R"({"order":7})"},
                    {"inputDetails", {{"truncated", false}}},
                    {"resource", order_arn}}));
    const auto calls = bench.functions->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].region, "us-east-1");
    EXPECT_EQ(calls[1].input, (json{{"order", 7}}));
}

// The function lives in eu-west-1 while the walk's own region is us-east-1, so a call that used
// the run's region would show up in the recorded call and in the event.
TEST(StatesTasks, LambdaInvokeWrapsThePayloadAndCallsInTheNamedRegion) {
    StatesBench bench;
    bench.functions->script("arn:aws:lambda:eu-west-1:123456789012:function:f",
                            {Returned{json{{"a", 1}}}});
    const auto walked =
        bench.walk(one_task({{"Resource", "arn:aws:states:::lambda:invoke"},
                             {"Parameters",
                              {{"FunctionName", "arn:aws:lambda:eu-west-1:123456789012:function:f"},
                               {"Note", "shown, not sent"}}}}),
                   json{{"x", 1}});

    ASSERT_TRUE(std::holds_alternative<json>(walked));
    EXPECT_EQ(std::get<json>(walked), (json{{"ExecutedVersion", "$LATEST"},
                                            {"Payload", {{"a", 1}}},
                                            {"SdkHttpMetadata", {{"HttpStatusCode", 200}}},
                                            {"StatusCode", 200}}));
    const auto calls = bench.functions->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].region, "eu-west-1");
    // There is no Payload parameter, so the function receives an empty object and not the state's
    // input {"x":1}.
    EXPECT_EQ(calls[0].input, json::object());
    EXPECT_EQ(task_types(bench),
              (std::vector<std::string>{"TaskStateEntered", "TaskScheduled", "TaskStarted",
                                        "TaskSucceeded", "TaskStateExited"}));
    // The event keeps the parameters as given, including the Note member that never reaches the
    // function.
    EXPECT_EQ(
        bench.details("TaskScheduled").at(0),
        (json{
            {"parameters",
             R"({"FunctionName":"arn:aws:lambda:eu-west-1:123456789012:function:f","Note":"shown, not sent"})"},
            {"region", "eu-west-1"},
            {"resource", "invoke"},
            {"resourceType", "lambda"}}));
}

// How each failing call ends the walk, and which events it leaves.
TEST(StatesTasks, FailingCallsNameTheirErrorsAsAwsDoes) {
    struct Case {
        const char* title;
        json task;
        // Runs on a fresh bench just before the walk, to script the functions or set up messaging
        // for that case alone.
        std::function<void(StatesBench&)> arrange;
        failure::StateError error;
        std::vector<std::string> events;
    };
    // The events of a lambda:invoke or messaging task whose call was made and then failed. Cases
    // that end at TaskStateEntered were rejected before anything was scheduled.
    const std::vector<std::string> task_failed{"TaskStateEntered", "TaskScheduled", "TaskStarted",
                                               "TaskFailed"};
    const std::vector<Case> cases{
        {"a function error",
         {{"Resource", order_arn}},
         [](StatesBench& b) {
             b.functions->script(order_arn, {FunctionError{"ValueError", "bad"}});
         },
         {"ValueError", R"({"errorMessage":"bad","errorType":"ValueError"})"},
         {"TaskStateEntered", "LambdaFunctionScheduled", "LambdaFunctionStarted",
          "LambdaFunctionFailed"}},
        {"a function that does not exist",
         {{"Resource", order_arn}},
         [](StatesBench&) {},
         {"Lambda.ResourceNotFoundException", std::string("Function not found: ") + order_arn},
         {"TaskStateEntered", "LambdaFunctionScheduled", "LambdaFunctionStartFailed"}},
        {"lambda:invoke of a function error",
         {{"Resource", "arn:aws:states:::lambda:invoke"}, {"Parameters", {{"FunctionName", "f"}}}},
         [](StatesBench& b) {
             // Scripted under the plain name, because lambda:invoke passes the reference on as
             // written and uses the full ARN only for the authority.
             b.functions->script("f", {FunctionError{"ValueError", "bad"}});
         },
         {"ValueError", R"({"errorMessage":"bad","errorType":"ValueError"})"},
         task_failed},
        {"a function that answers more than a state may carry",
         {{"Resource", order_arn}},
         [](StatesBench& b) {
             // 300,000 characters exceed the 262144 bytes that the expected cause names. The
             // function itself succeeded, so Started is recorded and it is the bound that turns
             // the answer into LambdaFunctionFailed.
             b.functions->script(order_arn, {Returned{json(std::string(300'000, 'x'))}});
         },
         {"States.DataLimitExceeded",
          "The function's result exceeds the maximum size of 262144 bytes"},
         {"TaskStateEntered", "LambdaFunctionScheduled", "LambdaFunctionStarted",
          "LambdaFunctionFailed"}},
        {"lambda:invoke without FunctionName",
         {{"Resource", "arn:aws:states:::lambda:invoke"}, {"Parameters", {{"Payload", 1}}}},
         [](StatesBench&) {},
         {"States.Runtime", "lambda:invoke requires the FunctionName parameter"},
         {"TaskStateEntered"}},
        {"a Subject in an SQS task",
         {{"Resource", "arn:aws:states:::sqs:sendMessage"},
          {"Parameters", {{"QueueUrl", "q"}, {"MessageBody", "m"}, {"Subject", "s"}}}},
         [](StatesBench& b) { b.with_messaging(); },
         {"States.Runtime", "Unsupported messaging integration parameter"},
         {"TaskStateEntered"}},
        {"a QueueUrl in an SNS task",
         {{"Resource", "arn:aws:states:::sns:publish"},
          {"Parameters", {{"QueueUrl", "q"}, {"TopicArn", "t"}, {"Message", "m"}}}},
         [](StatesBench& b) { b.with_messaging(); },
         {"States.Runtime", "Unsupported messaging integration parameter"},
         {"TaskStateEntered"}},
        {"an SNS task without a TopicArn",
         {{"Resource", "arn:aws:states:::sns:publish"}, {"Parameters", {{"Message", "m"}}}},
         [](StatesBench& b) { b.with_messaging(); },
         {"States.Runtime", "Messaging target parameter is required"},
         {"TaskStateEntered"}},
        {"messaging parameters that are not an object",
         {{"Resource", "arn:aws:states:::sqs:sendMessage"}, {"InputPath", "$.list"}},
         [](StatesBench& b) { b.with_messaging(); },
         {"States.Runtime", "Messaging Parameters must be an object"},
         {"TaskStateEntered"}},
        {"an engine without messaging",
         {{"Resource", "arn:aws:states:::sqs:sendMessage"},
          {"Parameters", {{"QueueUrl", "q"}, {"MessageBody", "m"}}}},
         [](StatesBench&) {},
         {"States.TaskFailed", "Messaging services are unavailable"},
         {"TaskStateEntered"}},
        {"a queue that refuses",
         {{"Resource", "arn:aws:states:::sqs:sendMessage"},
          {"Parameters", {{"QueueUrl", "q"}, {"MessageBody", "m"}}}},
         [](StatesBench& b) {
             b.with_messaging();
             // The refusal arises while the call is being made, after TaskStarted, and its code
             // gets the "SQS." prefix in the failure.
             b.queues->refuse =
                 AwsError("QueueDoesNotExist", "The specified queue does not exist.", 400);
         },
         {"SQS.QueueDoesNotExist", "The specified queue does not exist."},
         task_failed},
        {"a topic that refuses",
         {{"Resource", "arn:aws:states:::sns:publish"},
          {"Parameters", {{"TopicArn", "t"}, {"Message", "m"}}}},
         [](StatesBench& b) {
             b.with_messaging();
             // The same path as for the queue, but with the "SNS." prefix.
             b.topics->refuse = AwsError("NotFound", "Topic does not exist", 404);
         },
         {"SNS.NotFound", "Topic does not exist"},
         task_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Built anew for each case, so events and scripted answers cannot carry over from the one
        // before.
        StatesBench bench;
        c.arrange(bench);
        // The empty list is there for the case whose InputPath picks $.list: it makes the
        // messaging parameters an array and so not an object.
        const auto walked = bench.walk(one_task(c.task), json{{"list", json::array()}});
        EXPECT_EQ(task_failure(walked), c.error);
        EXPECT_EQ(task_types(bench), c.events);
        // Failures of a directly named function are recorded under Lambda event types, and
        // rejected parameters record no failure event, so only cases that end in TaskFailed have
        // these details to compare.
        if (c.events.back() == "TaskFailed") {
            EXPECT_EQ(bench.details("TaskFailed").at(0).at("error"), c.error.error);
        }
    }
}

// Two messaging states in a row, each storing its reply under its own ResultPath, so the final
// output shows both replies side by side.
TEST(StatesTasks, MessagingSendsTheParametersAsGiven) {
    StatesBench bench;
    bench.with_messaging();
    const auto definition = json{
        {"StartAt", "Send"},
        {"States",
         {{"Send",
           {{"Type", "Task"},
            {"Resource", "arn:aws:states:::sqs:sendMessage"},
            {"Parameters",
             {{"QueueUrl", "http://127.0.0.1/123456789012/orders"}, {"MessageBody", {{"k", "v"}}}}},
            {"ResultPath", "$.sent"},
            {"Next", "Publish"}}},
          {"Publish",
           {{"Type", "Task"},
            {"Resource", "arn:aws:states:::sns:publish"},
            {"Parameters",
             {{"TopicArn", "arn:aws:sns:us-east-1:123456789012:t"},
              {"Message", {{"k", "v"}}},
              {"Subject", "hello"}}},
            {"ResultPath", "$.published"},
            {"End", true}}}}}};
    const auto walked = bench.walk(definition.dump(), json::object());

    // task_failure is evaluated only when the assertion fails, so it does not throw for a walk
    // that ended in output.
    ASSERT_TRUE(std::holds_alternative<json>(walked)) << task_failure(walked).what();
    EXPECT_EQ(std::get<json>(walked),
              (json{{"published", {{"MessageId", "p-1"}}},
                    {"sent", {{"MD5OfMessageBody", "md5"}, {"MessageId", "m-1"}}}}));
    const auto sent = bench.queues->calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "http://127.0.0.1/123456789012/orders");
    // SQS takes the body as written; only SNS turns an object Message into its text.
    EXPECT_EQ(sent[0].input.at("MessageBody"), (json{{"k", "v"}}));
    const auto published = bench.topics->calls();
    ASSERT_EQ(published.size(), 1u);
    // The object {"k":"v"} reaches the topic as its compact text, while the other members pass
    // unchanged and TopicArn stays among them.
    EXPECT_EQ(published[0].input, (json{{"Message", R"({"k":"v"})"},
                                        {"Subject", "hello"},
                                        {"TopicArn", "arn:aws:sns:us-east-1:123456789012:t"}}));
    // Index 1 is the topic's event, since the queue's success was recorded first. The identity
    // members stay in the details next to the output.
    EXPECT_EQ(bench.details("TaskSucceeded").at(1), (json{{"output", R"({"MessageId":"p-1"})"},
                                                          {"outputDetails", {{"truncated", false}}},
                                                          {"resource", "publish"},
                                                          {"resourceType", "sns"}}));
}

// The plain name and the queue URL are the telling cases: the authority must be asked about the
// ARNs they resolve to, and the refusal's cause must name those same ARNs.
TEST(StatesTasks, RefusedCallsFailWithTheTargetsAccessDeniedCode) {
    struct Case {
        json task;
        const char* action;
        const char* error;
        const char* resource;
        std::vector<std::string> events;
    };
    // A directly named function reports the refusal as LambdaFunctionStartFailed with no Started
    // event, whereas the other three kinds have recorded TaskStarted before the authority is
    // asked.
    const std::vector<Case> cases{
        {{{"Resource", order_arn}},
         "lambda:InvokeFunction",
         "Lambda.AccessDeniedException",
         order_arn,
         {"TaskStateEntered", "LambdaFunctionScheduled", "LambdaFunctionStartFailed"}},
        {{{"Resource", "arn:aws:states:::lambda:invoke"},
          {"Parameters", {{"FunctionName", "order"}}}},
         "lambda:InvokeFunction",
         "Lambda.AccessDeniedException",
         "arn:aws:lambda:us-east-1:123456789012:function:order",
         {"TaskStateEntered", "TaskScheduled", "TaskStarted", "TaskFailed"}},
        {{{"Resource", "arn:aws:states:::sqs:sendMessage"},
          {"Parameters",
           {{"QueueUrl", "http://127.0.0.1/123456789012/orders"}, {"MessageBody", "m"}}}},
         "sqs:SendMessage",
         "SQS.AccessDenied",
         "arn:aws:sqs:us-east-1:123456789012:orders",
         {"TaskStateEntered", "TaskScheduled", "TaskStarted", "TaskFailed"}},
        {{{"Resource", "arn:aws:states:::sns:publish"},
          {"Parameters", {{"TopicArn", "arn:aws:sns:us-east-1:123456789012:t"}, {"Message", "m"}}}},
         "sns:Publish",
         "SNS.AuthorizationError",
         "arn:aws:sns:us-east-1:123456789012:t",
         {"TaskStateEntered", "TaskScheduled", "TaskStarted", "TaskFailed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        StatesBench bench;
        bench.with_messaging();
        // The function is scripted under both its ARN and its plain name, so a call that slipped
        // past the refusal would succeed and fail the checks below, not end in an unrelated error.
        bench.functions->script(order_arn, {Returned{json::object()}});
        bench.functions->script("order", {Returned{json::object()}});
        auto authority = std::make_shared<test_support::RefusingAuthority>(c.action);
        bench.engine->with_authority(authority);
        const auto walked = bench.walk(one_task(c.task), json::object());

        const auto& error = task_failure(walked);
        EXPECT_EQ(error.error, c.error);
        EXPECT_EQ(error.cause, std::string("User: arn:aws:iam::123456789012:role/machine is not "
                                           "authorized to perform: ") +
                                   c.action + " on resource: " + c.resource);
        EXPECT_EQ(task_types(bench), c.events);
        // Exactly one question is expected for each walk: role, action and resource, in that
        // order.
        EXPECT_EQ(authority->asked(),
                  (std::vector<std::string>{std::string("arn:aws:iam::123456789012:role/machine ") +
                                            c.action + " " + c.resource}));
        // Nothing was called.
        EXPECT_TRUE(bench.functions->calls().empty());
        EXPECT_TRUE(bench.queues->calls().empty());
        EXPECT_TRUE(bench.topics->calls().empty());
    }
}

TEST(StatesTasks, FunctionRegionComesFromItsArn) {
    EXPECT_EQ(task::region_of("arn:aws:lambda:eu-west-1:1:function:f", "us-east-1"), "eu-west-1");
    // An ARN with nothing in its region field gives an empty region and does not fall back to the
    // run's.
    EXPECT_EQ(task::region_of("arn:aws:lambda:", "us-east-1"), "");
    EXPECT_EQ(task::region_of("f", "us-east-1"), "us-east-1");
    // A partial ARN starts with the account and has no region field, so the run's region applies.
    EXPECT_EQ(task::region_of("123456789012:function:f", "us-east-1"), "us-east-1");
}

// How a walk ended, as one text: its output, or the halt with its error and cause.
std::string ending(const engine::Walked& walked) {
    // Output and failures keep their full text, so comparing two endings compares the values and
    // causes and not just the kind of ending.
    if (const auto* output = std::get_if<json>(&walked)) return "output " + output->dump();
    const auto& halt = std::get<failure::Halt>(walked);
    if (const auto* error = halt.failure()) return "failed " + error->error + " " + error->cause;
    return halt.is_stopped() ? "stopped" : "other halt";
}

// One walk of a definition over fresh doubles: on the walk's thread, or parking at every call
// and every pause as the service's walks do, each call then made apart from the walk.
struct Ran {
    std::vector<std::string> history;
    std::string ending;
    // The calls the doubles received, and of them those made apart from any walk.
    std::size_t calls = 0;
    std::size_t made_apart = 0;
};

// Scripted functions whose every call takes five seconds of the walker's clock.
class SlowFunctions final : public invocation::FunctionInvocation {
  public:
    invocation::FunctionOutcome invoke(std::string_view region, std::string_view function,
                                       const json& event) const override {
        // Advancing the clock inside the call makes its duration visible in event times, so a call
        // made at the wrong point between two events would shift the recorded history.
        clock->advance(std::chrono::seconds(5));
        return scripted->invoke(region, function, event);
    }
    void invoke_async(std::string_view, std::string_view, const json&) const override {}

    std::shared_ptr<test_support::ScriptedFunctions> scripted =
        std::make_shared<test_support::ScriptedFunctions>();
    // Empty at first, because the walker that owns the clock is built from these functions. It
    // must be set before the first call, which dereferences it.
    std::shared_ptr<clock::ManualClock> clock;
};

// With `park` set, this loop plays the service's part: it makes each parked call or lets the pause
// pass, then resumes the walk. Without it, the calls are made inside the walk.
Ran walk_once(const std::string& definition, const json& input, bool park) {
    auto slow = std::make_shared<SlowFunctions>();
    const auto& functions = slow->scripted;
    const std::string busy = "arn:aws:lambda:us-east-1:000000000000:function:busy";
    // The first call fails with the error that the Retry in the definitions matches, and the
    // second succeeds.
    functions->script(busy, {FunctionError{"Busy", "later"}, Returned{json{{"n", 1}}}});
    functions->script("big", {Returned{json(std::string(300'000, 'x'))}});
    test_support::Walker walker(slow);
    slow->clock = walker.clock;
    auto queues = std::make_shared<test_support::RecordingTaskQueues>();
    auto topics = std::make_shared<test_support::RecordingTaskTopics>();
    walker.engine->with_messaging(topics, queues);
    // Only publishing is named here, for the refused topic; the queue and function cases need
    // their calls to go through.
    walker.engine->with_authority(std::make_shared<test_support::RefusingAuthority>("sns:Publish"));
    const auto calls = [&] {
        return functions->calls().size() + queues->calls().size() + topics->calls().size();
    };
    walker.run.park_calls = park;
    // A threshold of zero makes retry pauses park as well, which leads to the clock branch of the
    // loop.
    if (park) walker.run.parking_threshold = std::chrono::nanoseconds::zero();

    Ran ran;
    auto walked = walker.walk(definition, input);
    for (;;) {
        // A walk never calls anything itself when it parks its calls.
        if (park) {
            // Checked each time the walk hands control back: one call made by the walk itself
            // would push the total past the number made here.
            EXPECT_EQ(calls(), ran.made_apart);
        }
        const auto* halt = std::get_if<failure::Halt>(&walked);
        // Leaves the loop on output and on a halt that is not a parking point, such as a failure
        // or a stop.
        if (halt == nullptr || halt->parked_at() == nullptr) break;
        // Copied because `halt` points into `walked`, which is overwritten when the walk resumes.
        auto point = *halt->parked_at();
        if (point.call) {
            point.call->make();
            // Takes the doubles' new total, so the check at the top of the next round compares
            // against the state just after this call.
            ran.made_apart = calls();
        } else {
            // A parked pause resumes at its deadline. Clamping at zero keeps the clock from moving
            // backwards when the deadline has already passed.
            walker.clock->advance(
                std::max(point.until - walker.pace->now(), std::chrono::nanoseconds::zero()));
        }
        // The same machine and run are passed back with the parking point, so the journal goes on
        // from where it stood.
        walked = walker.engine->walk(*walker.machine, walker.run, std::move(point));
    }
    ran.history = walker.history();
    ran.ending = ending(walked);
    ran.calls = calls();
    return ran;
}

// A walk that parks at its Task calls, at any depth, records and ends as one that makes them on
// its thread: events, their times and details, Retry and Catch, the context object, the bound
// on results, refusals.
TEST(StatesTasks, CallsMadeApartFromTheWalkEndAsCallsMadeOnIt) {
    const std::string busy = "arn:aws:lambda:us-east-1:000000000000:function:busy";
    const json retried = {{"Resource", busy},
                          {"Retry", {{{"ErrorEquals", {"Busy"}}, {"IntervalSeconds", 3}}}}};
    // No function is scripted as "missing", so the invocation itself fails, and the catch-all
    // sends the walk on to Done.
    const json invoke_missing = {{"Type", "Task"},
                                 {"Resource", "arn:aws:states:::lambda:invoke"},
                                 {"Parameters", {{"FunctionName", "missing"}}},
                                 {"Catch", {{{"ErrorEquals", {"States.ALL"}}, {"Next", "Done"}}}},
                                 {"End", true}};
    // Puts the state's name, retry count and entry time into the output, so a resumed walk that
    // lost or reset its context object would end with a different text.
    json with_context = retried;
    with_context["ResultSelector"] = {{"got.$", "$"},
                                      {"name.$", "$$.State.Name"},
                                      {"retries.$", "$$.State.RetryCount"},
                                      {"entered.$", "$$.State.EnteredTime"}};
    with_context["ResultPath"] = "$.r";
    // Next leads from the retried function to the caught failure, so one walk has to resume
    // correctly after a success, a retry pause and a Catch.
    json first = retried;
    first["Type"] = "Task";
    first["Next"] = "Invoke";
    const json processor = {
        {"StartAt", "Item"},
        {"States", {{"Item", {{"Type", "Task"}, {"Resource", busy}, {"End", true}}}}}};
    // Parks inside nested walks: one branch is a retried Task, the other a Map whose items each
    // call a function. They all call `busy` and share its one script, so the outcome also depends
    // on the order of the calls.
    const json composite = {{"StartAt", "Both"},
                            {"States",
                             {{"Both",
                               {{"Type", "Parallel"},
                                {"End", true},
                                {"Branches",
                                 {json::parse(one_task(retried)),
                                  {{"StartAt", "Each"},
                                   {"States",
                                    {{"Each",
                                      {{"Type", "Map"},
                                       {"ItemsPath", "$.items"},
                                       {"Iterator", processor},
                                       {"End", true}}}}}}}}}}}}};
    struct Case {
        const char* title;
        std::string definition;
    };
    const std::vector<Case> cases{
        {"a retried function, then a caught lambda:invoke error",
         json{{"StartAt", "Call"},
              {"States",
               {{"Call", first},
                {"Invoke", invoke_missing},
                {"Done", {{"Type", "Pass"}, {"End", true}}}}}}
             .dump()},
        {"the context object of the attempt that called", one_task(with_context)},
        {"Tasks in a Parallel branch and in Map items", composite.dump()},
        {"a queue sent to", one_task({{"Resource", "arn:aws:states:::sqs:sendMessage"},
                                      {"Parameters",
                                       {{"QueueUrl", "https://sqs.us-east-1.amazonaws.com/0/q"},
                                        {"MessageBody.$", "$"}}}})},
        {"a refused topic",
         one_task({{"Resource", "arn:aws:states:::sns:publish"},
                   {"Parameters", {{"TopicArn", "arn:aws:sns:us-east-1:0:t"}, {"Message", "m"}}}})},
        {"a result past the bound", one_task({{"Resource", "arn:aws:states:::lambda:invoke"},
                                              {"Parameters", {{"FunctionName", "big"}}}})},
    };
    // Two items give the Map two iterations, each with a Task call of its own.
    const json input = {{"items", {1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto on_the_walk = walk_once(c.definition, input, false);
        const auto apart = walk_once(c.definition, input, true);
        // Equal totals show that parking neither repeats nor drops a call. For the refused topic
        // both are zero, since the refusal comes before there is a Call to make.
        EXPECT_EQ(apart.made_apart, on_the_walk.calls);
        // The history includes event times, so the five seconds of each function call and the
        // three-second retry interval must fall between the same events in both walks.
        EXPECT_EQ(apart.history, on_the_walk.history);
        EXPECT_EQ(apart.ending, on_the_walk.ending);
    }
}

}  // namespace
}  // namespace quoravin::services::states
