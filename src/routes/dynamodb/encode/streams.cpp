#include "routes/dynamodb/encode/streams.hpp"

#include "services/dynamodb/streams/event.hpp"

namespace quoravin::routes::dynamodb::encode::streams {

using nlohmann::json;

json summary(const records::StreamSummary& summary) {
    return {{"StreamArn", summary.stream_arn},
            {"StreamLabel", summary.stream_label},
            {"TableName", summary.table_name}};
}

json shard(const records::ShardDescription& shard) {
    json range = {{"StartingSequenceNumber", records::sequence_text(shard.starting)}};
    if (shard.ending) range["EndingSequenceNumber"] = records::sequence_text(*shard.ending);
    json out = {{"SequenceNumberRange", std::move(range)}, {"ShardId", shard.shard_id}};
    if (shard.parent_shard_id) out["ParentShardId"] = *shard.parent_shard_id;
    return out;
}

json key(const models::dynamodb::key::KeySchema& schema) {
    json out = json::array({{{"AttributeName", schema.hash.name}, {"KeyType", "HASH"}}});
    if (schema.range) out.push_back({{"AttributeName", schema.range->name}, {"KeyType", "RANGE"}});
    return out;
}

json record(const records::StreamRecord& record) {
    return services::dynamodb::streams::event::record_json(
        record, services::dynamodb::streams::event::Form::StreamsApi);
}

json stream_description(const records::StreamDescription& description) {
    json shards = json::array();
    for (const auto& one : description.shards) shards.push_back(shard(one));
    const auto millis =
        std::chrono::floor<std::chrono::milliseconds>(description.created).time_since_epoch();
    json out = {{"CreationRequestDateTime", static_cast<double>(millis.count()) / 1000.0},
                {"KeySchema", key(description.key_schema)},
                {"Shards", std::move(shards)},
                {"StreamArn", description.stream_arn},
                {"StreamLabel", description.stream_label},
                {"StreamStatus", records::name(description.status)},
                {"StreamViewType", records::name(description.view_type)},
                {"TableName", description.table_name}};
    if (description.last_evaluated_shard_id) {
        out["LastEvaluatedShardId"] = *description.last_evaluated_shard_id;
    }
    return {{"StreamDescription", std::move(out)}};
}

json stream_page(const records::StreamPage& page) {
    json streams = json::array();
    for (const auto& one : page.streams) streams.push_back(summary(one));
    json out = {{"Streams", std::move(streams)}};
    if (page.last_evaluated_stream_arn)
        out["LastEvaluatedStreamArn"] = *page.last_evaluated_stream_arn;
    return out;
}

json shard_iterator(const std::string& token) { return {{"ShardIterator", token}}; }

json records_page(const records::RecordsPage& page) {
    json list = json::array();
    for (const auto& one : page.records) list.push_back(record(*one));
    json out = {{"Records", std::move(list)}};
    if (page.next_shard_iterator) out["NextShardIterator"] = *page.next_shard_iterator;
    return out;
}

}  // namespace quoravin::routes::dynamodb::encode::streams
