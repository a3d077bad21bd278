/*
 * Drives a table whose Kinesis destination writes to an in-process stream, and checks what ends up
 * there. A commit on the table queues a record in the handle, and the records reach the stream
 * when a test calls run_all on the manual background, so each test decides when delivery happens.
 * The fixture starts the destination as ENABLING, and a test calls activate before it expects
 * capture. Other tests hand built records straight to the handle to reach exact sizes, or compare
 * the text writer with the JSON tree that it must match byte for byte.
 */
#include "services/dynamodb/kinesis_delivery/delivery.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/digest.hpp"
#include "services/dynamodb/kinesis_delivery/record_text.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "services/kinesis/kinesis.hpp"
#include "test_support/ddb_table_state.hpp"
#include "test_support/manual_background.hpp"

namespace quoravin::services::dynamodb::kinesis::delivery {
namespace {

using namespace test_support::ddb;
using table_state::TableState;

const std::string stream_arn = "arn:aws:kinesis:us-east-1:123456789012:stream/changes";

// Members are initialised in the order they are declared, so the clock must stay above the stream
// service that takes it. The manual clock keeps every record's time at the same 13-digit
// millisecond value, which the tests compare exactly.
struct DeliveryTest : ::testing::Test {
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(
        clock::WallTime(std::chrono::milliseconds(1'700'000'000'123)));
    std::shared_ptr<services::kinesis::Kinesis> streams =
        std::make_shared<services::kinesis::Kinesis>("123456789012", clock);
    std::shared_ptr<test_support::ManualBackground> background =
        std::make_shared<test_support::ManualBackground>();
    TableState table{music_table(false)};
    // Holds the queued records' bytes.
    std::shared_ptr<footprint::Footprint> memory = std::make_shared<footprint::Footprint>(1 << 30);

