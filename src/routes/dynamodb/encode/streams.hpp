// The JSON replies of the DynamoDB Streams API: stream descriptions and pages, shard iterators
// and pages of records, sequence numbers in their 21-digit text. Members in byte order of their
// names; an absent value leaves its member out. Stateless; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "models/dynamodb/streams.hpp"

namespace quoravin::routes::dynamodb::encode::streams {

namespace records = models::dynamodb::streams;

nlohmann::json stream_description(const records::StreamDescription& description);
nlohmann::json stream_page(const records::StreamPage& page);
nlohmann::json shard_iterator(const std::string& token);
nlohmann::json records_page(const records::RecordsPage& page);

nlohmann::json summary(const records::StreamSummary& summary);
nlohmann::json shard(const records::ShardDescription& shard);
nlohmann::json key(const models::dynamodb::key::KeySchema& schema);
nlohmann::json record(const records::StreamRecord& record);

}  // namespace quoravin::routes::dynamodb::encode::streams
