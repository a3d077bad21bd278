/*
 * Builds the client errors of DynamoDB Streams as AwsError values, each with a code, a message and
 * status 400. The functions return the error and leave it to the caller to throw or pass on.
 */
#include "models/dynamodb/stream_messages.hpp"

#include <fmt/format.h>

#include "models/dynamodb/streams.hpp"

namespace quoravin::models::dynamodb::messages::streams {

namespace {

// Keeps the code and status of the validation errors in one place, so that they differ in message
// alone.
AwsError stream_validation(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

}  // namespace

AwsError stream_not_found(std::string_view arn) {
    return AwsError("ResourceNotFoundException",
                    fmt::format("Requested resource not found: Stream: {} not found", arn), 400);
}

AwsError shard_not_found() {
    // Same code as a missing stream; only the message tells the two apart.
    return AwsError("ResourceNotFoundException",
                    "Requested resource not found: Shard does not exist", 400);
}

// The type is written with its longer path because plain `streams` would find this
// messages::streams namespace first.
AwsError sequence_outside_shard(const models::dynamodb::streams::SequenceNumber& number,
                                std::string_view shard_id) {
    // Uses sequence_text, not to_string, which drops leading zeros and so could not give the 21
    // digits that the header states.
    return stream_validation(fmt::format("Invalid SequenceNumber {} for shard {}",
                                         models::dynamodb::streams::sequence_text(number),
                                         shard_id));
}

// Takes the raw text, not a SequenceNumber, so input that does not parse, such as "1a", can still
// be quoted.
AwsError invalid_sequence_number(std::string_view text) {
    return stream_validation(fmt::format("Invalid SequenceNumber: {}", text));
}

AwsError sequence_number_required(std::string_view type) {
    return stream_validation(
        fmt::format("SequenceNumber is required for ShardIteratorType {}", type));
}

AwsError trimmed() {
    return AwsError("TrimmedDataAccessException",
                    "The data you are trying to access has been trimmed.", 400);
}

AwsError too_many_operations() {
    return AwsError("LimitExceededException", "Too many operations for a given subscriber.", 400);
}

// Shares its code with the sequence number errors, whereas an expired iterator has a code of its
// own.
AwsError invalid_iterator() { return stream_validation("Invalid ShardIterator"); }

AwsError expired_iterator() {
    return AwsError("ExpiredIteratorException",
                    "The provided iterator exceeds the maximum age allowed.", 400);
}

}  // namespace quoravin::models::dynamodb::messages::streams
