#include "services/dynamodb/stream_log/records.hpp"

#include <gtest/gtest.h>

#include "models/dynamodb/size.hpp"
#include "services/dynamodb/streams/event.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_table_state.hpp"

namespace quoravin::services::dynamodb::streams::records {
namespace {

using namespace test_support::ddb;

const std::string arn =
    "arn:aws:dynamodb:us-east-1:000000000000:table/Music/stream/2026-03-01T08:15:30.250";
// 2026-03-01T12:00:00.999Z.
const log::WallTime noon_and_a_bit{std::chrono::milliseconds(1'772'366'400'999)};

log::StreamOrigin origin_of(StreamViewType view) {
    log::StreamOrigin out;
    out.arn = arn;
    out.region = Region("us-east-1");
    out.key_schema = std::make_shared<const models::dynamodb::key::KeySchema>(
        music_table(false).key_schema);
    out.view_type = view;
    return out;
}

TEST(StreamRecords, ImagesBySizeAndViewType) {
    const auto old_item = stored(song("Acme", "One"));
    auto changed = song("Acme", "One");
    changed["Year"] = n("1998");
    const auto new_item = stored(changed);
    const auto key = test_support::ddb::key("Acme", "One");
    const std::uint64_t key_bytes = old_item->bytes;  // the old item is its key
    struct Case {
        StreamViewType view;
        models::dynamodb::Change change;
        EventName name;
        bool new_image;
        bool old_image;
        std::uint64_t size;
    };
    const Case cases[] = {
        {StreamViewType::KEYS_ONLY, {old_item, new_item, key, WriteOrigin::User}, EventName::MODIFY,
         false, false, key_bytes},
        {StreamViewType::NEW_IMAGE, {nullptr, new_item, key, WriteOrigin::User}, EventName::INSERT,
         true, false, key_bytes + new_item->bytes},
        {StreamViewType::NEW_IMAGE, {new_item, nullptr, key, WriteOrigin::User}, EventName::REMOVE,
         false, false, key_bytes},
        {StreamViewType::OLD_IMAGE, {old_item, new_item, key, WriteOrigin::User}, EventName::MODIFY,
         false, true, key_bytes + old_item->bytes},
        {StreamViewType::NEW_AND_OLD_IMAGES, {old_item, new_item, key, WriteOrigin::User},
         EventName::MODIFY, true, true, key_bytes + old_item->bytes + new_item->bytes},
    };
    for (const auto& one : cases) {
        const auto made = record(origin_of(one.view), one.change, 2, noon_and_a_bit);
        EXPECT_EQ(made->event_name, one.name);
        EXPECT_EQ(made->key_attributes(), song("Acme", "One"));
        // A record with an image keeps no key of its own.
        EXPECT_EQ(made->keys == new_item || made->keys == old_item, one.new_image || one.old_image);
        // Images are the table's items, shared.
        EXPECT_EQ(made->new_image, one.new_image ? new_item : nullptr);
        EXPECT_EQ(made->old_image, one.old_image ? old_item : nullptr);
        EXPECT_EQ(made->size_bytes, one.size);
        EXPECT_EQ(made->view_type, one.view);
    }
}

TEST(StreamRecords, TheEventOfTheLambdaFormAndOfTheStreamsApi) {
    // The partition key "pk" alone: 2 bytes of name, 1 of value.
    log::StreamOrigin origin = origin_of(StreamViewType::KEYS_ONLY);
    origin.key_schema = std::make_shared<const models::dynamodb::key::KeySchema>(
        models::dynamodb::key::KeySchema{{"pk", models::dynamodb::key::ScalarType::S}, std::nullopt});
    const auto item = stored(Item{{"pk", s("a")}});
    const auto expired =
        record(origin, {item, nullptr, PrimaryKey{key_s("a"), std::nullopt}, WriteOrigin::TimeToLive},
               2, noon_and_a_bit);
    EXPECT_EQ(expired->size_bytes, 3u);
    EXPECT_EQ(event::lambda_event(*expired).dump(),
              R"({"awsRegion":"us-east-1","dynamodb":{"ApproximateCreationDateTime":1772366400,)"
              R"("Keys":{"pk":{"S":"a"}},"SequenceNumber":"000000000000000000002","SizeBytes":3,)"
              R"("StreamViewType":"KEYS_ONLY"},"eventID":"2b0d78f201312df66157b16beabe83e4",)"
              R"("eventName":"REMOVE","eventSource":"aws:dynamodb","eventVersion":"1.1",)"
              R"("userIdentity":{"principalId":"dynamodb.amazonaws.com","type":"Service"}})");
    const auto api = event::record_json(*expired, event::Form::StreamsApi);
    EXPECT_EQ(api["dynamodb"]["ApproximateCreationDateTime"].dump(), "1772366400.0");
    EXPECT_EQ(api["userIdentity"].dump(),
              R"({"PrincipalId":"dynamodb.amazonaws.com","Type":"Service"})");

    const auto removed =
        record(origin, {item, nullptr, PrimaryKey{key_s("a"), std::nullopt}, WriteOrigin::User}, 3,
               noon_and_a_bit);
    EXPECT_FALSE(event::lambda_event(*removed).contains("userIdentity"));
}

}  // namespace
}  // namespace quoravin::services::dynamodb::streams::records