    // The stream has to exist before the handle is built, because lookup supplies the identity of
    // the stream that the handle is tied to. The zero linger lets a drain end as soon as its queue
    // is empty, rather than wait for more writes.
    void SetUp() override {
        streams->create("us-east-1", "changes", 1, std::nullopt);
        table.destinations.emplace(
            KinesisDestination{stream_arn, std::nullopt, Precision::MILLISECOND,
                               DestinationStatus::ENABLING},
            streams->lookup(stream_arn), table.description,
            Collaborators{streams, clock, background, std::make_shared<loops::ManualPace>(clock),
                          std::chrono::milliseconds(0), memory},
            "1b4e28ba-2fa1-41d2-883f-0016d3cca427");
    }
    // Takes effect only while the status is still ENABLING, so calling it after a failure or a
    // retirement changes nothing.
    void activate() {
        table.destinations->settle(DestinationStatus::ENABLING, DestinationStatus::ACTIVE);
    }
    // The key and the item both come from the title, so a second call with the same arguments
    // commits an identical item, which is not an effective change.
    void put(std::string title, std::size_t pad = 0) {
        auto item = song("A", title);
        if (pad > 0) item["Pad"] = s(std::string(pad, 'p'));
        table.commit(key("A", title), stored(item), WriteOrigin::User);
    }
    // Every record the stream holds, read page by page (a read returns at most 10 MiB).
    std::vector<services::kinesis::Record> held() {
        std::vector<services::kinesis::Record> out;
        // The stream has one shard, so one iterator from the oldest record sees them all in order
        // of arrival.
        auto token = streams->iterator(stream_arn, "TRIM_HORIZON", std::nullopt, std::nullopt);
        for (;;) {
            auto page = streams->records("us-east-1", token, 10'000, std::nullopt);
            // An empty page marks the end. The 16 MiB queue test needs more than one page, so
            // stopping after the first would lose records.
            if (page.records.empty()) return out;
            out.insert(out.end(), page.records.begin(), page.records.end());
            token = page.next_iterator;
        }
    }
};

TEST_F(DeliveryTest, CapturesOnlyEffectiveChangesWhileActive) {
    // Committed while the destination is still ENABLING, so it is not captured. The first record
    // after activation is therefore number 1, as the eventID below shows.
    put("enabling");
    activate();
    put("one");
    put("one");  // identical: no record, no number taken
    table.commit(key("A", "one"), nullptr, WriteOrigin::User);
    background->run_all();
    const auto records = held();
    ASSERT_EQ(records.size(), 2u);
    const auto first = nlohmann::json::parse(*records[0].data);
    // Dumping the parsed record gives the same bytes only if the text is compact and its members
    // are sorted by name.
    EXPECT_EQ(*records[0].data, first.dump());
    EXPECT_EQ(first["eventID"], "1b4e28ba-2fa1-41d2-883f-0016d3cca427:1");
    EXPECT_EQ(first["eventName"], "INSERT");
    EXPECT_EQ(first["dynamodb"]["ApproximateCreationDateTime"], 1'700'000'000'123);
    EXPECT_EQ(first["dynamodb"]["Keys"],
              nlohmann::json::parse(R"({"Artist":{"S":"A"},"SongTitle":{"S":"one"}})"));
    // The partition key is a digest of the item's key alone, so every change to one item shares it
    // and stays in order on one shard.
    EXPECT_EQ(records[0].partition_key,
              models::digest::sha256_hex(R"({"Artist":{"S":"A"},"SongTitle":{"S":"one"}})"));
    const auto second = nlohmann::json::parse(*records[1].data);
    EXPECT_EQ(second["eventID"], "1b4e28ba-2fa1-41d2-883f-0016d3cca427:2");
    EXPECT_EQ(second["eventName"], "REMOVE");
    EXPECT_FALSE(second["dynamodb"].contains("NewImage"));
}

TEST_F(DeliveryTest, RecordsCarryTheTableAndWhoMadeTheChange) {
    activate();
    // A user's write, a time-to-live deletion and a write replicated from another region.
    const std::optional<WriteOrigin> origins[] = {WriteOrigin::User, WriteOrigin::TimeToLive,
                                                  std::nullopt};
    const char* identities[] = {
        "null", R"({"principalId":"dynamodb.amazonaws.com","type":"Service"})", "null"};
    table.commit(key("A", "one"), stored(song("A", "one")), origins[0]);
    table.commit(key("A", "one"), nullptr, origins[1]);
    table.commit(key("A", "two"), stored(song("A", "two")), origins[2]);
    background->run_all();
    const auto records = held();
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t index = 0; index < records.size(); ++index) {
        SCOPED_TRACE(index);
        const auto record = nlohmann::json::parse(*records[index].data);
        EXPECT_EQ(*records[index].data, record.dump());
        auto change = record["dynamodb"];
        // The size is checked for presence, not value: erase returns how many members it removed.
        // Taking out the expected image as well means that an unexpected second image would show
        // up in the exact comparison below.
        EXPECT_EQ(change.erase("SizeBytes"), 1u);
        EXPECT_EQ(change.erase(index == 1 ? "OldImage" : "NewImage"), 1u);
        EXPECT_EQ(change.dump(), R"({"ApproximateCreationDateTime":1700000000123,)"
                                 R"("ApproximateCreationDateTimePrecision":"MILLISECOND",)"
                                 R"("Keys":{"Artist":{"S":"A"},"SongTitle":{"S":)" +
                                     nlohmann::json(index == 2 ? "two" : "one").dump() + "}}}");
        // What is left outside the change itself must be the same for all three writes except for
        // userIdentity, which is set for the time-to-live deletion alone.
        auto rest = record;
        rest.erase("dynamodb");
        rest.erase("eventID");
        rest.erase("eventName");
        EXPECT_EQ(rest.dump(), R"({"awsRegion":)" +
                                   nlohmann::json(table.description.region.name()).dump() +
                                   R"(,"eventSource":"aws:dynamodb",)"
                                   R"("recordFormat":"application/json","tableName":"Music",)"
                                   R"("userIdentity":)" +
                                   identities[index] + "}");
    }
}

TEST_F(DeliveryTest, TheQueueHoldsSixteenMebibytesAndNoMore) {
    activate();
    // Records whose bytes are the head, the 13 digits of the time and the number: 16 of
    // exactly 1 MiB fill the queue to its bound, which is still accepted.
    for (std::size_t number = 1; number <= 16; ++number) {
        // Number 1 gives 1,048,576 - 13 - 1 = 1,048,562 filler bytes, and number 10 gives
        // 1,048,561, so each finished record is 1 MiB. The three bytes of the partition key are
        // not counted.
        const auto head = max_queued_bytes / 16 - 13 - std::to_string(number).size();
        table.destinations->record(Prepared{std::string(head, 'x'), "", "", "key"});
    }
    EXPECT_EQ(table.destinations->description().status, DestinationStatus::ACTIVE);
    // The queued records count against the service's memory until they are delivered.
    EXPECT_EQ(memory->used(), max_queued_bytes);
    // Even with empty text the record gains its time and number, so it no longer fits in the full
    // queue.
    table.destinations->record(Prepared{"", "", "", "key"});
    const auto after = table.destinations->description();
    EXPECT_EQ(after.status, DestinationStatus::ENABLE_FAILED);
    EXPECT_EQ(after.status_description, "Local delivery queue exceeded 16 MiB; capture stopped");
    // The refused record adds no charge, and the 16 already queued keep theirs.
    EXPECT_EQ(memory->used(), max_queued_bytes);
    // A stopped capture does not drop the queue: the records accepted earlier are still delivered.
    background->run_all();
    const auto records = held();
    ASSERT_EQ(records.size(), 16u);
    EXPECT_EQ(records.back().size(), max_queued_bytes / 16);
    EXPECT_EQ(memory->used(), 0u);
}

TEST_F(DeliveryTest, ADeletedStreamFailsDeliveryAndKeepsTheRecord) {
    activate();
    // The handle does not notice the removal by itself. It stays ACTIVE and queues the writes, and
    // the failure appears when the drain tries to append.
    streams->remove(stream_arn);
    put("one");
    put("two");
    background->run_all();
    const auto after = table.destinations->description();
    EXPECT_EQ(after.status, DestinationStatus::ENABLE_FAILED);
    EXPECT_EQ(after.status_description,
              "Delivery failed: ResourceNotFoundException: Stream does not exist");
    // Not retried: nothing more is submitted, and a recreated stream is another one.
    EXPECT_EQ(background->pending(), 0u);
    streams->create("us-east-1", "changes", 1, std::nullopt);
    // The status is ENABLE_FAILED by now, so this write is not captured, and the new stream stays
    // empty although it has the same ARN.
    put("three");
    background->run_all();
    EXPECT_TRUE(held().empty());
    // The kept record holds its bytes until the handle goes.
    EXPECT_GT(memory->used(), 0u);
    // No drain task is left to share the handle's inner state, so dropping the handle frees the
    // state and its charge.
    table.destinations.reset();
    EXPECT_EQ(memory->used(), 0u);
}

TEST_F(DeliveryTest, RetiredHandlesStayDisabled) {
    activate();
    table.destinations->retire();
    // The status does match DISABLED here, so it is the retired mark alone that stops this
    // transition.
    table.destinations->settle(DestinationStatus::DISABLED, DestinationStatus::ACTIVE);
    put("one");
    background->run_all();
    EXPECT_EQ(table.destinations->description().status, DestinationStatus::DISABLED);
    EXPECT_TRUE(held().empty());
}

TEST(DeliveryAttribute, BinaryValuesAreEncodedTwiceAtAnyDepth) {
    models::dynamodb::value::M map;
    // The length is given because the value starts with a zero byte. The two bytes encode to AP8=
    // and that text encodes again to QVA4PQ==.
    map.value["b"] = b(std::string("\x00\xff", 2));
    models::dynamodb::value::L list;
    list.value.push_back(AttributeValue{map});
    list.value.push_back(s("x"));
    EXPECT_EQ(attribute(AttributeValue{list}).dump(),
              R"({"L":[{"M":{"b":{"B":"QVA4PQ=="}}},{"S":"x"}]})");
}

TEST(DeliveryRecordText, WritesWhatTheJsonTreeWouldDump) {
    namespace value = models::dynamodb::value;
    value::M inner;
    inner.value["z"] = b("\x01\x02");
    inner.value["a"] = AttributeValue{value::Null{}};
    value::L list;
    list.value = {s("tab\there"), n("-1.50"), AttributeValue{inner},
                  AttributeValue{value::Bool{true}}};
    // The names are listed out of order and contain characters that need escaping, so the writer
    // must agree with the JSON tree on both order and escapes.
    const models::dynamodb::Item item{
        {"S \"q\"", s(std::string("new\nline \x01 \\ caf\xc3\xa9"))},
        {"L", AttributeValue{list}},
        {"SS", AttributeValue{value::SS{{"b", "a"}}}},
        {"NS", AttributeValue{value::NS{{number("10"), number("9")}}}},
        {"BS", AttributeValue{value::BS{{std::string("\xff"), std::string("\x00")}}}},
        {"F", AttributeValue{value::Bool{false}}}};
    nlohmann::json twice = nlohmann::json::object();
    for (const auto& [name, held] : item) twice[name] = attribute(held);
    std::string written;
    record_text::append_item(written, item, record_text::Binary::twice);
    EXPECT_EQ(written, twice.dump());
    // The writer appends to its buffer and never clears it, so the first result has to go before
    // the second run.
    written.clear();
    record_text::append_item(written, item, record_text::Binary::once);
    EXPECT_EQ(written, value::to_json(item).dump());
}

}  // namespace
}  // namespace quoravin::services::dynamodb::kinesis::delivery
