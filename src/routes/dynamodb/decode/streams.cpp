/*
 * Decodes the four stream requests along one path: the members are read first, broken rules are
 * gathered in a fixed order and rejected together, and only then are the required members moved
 * into the record. The rules that tie a sequence number to the iterator type run after that
 * rejection, so each of them is reported alone. The order of the checks is the order of the
 * violations in the message, so moving a check changes what the caller reads.
 */
#include "routes/dynamodb/decode/streams.hpp"

#include "models/dynamodb/stream_messages.hpp"
#include "routes/dynamodb/decode/names.hpp"

namespace quoravin::routes::dynamodb::decode::streams {

namespace {

namespace messages = models::dynamodb::messages::streams;
using records::ShardIteratorType;

// Both ends are allowed: ids of 28 and of 65 characters pass.
constexpr std::int64_t shard_id_min = 28;
constexpr std::int64_t shard_id_max = 65;

Violations shard_id_length(const std::string& id, std::string_view path) {
    return models::violations::length(id, path, shard_id_min, shard_id_max);
}

// One rule for two members, StreamArn and ExclusiveStartStreamArn, which differ only in the path
// reported.
Violations stream_arn_length(const std::string& arn, std::string_view path) {
    return models::violations::length(arn, path, 37, 1024);
}

}  // namespace

Violations stream_arn(const std::optional<std::string>& arn) {
    if (!arn) return {models::violations::null("streamArn")};
    return stream_arn_length(*arn, "streamArn");
}

Violations page_size(std::int64_t limit) {
    // The two bounds cannot both break, so one violation at most comes back: 0 breaks the lower
    // and 101 the upper.
    auto out = models::violations::at_least(limit, "limit", 1);
    models::violations::add(out, models::violations::at_most(limit, "limit", 100));
    return out;
}

std::string given(std::optional<std::string> value, std::string_view path) {
    // The callers in this file have already rejected a missing value, so for them this only
    // unwraps the optional; a caller without that check gets the error.
    if (!value) throw models::violations::error({models::violations::null(path)});
    return std::move(*value);
}

records::DescribeStream describe_stream(const DynamoInput& input) {
    auto arn = input.text("StreamArn");
    records::DescribeStream out;
    out.limit = input.long_integer("Limit");
    out.exclusive_start_shard_id = input.text("ExclusiveStartShardId");
    // The filter type is checked but not stored: CHILD_SHARDS is the one value that passes, so the
    // record keeps just the shard id.
    std::optional<std::string> type;
    if (auto filter = input.structure("ShardFilter", "ShardFilter")) {
        type = filter->text("Type");
        out.shard_filter = filter->text("ShardId");
    }
    // The ARN is only looked at here; it is moved into the record after the reject, once it is
    // known to be present.
    Violations found = stream_arn(arn);
    if (out.exclusive_start_shard_id) {
        models::violations::add(
            found, shard_id_length(*out.exclusive_start_shard_id, "exclusiveStartShardId"));
    }
    if (out.limit) models::violations::add(found, page_size(*out.limit));
    if (type)
        models::violations::add(
            found, models::violations::enumerated(*type, "shardFilter.type", {"CHILD_SHARDS"}));
    if (out.shard_filter) {
        models::violations::add(found, shard_id_length(*out.shard_filter, "shardFilter.shardId"));
    }
    models::violations::reject(found);
    out.stream_arn = given(std::move(arn), "streamArn");
    return out;
}

records::ListStreams list_streams(const DynamoInput& input) {
    records::ListStreams out;
    out.table_name = input.text("TableName");
    out.limit = input.long_integer("Limit");
    out.exclusive_start_stream_arn = input.text("ExclusiveStartStreamArn");
    // No member is required, so an empty body passes.
    Violations found;
    if (out.exclusive_start_stream_arn) {
        models::violations::add(
            found, stream_arn_length(*out.exclusive_start_stream_arn, "exclusiveStartStreamArn"));
    }
    if (out.limit) models::violations::add(found, page_size(*out.limit));
    if (out.table_name) {
        // Pattern and length are judged separately and can both break: "a/" gives two violations,
        // the pattern first.
        models::violations::add(found, names::pattern(*out.table_name, "tableName"));
        models::violations::add(found,
                                models::violations::length(*out.table_name, "tableName", 3, 255));
    }
    models::violations::reject(found);
    return out;
}

records::ShardIteratorRequest shard_iterator(const DynamoInput& input) {
    auto arn = input.text("StreamArn");
    auto shard = input.text("ShardId");
    const auto type_text = input.text("ShardIteratorType");
    const auto number = input.text("SequenceNumber");
    Violations found = stream_arn(arn);
    if (!shard) {
        found.push_back(models::violations::null("shardId"));
    } else {
        models::violations::add(found, shard_id_length(*shard, "shardId"));
    }
    // Stays empty for a missing or unknown type. Both cases add a violation, which is what allows
    // the plain dereference after the reject.
    std::optional<ShardIteratorType> type;
    if (!type_text) {
        found.push_back(models::violations::null("shardIteratorType"));
    } else if (!(type = models::dynamodb::parse<records::ShardIteratorType>(*type_text))) {
        // The names listed must be the ones parse accepts. If parse refused a listed name, no
        // violation would be added here and the dereference below would read an empty optional.
        models::violations::add(
            found, models::violations::enumerated(
                       *type_text, "shardIteratorType",
                       {"TRIM_HORIZON", "LATEST", "AT_SEQUENCE_NUMBER", "AFTER_SEQUENCE_NUMBER"}));
    }
    // Applies whatever the iterator type is: TRIM_HORIZON with the number "12345" is refused for
    // its length although that type does not use it.
    if (number)
        models::violations::add(found,
                                models::violations::length(*number, "sequenceNumber", 21, 40));
    models::violations::reject(found);

    records::ShardIteratorRequest out;
    out.stream_arn = given(std::move(arn), "streamArn");
    out.shard_id = given(std::move(shard), "shardId");
    out.position.type = *type;
    // Only these two types start from a sequence number; with the others a given number is not
    // carried into the record.
    if (*type == ShardIteratorType::AT_SEQUENCE_NUMBER ||
        *type == ShardIteratorType::AFTER_SEQUENCE_NUMBER) {
        if (!number) throw messages::sequence_number_required(*type_text);
        out.position.sequence_number = records::SequenceNumber::parse(*number);
        // Text of a permitted length can still fail to parse: 2^128 has 39 digits, within the
        // limit of 40, but is too large.
        if (!out.position.sequence_number) throw messages::invalid_sequence_number(*number);
    }
    return out;
}

records::RecordsRequest get_records(const DynamoInput& input) {
    auto iterator = input.text("ShardIterator");
    records::RecordsRequest out;
    out.limit = input.long_integer("Limit");
    Violations found;
    if (!iterator) {
        found.push_back(models::violations::null("shardIterator"));
    } else {
        models::violations::add(found,
                                models::violations::length(*iterator, "shardIterator", 1, 2048));
    }
    // Has a lower bound only, unlike page_size, so a Limit of 5000 passes.
    if (out.limit)
        models::violations::add(found, models::violations::at_least(*out.limit, "limit", 1));
    models::violations::reject(found);
    out.shard_iterator = given(std::move(iterator), "shardIterator");
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::streams
