/*
 * Answers Kinesis calls: respond() wraps route(), which picks the operation from the target
 * header, parses the body and runs the handler found in a constant table. Handlers read their
 * members, call the Kinesis service and return the reply as text, most of them by way of JSON
 * built first. Refusals are thrown as AwsError from any depth and become error replies in
 * respond(), so handlers have no error results to pass on.
 */
#include "routes/kinesis/kinesis_endpoint.hpp"

#include "models/base64.hpp"
#include "models/json/writer.hpp"
#include "models/operation_table.hpp"
#include "routes/kinesis/operations.hpp"
#include "services/kinesis/kinesis.hpp"

namespace quoravin::routes::kinesis {

namespace {

using dynamodb::decode::DynamoInput;
using nlohmann::json;
using protocol::reply::epoch_seconds;
using services::kinesis::Kinesis;

// Successful replies take their type from here and refusals from reply_, which repeats the literal
// in the header; the two must stay equal.
constexpr std::string_view content_type = "application/x-amz-json-1.1";
// Every "__type" is the bare code, and every reply carries "x-amz-crc32".
const std::optional<protocol::reply::ErrorTypes> error_types{protocol::reply::ErrorTypes("")};

// Names the operation the target asked for (all of the target when it lacks the prefix).
AwsError unknown_operation(std::string_view operation) {
    // An empty name arises from a missing header as well as from a target that is the bare prefix;
    // there is nothing to quote then.
    return AwsError::client("UnknownOperationException",
                            operation.empty()
                                ? std::string("Unknown operation")
                                : "Operation " + std::string(operation) + " is not served");
}

AwsError invalid(std::string message) {
    return AwsError::client("InvalidArgumentException", std::move(message));
}

// `epoch_seconds` as nlohmann::json writes it: the shortest text that reads back as the same
// double, which for whole milliseconds is the decimal itself ("1700000000.25", "1700000000.0").
void append_seconds(std::string& out, models::kinesis::Time time) {
    // Times before 1970 take the general path because / and % round towards zero: -250 ms would
    // come out below as "0.50", with the sign lost.
    const auto millis = services::clock::millis(time);
    if (millis < 0) {
        out += json(epoch_seconds(time)).dump();
        return;
    }
    // For 1700000000250 ms this writes 1700000000, and the 250 left over becomes the fraction.
    out += std::to_string(millis / 1000);
    out += '.';
    // Adding 1000 and dropping the first digit keeps leading zeros: 50 ms gives "1050", then
    // "050", and trimming makes it "05". The trim stops at one digit, so a whole second ends in
    // ".0".
    auto fraction = std::to_string(1000 + millis % 1000).substr(1);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    out += fraction;
}

// GetRecords' reply, written straight into its text: a read of 10,000 records builds no JSON
// tree of them. Members in byte order, as everywhere else.
std::string records_text(const services::kinesis::RecordsPage& page) {
    // An estimate to save reallocations, not a limit: a partition key that grows through escaping
    // just makes the string grow.
    std::size_t size = 96 + page.next_iterator.size();
    for (const auto& held : page.records) {
        // Base64 writes 4 characters for every 3 bytes begun, so 5 bytes take (5 + 2) / 3 * 4 = 8.
        size += 120 + (held.size() + 2) / 3 * 4 + held.partition_key.size();
    }
    std::string out;
    out.reserve(size);
    // The names are typed in sorted order by hand, the order nlohmann::json gives its objects. A
    // new member has to go in its sorted place, here and in the record below.
    out += R"({"MillisBehindLatest":0,"NextShardIterator":)";
    models::json::append_string(out, page.next_iterator);
    out += R"(,"Records":[)";
    bool first = true;
    for (const auto& held : page.records) {
        if (!first) out += ',';
        first = false;
        out += R"({"ApproximateArrivalTimestamp":)";
        append_seconds(out, held.arrival);
        out += R"(,"Data":")";
        // A record without data is written as an empty string. Base64 has no character that JSON
        // must escape, so it goes between the quotes directly, while keys and iterators need
        // append_string.
        out += models::base64::encode(held.data ? *held.data : std::string());
        out += R"(","PartitionKey":)";
        models::json::append_string(out, held.partition_key);
        out += R"(,"SequenceNumber":")";
        // The number goes out as a JSON string, hence the quotes around it.
        out += std::to_string(held.sequence);
        out += R"("})";
    }
    out += "]}";
    return out;
}

