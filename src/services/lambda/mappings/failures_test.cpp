/*
 * Checks the failure document against an in-memory object store, a manual clock and sequential
 * ids, so that each byte of the key and body can be predicted. One fixture wires the destination
 * to these doubles and reads two records from a scripted stream. The tests then send batches and
 * look at what was stored, or at whether an id was drawn.
 */
#include "services/lambda/mappings/failures.hpp"

#include <gtest/gtest.h>

#include "services/ids/id_source.hpp"
#include "test_support/stream_doubles.hpp"

namespace quoravin::services::lambda::mappings::failures {
namespace {

using namespace std::chrono_literals;

const std::string arn = "arn:aws:dynamodb:us-east-1:000000000000:table/t/stream/s";

struct World {
    // 2024-03-05T07:08:09.123Z.
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(
        clock::WallTime{std::chrono::seconds(1'709'622'489) + 123ms});
    std::shared_ptr<test_support::MemoryObjects> objects =
        std::make_shared<test_support::MemoryObjects>();
    std::shared_ptr<ids::SequentialIds> ids = std::make_shared<ids::SequentialIds>();
    // Members are initialized in the order they are declared, so the three doubles must stay above
    // this line. The destination shares them with the fixture, which is how a test can see the ids
    // it has used.
    FailureDestination destination{objects, ids, clock};
    EventSourceMapping mapping;
    lane::Records records;

    World() {
        mapping.uuid = "u";
        mapping.event_source_arn = arn;
        mapping.function_arn = "arn:aws:lambda:us-east-1:000000000000:function:f";
        mapping.function_version = "$LATEST";
        mapping.settings.destination = "arn:aws:s3:::dlq";
        test_support::ScriptedStream stream(arn);
        stream.add_shard("s");
        // The two records arrive five and four seconds before the clock's time, at 07:08:04.123
        // and 07:08:05.123, so the first and last arrival differ in the document.
        stream.append("s", "a", clock->now() - 5s);
        stream.append("s", "b", clock->now() - 4s);
        // The limit of 10 is above the two records appended, so one read from the trim horizon
        // takes both.
        records = stream.read("", arn, "s", invocation::ShardPosition::trim_horizon(), 10).records;
    }
};

TEST(FailureDestination, WritesTheGoldenDocumentUnderItsKey) {
    World w;
    w.objects->create("dlq");
    // Status 200 goes together with a function error here: the two are separate fields, and both
    // must reach responseContext.
    w.destination.send({w.mapping, "s", w.records, Response{200, "Unhandled"}, 3, false});
    const auto stored = w.objects->objects("dlq");
    ASSERT_EQ(stored.size(), 1u);
    // A fresh source repeats the sequence the destination drew from. The request id must be taken
    // before the suffix, as in the sending code, or the two values would be swapped.
    const auto ids = std::make_shared<ids::SequentialIds>();
    const auto request = ids->uuid();
    const auto suffix = ids->uuid();
    EXPECT_EQ(stored.begin()->first, "aws/lambda/u/s/2024/03/05/2024-03-05T07.08.09-" + suffix);
    // The text is compact and its keys are in alphabetical order, since nlohmann::json keeps
    // object members sorted by default. The order in which the builder lists them does not show.
    const std::string golden =
        R"({"DDBStreamBatchInfo":{"approximateArrivalOfFirstRecord":"2024-03-05T07:08:04Z",)"
        R"("approximateArrivalOfLastRecord":"2024-03-05T07:08:05Z","batchSize":2,)"
        R"("endSequenceNumber":"000000000000000000002","shardId":"s",)"
        R"("startSequenceNumber":"000000000000000000001","streamArn":")" + arn + R"("},)"
        R"("payload":{"Records":[{"dynamodb":{"Keys":{"pk":{"S":"a"}},"SequenceNumber":)"
        R"("000000000000000000001"},"eventName":"INSERT"},{"dynamodb":{"Keys":{"pk":{"S":"b"}},)"
        R"("SequenceNumber":"000000000000000000002"},"eventName":"INSERT"}]},)"
        R"("requestContext":{"approximateInvokeCount":3,"condition":"RetryAttemptsExhausted",)"
        R"("functionArn":"arn:aws:lambda:us-east-1:000000000000:function:f","requestId":")" +
        request + R"("},"responseContext":{"executedVersion":"$LATEST","functionError":)"
        R"("Unhandled","statusCode":200},"timestamp":"2024-03-05T07:08:09.123Z","version":"1.0"})";
    EXPECT_EQ(stored.begin()->second, golden);
}

TEST(FailureDestination, AgedRecordsCarryNoResponseAndNoDestinationDrawsNothing) {
    World w;
    w.objects->create("dlq");
    // With one record, the first and last sequence numbers must agree. The missing response stands
    // for a batch that aged out without an invocation, hence the count of 0.
    w.destination.send({w.mapping, "s", {w.records[0]}, std::nullopt, 0, true});
    const auto body = nlohmann::json::parse(w.objects->objects("dlq").begin()->second);
    EXPECT_EQ(body["requestContext"]["condition"], "RecordAgeExceeded");
    EXPECT_FALSE(body.contains("responseContext"));
    EXPECT_EQ(body["DDBStreamBatchInfo"]["startSequenceNumber"],
              body["DDBStreamBatchInfo"]["endSequenceNumber"]);

    // A separate fixture gives an untouched id source, so one draw by the destination would shift
    // the UUID compared below.
    World none;
    none.mapping.settings.destination.reset();
    none.destination.send({none.mapping, "s", none.records, std::nullopt, 1, false});
    // The first UUID drawn is still the first.
    EXPECT_EQ(none.ids->uuid(), ids::SequentialIds().uuid());
    // A missing bucket is logged and does not throw.
    World missing;
    // No bucket was created in this fixture, so the write is attempted and its failure has to stay
    // inside the destination.
    EXPECT_NO_THROW(missing.destination.send({missing.mapping, "s", missing.records, std::nullopt, 1, false}));
}

}  // namespace
}  // namespace quoravin::services::lambda::mappings::failures
