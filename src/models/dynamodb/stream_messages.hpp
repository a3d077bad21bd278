// The error texts of DynamoDB Streams: the Streams API, the stream logs and the stream source
// build their client errors here, each with DynamoDB's own wording and status 400. Stateless;
// safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/dynamodb/records.hpp"
#include "models/error.hpp"

namespace quoravin::models::dynamodb::messages::streams {

// "ResourceNotFoundException" "Requested resource not found: Stream: {arn} not found".
AwsError stream_not_found(std::string_view arn);
// "ResourceNotFoundException" "Requested resource not found: Shard does not exist".
AwsError shard_not_found();
// "ValidationException" "Invalid SequenceNumber {21 digits} for shard {shard id}".
AwsError sequence_outside_shard(const models::dynamodb::streams::SequenceNumber& number,
                                std::string_view shard_id);
// "ValidationException" "Invalid SequenceNumber: {text}".
AwsError invalid_sequence_number(std::string_view text);
// "ValidationException" "SequenceNumber is required for ShardIteratorType {type}".
AwsError sequence_number_required(std::string_view type);
// "TrimmedDataAccessException" "The data you are trying to access has been trimmed.".
AwsError trimmed();
// "LimitExceededException" "Too many operations for a given subscriber.".
AwsError too_many_operations();
// "ValidationException" "Invalid ShardIterator".
AwsError invalid_iterator();
// "ExpiredIteratorException" "The provided iterator exceeds the maximum age allowed.".
AwsError expired_iterator();

}  // namespace quoravin::models::dynamodb::messages::streams