// Hands both members on, present or not; resolve() decides between them and refuses a call that
// has neither.
std::string stream_of(const Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    auto name = input.text("StreamName");
    auto arn = input.text("StreamARN");
    return kinesis.resolve(request.region.name(), name, arn);
}

json list_streams(Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    auto start = input.text("ExclusiveStartStreamName");
    const auto limit = input.long_integer("Limit").value_or(100);
    // Checked before the listing, and the lower bound matters further down: with a limit of at
    // least 1, a page that has more names after it is never empty.
    if (limit < 1 || limit > 10'000) throw invalid("Invalid Limit");
    // The page token is the last name of the page before: botocore's paginator follows it.
    if (auto token = input.text("NextToken")) start = std::move(token);
    // The paging below needs these in ascending order of name, since it resumes by comparing names
    // and stops at the first one that does not fit.
    const auto streams = kinesis.list(request.region.name());
    // Made an array at once, so that a region without streams answers [] and not null.
    json names = json::array();
    bool more = false;
    for (const auto& stream : streams) {
        // The start is exclusive, so the last name of one page is not repeated on the next. It is
        // compared and not looked up, so a token still works after its stream was deleted.
        if (start && stream.name <= *start) continue;
        // Set only when a further name turns up after the page is full: two names with a limit of
        // 2 report no more. std::cmp_greater_equal compares the unsigned size with the signed
        // limit without converting either.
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
    // Read before the service is called, so a call without a name is refused whatever its shard
    // count. The count and mode stay optional, and create() gets them as the caller left them.
    const auto name = required(input, "StreamName");
    const auto count = input.long_integer("ShardCount");
    kinesis.create(request.region.name(), name, count, std::move(mode));
    return json::object();
}

json shard_iterator(Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    const auto arn = stream_of(kinesis, request, input);
    // A missing ShardId is refused as required, any other than the one shard as unknown. This
    // comes before kinesis.iterator(), so a wrong shard is reported even when the stream does not
    // exist.
    if (required(input, "ShardId") != services::kinesis::shard_id) throw invalid("Unknown shard");
    const auto type = required(input, "ShardIteratorType");
    const auto starting = input.text("StartingSequenceNumber");
    std::optional<models::kinesis::Time> timestamp;
    if (auto at = input.timestamp("Timestamp")) timestamp = models::kinesis::Time(*at);
    return json{{"ShardIterator", kinesis.iterator(arn, type, starting, timestamp)}};
}

std::string get_records(Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    const auto token = required(input, "ShardIterator");
    // Kept signed until its sign has been checked: casting -1 straight to unsigned would turn it
    // into 2^64-1. An absent limit asks for 10,000 records.
    const auto limit = input.long_integer("Limit").value_or(10'000);
    const auto arn = input.text("StreamARN");
    // A negative limit is as far out of range as 0.
    auto page = kinesis.records(request.region.name(), token,
                                limit < 0 ? 0 : static_cast<std::uint64_t>(limit), arn);
    return records_text(page);
}

json delete_stream(Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    kinesis.remove(stream_of(kinesis, request, input));
    return json::object();
}

json describe_stream(Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    const auto stream = kinesis.describe(stream_of(kinesis, request, input));
    return json{{"StreamDescription", description(stream, false)}};
}

json describe_summary(Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    const auto stream = kinesis.describe(stream_of(kinesis, request, input));
    return json{{"StreamDescriptionSummary", description(stream, true)}};
}

json list_shards(Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    // Called only for its refusal; the result is dropped. Without it a stream that does not exist
    // would be answered with a shard.
    kinesis.describe(stream_of(kinesis, request, input));
    return json{{"Shards", json::array({shard()})}};
}

// Every reply but GetRecords' is built as JSON and then written.
template <json (*operation)(Kinesis&, const AwsRequest&, const DynamoInput&)>
std::string written(Kinesis& kinesis, const AwsRequest& request, const DynamoInput& input) {
    // The handler is a template argument, so each instance is a plain function that fits the
    // Handler pointer and can stand in a constexpr table.
    return protocol::reply::json_text(operation(kinesis, request, input));
}

using Handler = std::string (*)(Kinesis& kinesis, const AwsRequest& request,
                                const DynamoInput& input);
using Operation = models::operation_table::Operation<Handler>;

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"ListStreams", true, written<list_streams>},
    {"CreateStream", false, written<create_stream>},
    {"DeleteStream", false, written<delete_stream>},
    {"DescribeStream", true, written<describe_stream>},
    {"DescribeStreamSummary", true, written<describe_summary>},
    {"ListShards", true, written<list_shards>},
    {"GetShardIterator", true, written<shard_iterator>},
    {"GetRecords", true, get_records},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

std::string required(const DynamoInput& input, std::string_view name) {
    auto value = input.text(name);
    if (!value) throw invalid(std::string(name) + " is required");
    return std::move(*value);
}

json shard() {
    // The hash keys are strings because the upper one does not fit a 64-bit integer.
    return json{
        {"HashKeyRange",
         {{"EndingHashKey", "340282366920938463463374607431768211455"}, {"StartingHashKey", "0"}}},
        {"SequenceNumberRange", {{"StartingSequenceNumber", "1"}}},
        {"ShardId", services::kinesis::shard_id}};
}

json description(const models::kinesis::Stream& stream, bool summary) {
    // These members are common to both shapes; status, retention and encryption are constants and
    // do not depend on the stream.
    json out = {
        {"StreamName", stream.name},  {"StreamARN", stream.arn},
        {"StreamStatus", "ACTIVE"},   {"StreamCreationTimestamp", epoch_seconds(stream.created)},
        {"RetentionPeriodHours", 24}, {"EnhancedMonitoring", json::array()},
        {"EncryptionType", "NONE"}};
    // The summary gives counts where the full description lists the shard itself. The counts are
    // fixed to match the single entry of shard().
    if (summary) {
        out["OpenShardCount"] = 1;
        out["ConsumerCount"] = 0;
    } else {
        out["Shards"] = json::array({shard()});
        out["HasMoreShards"] = false;
    }
    return out;
}

std::string KinesisEndpoint::route(const AwsRequest& request) const {
    const auto target = request.header("x-amz-target");
    if (!target || !target->starts_with(target_prefix)) {
        // A target without the prefix is passed whole, so the message quotes what the client sent.
        throw unknown_operation(target.value_or(""));
    }
    // Parsed before the operation is looked up, so a malformed body is reported as such even when
    // the operation is unknown.
    const auto input = DynamoInput::parse(request.body.view());
    // A view into target, which therefore has to outlive the lookup and the error below.
    const auto operation = std::string_view(*target).substr(target_prefix.size());
    const auto* row = operations_table.find(operation);
    if (row == nullptr) throw unknown_operation(operation);
    return row->handler(*service_, request, input);
}

AwsResponse KinesisEndpoint::respond(AwsRequest request) const {
    // The first callback makes the answer; the second turns an AwsError thrown in it into the
    // reply, under the same request id.
    return models::endpoint::guarded_answer(
        "Kinesis request",
        [&] {
            // The id is copied, not moved, because the error callback still reads it if a later
            // step throws.
            auto response = AwsResponse(200, std::string(content_type), route(request))
                                .with_header("x-amzn-requestid", std::string(request.request_id));
            return protocol::reply::JsonReply::checksummed(error_types, std::move(response));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

}  // namespace quoravin::routes::kinesis
