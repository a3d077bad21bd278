#include "routes/dynamodb/encode/streams.hpp"

#include <gtest/gtest.h>

#include "test_support/ddb_table_state.hpp"

namespace quoravin::routes::dynamodb::encode::streams {
namespace {

using namespace test_support::ddb;

TEST(DynamoStreamsEncoding, ShardsAndDescriptions) {
    EXPECT_EQ(shard({"shardId-1", std::nullopt, 42, std::nullopt}).dump(),
              R"({"SequenceNumberRange":{"StartingSequenceNumber":"000000000000000000042"},)"
              R"("ShardId":"shardId-1"})");
    EXPECT_EQ(shard({"shardId-2", "shardId-1", 43, 50}).dump(),
              R"({"ParentShardId":"shardId-1","SequenceNumberRange":{"EndingSequenceNumber":)"
              R"("000000000000000000050","StartingSequenceNumber":"000000000000000000043"},)"
              R"("ShardId":"shardId-2"})");
    records::StreamDescription description;
    description.stream_arn = "arn:s";
    description.stream_label = "label";
    description.status = records::StreamStatus::ENABLED;
    description.view_type = records::StreamViewType::NEW_IMAGE;
    description.created = records::Instant(std::chrono::nanoseconds(1'772'352'930'250'999'999));
    description.table_name = "Music";
    description.key_schema = music_table(false).key_schema;
    EXPECT_EQ(stream_description(description).dump(),
              R"({"StreamDescription":{"CreationRequestDateTime":1772352930.25,"KeySchema":)"
              R"([{"AttributeName":"Artist","KeyType":"HASH"},{"AttributeName":"SongTitle",)"
              R"("KeyType":"RANGE"}],"Shards":[],"StreamArn":"arn:s","StreamLabel":"label",)"
              R"("StreamStatus":"ENABLED","StreamViewType":"NEW_IMAGE","TableName":"Music"}})");
    EXPECT_EQ(stream_page({}).dump(), R"({"Streams":[]})");
    EXPECT_EQ(records_page({}).dump(), R"({"Records":[]})");
}

TEST(DynamoStreamsEncoding, ARecordWithoutImagesOrIdentity) {
    records::StreamRecord record;
    record.event_id = {0x2b0d78f201312df6ULL, 0x6157b16beabe83e4ULL};
    record.event_name = records::EventName::REMOVE;
    record.region = Region("us-east-1");
    record.keys = stored(song("Acme", "One"));
    record.sequence_number = 2;
    record.size_bytes = 20;
    record.created = records::Instant(std::chrono::milliseconds(1'772'366'400'999));
    record.view_type = records::StreamViewType::KEYS_ONLY;
    EXPECT_EQ(streams::record(record).dump(),
              R"({"awsRegion":"us-east-1","dynamodb":{"ApproximateCreationDateTime":1772366400.0,)"
              R"("Keys":{"Artist":{"S":"Acme"},"SongTitle":{"S":"One"}},"SequenceNumber":)"
              R"("000000000000000000002","SizeBytes":20,"StreamViewType":"KEYS_ONLY"},)"
              R"("eventID":"2b0d78f201312df66157b16beabe83e4","eventName":"REMOVE",)"
              R"("eventSource":"aws:dynamodb","eventVersion":"1.1"})");
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::encode::streams
