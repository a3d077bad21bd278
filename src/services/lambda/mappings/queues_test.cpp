/*
 * Checks the queue rules as pure functions, with hand-built messages and invocation results in
 * place of a queue or a function. The failure rules are covered by a table that runs each kind of
 * answer against the same three-message batch; the others use a few direct calls. Expected values
 * are literals, so a change in a bound, a default or the record's layout shows up here.
 */
#include "services/lambda/mappings/queues.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::lambda::mappings::queues {
namespace {

using invocation::FunctionError;
using invocation::Returned;
using nlohmann::json;
using Ids = std::set<std::string>;

// The receipt handle and body are derived from the id, so each message is distinct. Without a
// group the Attributes member is left out entirely, which also exercises the lookup of a missing
// member.
json message(std::string id, std::string group = "") {
    json out{{"MessageId", id}, {"ReceiptHandle", "r-" + id}, {"Body", "b-" + id}};
    if (!group.empty()) out["Attributes"] = json{{"MessageGroupId", group}};
    return out;
}

TEST(QueueRules, VisibilityTimeoutOfAPass) {
    // 6 × 3 = 18 is raised to the lower bound of 30, and so is the next case, where 6 × 5 gives
    // exactly 30.
    EXPECT_EQ(visibility_timeout(3, 0), 30u);
    EXPECT_EQ(visibility_timeout(5, 0), 30u);
    // The first whole second above the lower bound: 6 × 6 = 36 is kept as computed.
    EXPECT_EQ(visibility_timeout(6, 0), 36u);
    // The window is added once, not multiplied: 6 × 900 + 300 = 5700.
    EXPECT_EQ(visibility_timeout(900, 300), 5700u);
    // 5,400,000 seconds is cut to the upper bound.
    EXPECT_EQ(visibility_timeout(900'000, 0), 43200u);
}

TEST(QueueRules, FailedMessagesOfABatch) {
    // No groups are needed, since failures looks at ids alone.
    const std::vector<json> batch = {message("a"), message("b"), message("c")};
    const Ids all{"a", "b", "c"};
    // Wraps a payload twice, as Returned inside FunctionOutcome inside Invoked, the nesting that
    // failures unpacks one level at a time.
    const auto returned = [](json payload) -> Invoked { return invocation::FunctionOutcome{Returned{payload}}; };
    // Rows fall into three outcomes: all ids for errors and malformed answers, none for null,
    // missing or empty lists and for reporting switched off, and {"b"} when b is named twice,
    // because the result is a set.
    const struct {
        Invoked invoked;
        bool report;
        Ids expected;
    } cases[] = {
        {AwsError("ResourceNotFoundException", "gone", 404), true, all},
        {invocation::FunctionOutcome{FunctionError{"ValueError", "x"}}, false, all},
        {invocation::FunctionOutcome{FunctionError{"ValueError", "x"}}, true, all},
        // Without ReportBatchItemFailures a result never fails anything.
        {returned(json{{"batchItemFailures", json::array({json{{"itemIdentifier", "a"}}})}}),
         false, {}},
        {returned(json()), true, {}},
        {returned(json::object()), true, {}},
        {returned(json{{"batchItemFailures", nullptr}}), true, {}},
        {returned(json{{"batchItemFailures", json::array()}}), true, {}},
        {returned(json{{"batchItemFailures",
                        json::array({json{{"itemIdentifier", "b"}}, json{{"itemIdentifier", "b"}}})}}),
         true, {"b"}},
        {returned(json{{"batchItemFailures", json::array({json{{"itemIdentifier", "z"}}})}}), true,
         all},
        {returned(json{{"batchItemFailures", json::array({json{{"itemIdentifier", ""}}})}}), true,
         all},
        {returned(json{{"batchItemFailures", json::array({json{{"itemIdentifier", 1}}})}}), true,
         all},
        {returned(json{{"batchItemFailures", json::array({json::object()})}}), true, all},
        {returned(json{{"batchItemFailures", json::array({"a"})}}), true, all},
        {returned(json{{"batchItemFailures", "a"}}), true, all},
        {returned(json("hello")), true, all},
        {returned(json::array()), true, all},
        {returned(json(5)), true, all},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failures(c.invoked, c.report, batch), c.expected);
    }
}

TEST(QueueRules, AFailedMessageHoldsTheRestOfItsGroup) {
    // Groups are interleaved so that holding A2 cannot be mistaken for failing everything after
    // A1.
    const std::vector<json> batch = {message("A1", "A"), message("B1", "B"), message("A2", "A"),
                                     message("C1", "C"), message("C2", "C")};
    // C2 fails as the last of its group, so C1, which came earlier, must stay out of the result.
    Ids failed{"A1", "C2"};
    hold_groups(batch, failed);
    // A1 holds group A, B1 passes because B is not held, A2 is added, C1 passes and C2 was there
    // already.
    EXPECT_EQ(failed, (Ids{"A1", "A2", "C2"}));
}

TEST(QueueRules, EventRecordAndFilterView) {
    // Region and ARN are the two mapping fields that event_record reads, so the rest keep their
    // defaults.
    models::lambda_mapping::EventSourceMapping mapping;
    mapping.region = "eu-west-1";
    mapping.event_source_arn = "arn:aws:sqs:eu-west-1:000000000000:q";
    const json received{
        {"MessageId", "m"},
        {"ReceiptHandle", "r"},
        {"Body", R"({"kind":"x"})"},
        {"MD5OfBody", "d"},
        {"Attributes", {{"ApproximateReceiveCount", "1"}}},
        {"MessageAttributes",
         {{"n", {{"DataType", "Number"}, {"StringValue", "5"}}},
          {"raw", {{"DataType", "Binary"}, {"BinaryValue", "AAE="}}}}}};
    const auto record = event_record(received, mapping);
    // Compares the exact text. nlohmann::json keeps object keys sorted by default, so the expected
    // members stand in alphabetical order, not in the order event_record lists them.
    EXPECT_EQ(record.dump(),
              R"({"attributes":{"ApproximateReceiveCount":"1"},"awsRegion":"eu-west-1",)"
              R"("body":"{\"kind\":\"x\"}","eventSource":"aws:sqs",)"
              R"("eventSourceARN":"arn:aws:sqs:eu-west-1:000000000000:q","md5OfBody":"d",)"
              R"("messageAttributes":{"n":{"binaryListValues":[],"dataType":"Number",)"
              R"("stringListValues":[],"stringValue":"5"},"raw":{"binaryListValues":[],)"
              R"("binaryValue":"AAE=","dataType":"Binary","stringListValues":[]}},)"
              R"("messageId":"m","receiptHandle":"r"})");
    // The record was dumped above with body as a string; the filter's copy holds the parsed object
    // instead.
    EXPECT_EQ(filter_view(record)["body"], (json{{"kind", "x"}}));
    // Absent members are null, no attributes an empty object, a text body stays a text.
    const auto bare = event_record(json{{"MessageId", "m"}, {"Body", "plain"}}, mapping);
    EXPECT_EQ(bare["messageAttributes"], json::object());
    EXPECT_TRUE(bare["attributes"].is_null());
    EXPECT_EQ(filter_view(bare)["body"], "plain");
    // An empty message gives a null body in the record, which the filter view replaces with an
    // empty text.
    EXPECT_EQ(filter_view(event_record(json::object(), mapping))["body"], "");
}

}  // namespace
}  // namespace quoravin::services::lambda::mappings::queues
