#include "routes/kinesis/kinesis_endpoint.hpp"

#include <array>

#include "models/base64.hpp"
#include "services/kinesis/kinesis.hpp"

namespace quoravin::routes::kinesis {

namespace {

using dynamodb::decode::DynamoInput;
using nlohmann::json;
using services::kinesis::Kinesis;

constexpr std::array<std::string_view, 8> operation_names{
    "ListStreams",           "CreateStream", "DeleteStream",     "DescribeStream",
    "DescribeStreamSummary", "ListShards",   "GetShardIterator", "GetRecords"};

AwsError unknown_operation() { return AwsError::client("UnknownOperationException", ""); }

AwsError invalid(std::string message) {
    return AwsError::client("InvalidArgumentException", std::move(message));
}

// Seconds since the epoch carrying milliseconds.
double seconds(models::kinesis::Time time) {
    return static_cast<double>(services::clock::millis(time)) / 1000.0;
}

json record(const models::kinesis::Record& record) {
    return json{{"ApproximateArrivalTimestamp", seconds(record.arrival)},
                {"Data", models::base64::encode(record.data ? *record.data : std::string())},
                {"PartitionKey", record.partition_key},
                {"SequenceNumber", std::to_string(record.sequence)}};
}

std::string stream_of(const Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    auto name = input.text("StreamName");
    auto arn = input.text("StreamARN");
    return kinesis.resolve(request.region.name(), name, arn);
}

json list_streams(Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    auto start = input.text("ExclusiveStartStreamName");
    const auto limit = input.long_integer("Limit").value_or(100);
    if (limit < 1 || limit > 10'000) throw invalid("Invalid Limit");
    // The page token is the last name of the page before: botocore's paginator follows it.
    if (auto token = input.text("NextToken")) start = std::move(token);
    const auto streams = kinesis.list(request.region.name());
    json names = json::array();
    bool more = false;
    for (const auto& stream : streams) {
        if (start && stream.name <= *start) continue;
        if (std::cmp_greater_equal(names.size(), limit)) {
            more = true;
            break;
        }
        names.push_back(stream.name);
    }
    json out = {{"StreamNames", names}, {"HasMoreStreams", more}};
    if (more) out["NextToken"] = names.back();
    return out;
}

json create_stream(Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    std::optional<std::string> mode;
    if (auto details = input.structure("StreamModeDetails", "StreamModeDetails")) {
        mode = details->text("StreamMode");
    }
    const auto name = required(input, "StreamName");
    const auto count = input.long_integer("ShardCount");
    kinesis.create(request.region.name(), name, count, std::move(mode));
    return json::object();
}

json shard_iterator(Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    const auto arn = stream_of(kinesis, request, input);
    if (required(input, "ShardId") != services::kinesis::shard_id) throw invalid("Unknown shard");
    const auto type = required(input, "ShardIteratorType");
    const auto starting = input.text("StartingSequenceNumber");
    std::optional<models::kinesis::Time> timestamp;
    if (auto at = input.timestamp("Timestamp")) timestamp = models::kinesis::Time(*at);
    return json{{"ShardIterator", kinesis.iterator(arn, type, starting, timestamp)}};
}

json get_records(Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    const auto token = required(input, "ShardIterator");
    const auto limit = input.long_integer("Limit").value_or(10'000);
    const auto arn = input.text("StreamARN");
    // A negative limit is as far out of range as 0.
    auto page = kinesis.records(request.region.name(), token,
                                limit < 0 ? 0 : static_cast<std::uint64_t>(limit), arn);
    json records = json::array();
    for (const auto& held : page.records) records.push_back(record(held));
    return json{{"MillisBehindLatest", 0},
                {"NextShardIterator", std::move(page.next_iterator)},
                {"Records", std::move(records)}};
}

}  // namespace

std::string required(const DynamoInput& input, std::string_view name) {
    auto value = input.text(name);
    if (!value) throw invalid(std::string(name) + " is required");
    return std::move(*value);
}

json shard() {
    return json{
        {"HashKeyRange",
         {{"EndingHashKey", "340282366920938463463374607431768211455"}, {"StartingHashKey", "0"}}},
        {"SequenceNumberRange", {{"StartingSequenceNumber", "1"}}},
        {"ShardId", services::kinesis::shard_id}};
}

json description(const models::kinesis::Stream& stream, bool summary) {
    json out = {{"StreamName", stream.name},  {"StreamARN", stream.arn},
                {"StreamStatus", "ACTIVE"},   {"StreamCreationTimestamp", seconds(stream.created)},
                {"RetentionPeriodHours", 24}, {"EnhancedMonitoring", json::array()},
                {"EncryptionType", "NONE"}};
    if (summary) {
        out["OpenShardCount"] = 1;
        out["ConsumerCount"] = 0;
    } else {
        out["Shards"] = json::array({shard()});
        out["HasMoreShards"] = false;
    }
    return out;
}

KinesisEndpoint::KinesisEndpoint(std::shared_ptr<Kinesis> kinesis) : kinesis_(std::move(kinesis)) {}

models::request::Protocol KinesisEndpoint::protocol(const AwsRequest&) const {
    return models::request::Protocol::Json;
}

json KinesisEndpoint::route(const AwsRequest& request) const {
    const auto target = request.header("x-amz-target");
    if (!target || target->size() < target_prefix.size() || !target->starts_with(target_prefix)) {
        throw unknown_operation();
    }
    const auto input = DynamoInput::parse(request.body.view());
    const auto operation = std::string_view(*target).substr(target_prefix.size());
    if (std::find(operation_names.begin(), operation_names.end(), operation) ==
        operation_names.end()) {
        throw unknown_operation();
    }
    auto& kinesis = *kinesis_;
    if (operation == "ListStreams") return list_streams(kinesis, request, input);
    if (operation == "CreateStream") return create_stream(kinesis, request, input);
    if (operation == "GetShardIterator") return shard_iterator(kinesis, request, input);
    if (operation == "GetRecords") return get_records(kinesis, request, input);
    const auto arn = stream_of(kinesis, request, input);
    if (operation == "DeleteStream") {
        kinesis.remove(arn);
        return json::object();
    }
    const auto stream = kinesis.describe(arn);
    if (operation == "DescribeStream")
        return json{{"StreamDescription", description(stream, false)}};
    if (operation == "DescribeStreamSummary") {
        return json{{"StreamDescriptionSummary", description(stream, true)}};
    }
    return json{{"Shards", json::array({shard()})}};
}

AwsResponse KinesisEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "Kinesis request", [&] { return reply_.success(request.request_id, route(request)); },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

}  // namespace quoravin::routes::kinesis
