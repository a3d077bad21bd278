// A DynamoDB service for stream tests: account 000000000000, regions us-east-1 and eu-west-1, a
// manual clock at 2026-03-01T08:15:30.250Z, a manual background runner, sequential ids and a
// fixed iterator key; with helpers that create a Music table (Artist HASH, SongTitle RANGE) with
// a stream, write items and read the stream; the limits are the defaults unless given. Used by one test thread, apart from the writes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "models/dynamodb/items.hpp"
#include "models/dynamodb/streams.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/streams/component.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "test_support/ddb_table_state.hpp"
#include "test_support/ddb_tables.hpp"
#include "test_support/manual_background.hpp"

namespace quoravin::test_support::ddb {

namespace streams_model = models::dynamodb::streams;

inline const Region stream_region("us-east-1");
// 2026-03-01T08:15:30.250Z.
inline constexpr std::int64_t stream_start_ms = 1'772'352'930'250;

class StreamService {
  public:
    explicit StreamService(models::dynamodb::DynamoDbLimits limits = {})
        : runner(std::make_shared<ManualBackground>()),
          time(std::make_shared<services::clock::ManualClock>(
              services::clock::WallTime(std::chrono::milliseconds(stream_start_ms)))),
          service(std::make_shared<services::dynamodb::DynamoDb>(services::dynamodb::DynamoDbParts{
              "000000000000",
              {stream_region, Region("eu-west-1")},
              std::make_shared<services::ids::SequentialIds>(),
              time,
              runner,
              limits,
              std::string("test iterator key")})) {}

    // Creates `name` with a stream of that view type and runs its activation; its stream ARN.
    std::string create(const std::string& name, streams_model::StreamViewType view,
                       bool settle = true) {
        models::dynamodb::requests::NewTable table;
        table.name = name;
        table.billing_mode = models::dynamodb::table::BillingMode::PAY_PER_REQUEST;
        table.key_schema = {hash("Artist"), range("SongTitle")};
        table.attribute_definitions = {{"Artist", models::dynamodb::key::ScalarType::S},
                                       {"SongTitle", models::dynamodb::key::ScalarType::S}};
        table.stream = models::dynamodb::requests::StreamSpecification{true, view};
        const auto created = service->tables().create_table(stream_region, table);
        if (settle) runner->run_all();
        return created.latest_stream->arn;
    }

    void put(const std::string& table, Item item) {
        service->items().put_item(
            stream_region, models::dynamodb::items::PutItem{
                               models::dynamodb::TableRef::parse(table), std::move(item), {}, {}});
    }
    void remove(const std::string& table, Item key) {
        service->items().delete_item(
            stream_region, models::dynamodb::items::DeleteItem{
                               models::dynamodb::TableRef::parse(table), std::move(key), {}, {}});
    }

    streams_model::StreamDescription describe(const std::string& arn) const {
        return service->streaming().describe_stream(stream_region,
                                                    streams_model::DescribeStream{arn});
    }
    std::string iterator(const std::string& arn, const std::string& shard,
                         streams_model::ShardIteratorType type,
                         std::optional<unsigned __int128> number = std::nullopt) const {
        streams_model::ShardIteratorRequest request{arn, shard, {type, std::nullopt}};
        if (number) request.position.sequence_number = streams_model::SequenceNumber{*number};
        return service->streaming().shard_iterator(stream_region, request);
    }
    streams_model::RecordsPage records(const std::string& iterator,
                                       std::optional<std::int64_t> limit = std::nullopt) const {
        return service->streaming().get_records(stream_region,
                                                streams_model::RecordsRequest{limit, iterator});
    }
    // Every record of the shard from its trim horizon.
    streams_model::RecordsPage shard_records(const std::string& arn, const std::string& shard) const {
        return records(iterator(arn, shard, streams_model::ShardIteratorType::TRIM_HORIZON));
    }

    void advance(std::chrono::nanoseconds step) { time->advance(step); }

    std::shared_ptr<ManualBackground> runner;
    std::shared_ptr<services::clock::ManualClock> time;
    std::shared_ptr<services::dynamodb::DynamoDb> service;
};

}  // namespace quoravin::test_support::ddb
