// Streaming: the change streams of the DynamoDB service as its callers read them: the DynamoDB
// Streams API, the shards and reads of the in-process stream source, and the tables' Kinesis
// streaming destinations.
// A component of the DynamoDB service, which owns it (one per service, never copied); safe to
// use from any thread: its state is the service's shared parts, which guard themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/settings.hpp"
#include "services/dynamodb/types.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::dynamodb {

class DynamoDbComponents;

class Streaming : engine::Component<DynamoDbComponents> {
  public:
    using Component::Component;

    // The DynamoDB Streams API (streams/service.cpp). Each finds its stream through the registry
    // (which prunes it and brings the found log up to date), holds the log's lock for its one
    // step and builds its answer after releasing it; a failure changes nothing else.
    // ListStreams never fails.
    stream_records::StreamPage list_streams(const Region& region,
                                            const stream_records::ListStreams& request) const;
    stream_records::StreamDescription describe_stream(
        const Region& region, const stream_records::DescribeStream& request) const;
    // A sealed shard iterator (streams/iterators.hpp).
    std::string shard_iterator(const Region& region,
                               const stream_records::ShardIteratorRequest& request) const;
    // Limit above 1000 "LimitExceededException", then the iterator: "Invalid ShardIterator",
    // 900 seconds old or older "ExpiredIteratorException".
    stream_records::RecordsPage get_records(const Region& region,
                                            const stream_records::RecordsRequest& request) const;
    // For the stream source: every shard of the stream, and one read without a byte budget.
    std::vector<stream_records::ShardDescription> stream_shards(const Region& region,
                                                                std::string_view arn) const;
    stream_records::ShardBatch read_shard(const Region& region, std::string_view arn,
                                          std::string_view shard_id,
                                          const stream_records::StartingPosition& start,
                                          std::size_t limit) const;
    // Kinesis streaming destinations (kinesis/destinations.cpp), whose records go where the
    // assembly set them (DynamoDbComponents::destinations).
    // Enable, Disable or Update (by the operation's name) the table's destination: checks the
    // stream ARN (same account and region; Enable looks the stream up), then the table (ACTIVE)
    // and the destination's status, and hands the settling of the new status to the background
    // runner. Returns the destination with the transitional status; a refusal changes nothing.
    models::dynamodb::settings::KinesisDestination change_kinesis(
        const Region& region, const TableRef& table, const std::string& stream_arn,
        std::string_view operation, std::optional<models::dynamodb::settings::Precision> precision);
    // The table's destination, when it has one; checks nothing else.
    std::vector<models::dynamodb::settings::KinesisDestination> kinesis_destinations(
        const Region& region, const TableRef& table) const;
};

}  // namespace quoravin::services::dynamodb
