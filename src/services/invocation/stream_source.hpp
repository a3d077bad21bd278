// StreamSource: how Lambda's event source mappings read a DynamoDB stream in process, shard by
// shard, without going through the Streams API. Implemented by the DynamoDB service
// (services/dynamodb/streams/source) and handed over at assembly; both calls block until their
// answer and change nothing. Shared between threads by its holders; the records it returns are
// immutable and may be kept and shared freely.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::invocation {

// A shard as listed: closed once it has an ending sequence number and takes no more records.
struct SourceShard {
    std::string shard_id;
    std::optional<std::string> parent_shard_id;
    bool closed = false;
    bool operator==(const SourceShard&) const = default;
};

// Where a read starts: the oldest record held, after the newest, at a sequence number or after
// one (the number as its decimal text, as a batch hands it back).
struct ShardPosition {
    enum class Kind { TrimHorizon, Latest, At, After };
    Kind kind = Kind::TrimHorizon;
    std::string sequence_number;

    static ShardPosition trim_horizon() { return {Kind::TrimHorizon, {}}; }
    static ShardPosition latest() { return {Kind::Latest, {}}; }
    static ShardPosition at(std::string number) { return {Kind::At, std::move(number)}; }
    static ShardPosition after(std::string number) { return {Kind::After, std::move(number)}; }
    bool operator==(const ShardPosition&) const = default;
};

struct SourceRecord {
    // 21 decimal digits.
    std::string sequence_number;
    // The record's partition key value as compact DynamoDB JSON ({"S":"a"}), the same for every
    // record of one item; "null" when the keys lack it.
    std::string partition_key;
    // The record as Lambda functions receive it.
    nlohmann::json event;
    // When the change was recorded (also its arrival), UTC.
    std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> created{};
};

struct SourceBatch {
    // Always "after" the position the read reached.
    ShardPosition next;
    // In stream order.
    std::vector<std::shared_ptr<const SourceRecord>> records;
    // The shard is closed and holds nothing after this batch.
    bool ended = false;
};

class StreamSource {
  public:
    virtual ~StreamSource() = default;
    // Every shard of the stream, in the stream's order. Throws AwsError:
    // "ResourceNotFoundException" "Requested resource not found: Stream: {arn} not found".
    virtual std::vector<SourceShard> shards(std::string_view region,
                                            std::string_view stream_arn) = 0;
    // At most `limit` records after the position. Throws AwsError: the stream error above,
    // "Requested resource not found: Shard does not exist", "TrimmedDataAccessException" for a
    // position before the oldest record held, "Invalid SequenceNumber …" for a number outside the
    // shard or a text that is no number.
    virtual SourceBatch read(std::string_view region, std::string_view stream_arn,
                             std::string_view shard_id, const ShardPosition& position,
                             std::size_t limit) = 0;
};

}  // namespace quoravin::services::invocation
