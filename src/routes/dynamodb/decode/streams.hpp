// Decoding of the four DynamoDB Streams API bodies into their request records, with AWS's
// wording: a member of the wrong JSON type ends decoding at once, broken rules are gathered in a
// fixed order and thrown as one counted ValidationException. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/dynamodb/streams.hpp"
#include "models/violations.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::streams {

namespace records = models::dynamodb::streams;
using models::violations::Violations;

// Each throws AwsError.
records::DescribeStream describe_stream(const DynamoInput& input);
records::ListStreams list_streams(const DynamoInput& input);
records::ShardIteratorRequest shard_iterator(const DynamoInput& input);
records::RecordsRequest get_records(const DynamoInput& input);

// StreamArn (path "streamArn"): missing is the null violation, else 37 to 1024 characters.
Violations stream_arn(const std::optional<std::string>& arn);
// A Limit of 1 to 100 (path "limit").
Violations page_size(std::int64_t limit);
// The value of a member that must be there, else the one-violation error naming `path`.
std::string given(std::optional<std::string> value, std::string_view path);

}  // namespace quoravin::routes::dynamodb::decode::streams
