// The records of DynamoDB Streams: a stream record (one effective change of one item), the
// shard, stream and page records the Streams API answers with, and its decoded requests. A
// stream record shares its key and images with the table (StoredItemPtr), never copies them, and
// is immutable once its shard holds it. Plain values; safe to share read-only between threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/records.hpp"
#include "models/dynamodb/stored_item.hpp"
#include "models/region.hpp"

namespace quoravin::models::dynamodb::streams {

using date_time::Instant;

// A sequence number as every reply, token and event writes it: decimal, zero-padded to 21 digits.
inline constexpr std::size_t sequence_digits = 21;
std::string sequence_text(std::uint64_t value);
// The same digits into `out`.
void sequence_text(std::uint64_t value, std::array<char, sequence_digits>& out);
// The same for a number a request gave, which may pass 64 bits (written in full when longer).
std::string sequence_text(const SequenceNumber& value);

struct StreamRecord {
    // The eventID: two 64-bit FNV-1a hashes, written as 32 lower-case hexadecimal digits.
    std::array<std::uint64_t, 2> event_id{};
    EventName event_name = EventName::INSERT;
    // The stream's (the table's) region.
    Region region;
    // An item that holds the key attributes: the image the record carries, else the key alone.
    // Only the attributes of `key_schema` are the record's keys.
    StoredItemPtr keys;
    // The table's, shared by every record of the stream.
    std::shared_ptr<const key::KeySchema> key_schema;
    // As the stream's view type carries them; null when left out or absent.
    StoredItemPtr new_image;
    StoredItemPtr old_image;
    std::uint64_t sequence_number = 0;
    // Names and values of the keys and of the images carried.
    std::uint64_t size_bytes = 0;
    // When the change was recorded.
    Instant created{};
    StreamViewType view_type = StreamViewType::KEYS_ONLY;
    // A deletion by time to live carries the service's identity.
    ttl::WriteOrigin origin = ttl::WriteOrigin::User;

    std::string event_id_text() const;
    // The key attributes alone.
    Item key_attributes() const;
    std::optional<ttl::UserIdentity> user_identity() const { return ttl::user_identity(origin); }
};

using RecordPtr = std::shared_ptr<const StreamRecord>;

struct ShardDescription {
    std::string shard_id;
    std::optional<std::string> parent_shard_id = std::nullopt;
    std::uint64_t starting = 0;
    // Present exactly when the shard is closed.
    std::optional<std::uint64_t> ending = std::nullopt;
    bool operator==(const ShardDescription&) const = default;
};

struct StreamSummary {
    std::string stream_arn;
    TableName table_name;
    std::string stream_label;
    bool operator==(const StreamSummary&) const = default;
};

struct StreamDescription {
    std::string stream_arn;
    std::string stream_label;
    StreamStatus status = StreamStatus::ENABLING;
    StreamViewType view_type = StreamViewType::KEYS_ONLY;
    // The stream's creation time.
    Instant created{};
    TableName table_name;
    key::KeySchema key_schema;
    std::vector<ShardDescription> shards;
    std::optional<std::string> last_evaluated_shard_id;
};

struct StreamPage {
    std::vector<StreamSummary> streams;
    std::optional<std::string> last_evaluated_stream_arn;
};

struct RecordsPage {
    std::vector<RecordPtr> records;
    // Absent once a closed shard is read to its end.
    std::optional<std::string> next_shard_iterator;
};

// One read of a shard for the stream source: the position after the records read, the records,
// the name of the stream's partition key attribute, and whether the shard is closed and read to
// its end.
struct ShardBatch {
    std::uint64_t position = 0;
    std::vector<RecordPtr> records;
    AttributeName partition_key;
    bool ended = false;
};

// ListStreams, as decoded: limit 1 to 100.
struct ListStreams {
    std::optional<std::int64_t> limit = std::nullopt;
    std::optional<TableName> table_name = std::nullopt;
    std::optional<std::string> exclusive_start_stream_arn = std::nullopt;
};

// DescribeStream, as decoded: limit 1 to 100; the shard filter is the parent whose children
// are asked for.
struct DescribeStream {
    std::string stream_arn;
    std::optional<std::int64_t> limit = std::nullopt;
    std::optional<std::string> exclusive_start_shard_id = std::nullopt;
    std::optional<std::string> shard_filter = std::nullopt;
};

// Where a read starts; AT and AFTER carry their number.
struct StartingPosition {
    ShardIteratorType type = ShardIteratorType::TRIM_HORIZON;
    std::optional<SequenceNumber> sequence_number = std::nullopt;
};

struct ShardIteratorRequest {
    std::string stream_arn;
    std::string shard_id;
    StartingPosition position;
};

// GetRecords, as decoded: limit at least 1 (the service refuses more than 1000).
struct RecordsRequest {
    std::optional<std::int64_t> limit = std::nullopt;
    std::string shard_iterator;
};

}  // namespace quoravin::models::dynamodb::streams
