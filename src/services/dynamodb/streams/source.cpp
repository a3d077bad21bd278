/*
 * Adapts the streaming component to the stream source interface that event source mappings read
 * through. A read translates the caller's position into the component's own, fetches a batch and
 * rewraps its records with their event JSON and partition key. Sequence numbers cross this border
 * as text and are parsed or formatted here. No reading state is kept: the caller passes each
 * batch's next position back in to go on.
 */
#include "services/dynamodb/streams/source.hpp"

#include <stdexcept>

#include "models/dynamodb/stream_messages.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/streams/component.hpp"
#include "services/dynamodb/streams/event.hpp"

namespace quoravin::services::dynamodb::streams::source {

namespace {

namespace messages = models::dynamodb::messages::streams;
namespace records = models::dynamodb::streams;
using invocation::ShardPosition;

// Trim horizon and latest need no number; the other two kinds carry one as text, which must parse.
// An empty text or "abc" is refused with the text quoted in the message.
records::StartingPosition starting(const ShardPosition& position) {
    switch (position.kind) {
        case ShardPosition::Kind::TrimHorizon:
            return {records::ShardIteratorType::TRIM_HORIZON, std::nullopt};
        case ShardPosition::Kind::Latest:
            return {records::ShardIteratorType::LATEST, std::nullopt};
        case ShardPosition::Kind::At:
        case ShardPosition::Kind::After:
            break;
    }
    const auto number = records::SequenceNumber::parse(position.sequence_number);
    if (!number) throw messages::invalid_sequence_number(position.sequence_number);
    return {position.kind == ShardPosition::Kind::At
                ? records::ShardIteratorType::AT_SEQUENCE_NUMBER
                : records::ShardIteratorType::AFTER_SEQUENCE_NUMBER,
            *number};
}

}  // namespace

DynamoDbStreamSource::DynamoDbStreamSource(std::shared_ptr<const DynamoDbComponents> service)
    : service_(std::move(service)) {
    // Tests the member, because the parameter has already been moved from.
    if (!service_) throw std::invalid_argument("DynamoDbStreamSource needs the DynamoDB service");
}

// A shard counts as closed once it has an ending number, even if its records are still unread.
invocation::SourceShard source_shard(const records::ShardDescription& shard) {
    return {shard.shard_id, shard.parent_shard_id, shard.ending.has_value()};
}

std::vector<invocation::SourceShard> DynamoDbStreamSource::shards(std::string_view region,
                                                                  std::string_view stream_arn) {
    const auto described =
        service_->streaming().stream_shards(Region(std::string(region)), stream_arn);
    std::vector<invocation::SourceShard> out;
    out.reserve(described.size());
    for (const auto& shard : described) out.push_back(source_shard(shard));
    return out;
}

invocation::SourceBatch DynamoDbStreamSource::read(std::string_view region,
                                                   std::string_view stream_arn,
                                                   std::string_view shard_id,
                                                   const ShardPosition& position,
                                                   std::size_t limit) {
    // Done before the stream is looked up, so a malformed number is reported even for an unknown
    // stream.
    const auto start = starting(position);
    auto batch = service_->streaming().read_shard(Region(std::string(region)), stream_arn, shard_id,
                                                  start, limit);
    invocation::SourceBatch out;
    // After a batch with records 2 and 3 this is "after 3", so the next read neither repeats nor
    // skips a record. An empty batch also returns a position, which lets the caller keep polling
    // from there.
    out.next = ShardPosition::after(records::sequence_text(batch.position));
    out.ended = batch.ended;
    out.records.reserve(batch.records.size());
    for (const auto& record : batch.records) {
        auto source = std::make_shared<invocation::SourceRecord>();
        source->sequence_number = records::sequence_text(record->sequence_number);
        const auto& keys = record->keys->item;
        const auto key = keys.find(batch.partition_key);
        // The key's text keeps its type: the string 7 gives {"S":"7"} and the number 7 gives
        // {"N":"7"}, so the two stay distinct partitions. A record without the hash attribute gets
        // the plain text null.
        source->partition_key = key == keys.end() ? "null" : key->second.to_json().dump();
        // The event is built once per record here and stored with it, so consumers of the batch
        // need no access to the stream record.
        source->event = event::lambda_event(*record);
        source->created = record->created;
        out.records.push_back(std::move(source));
    }
    return out;
}

}  // namespace quoravin::services::dynamodb::streams::source
