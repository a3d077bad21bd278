#include "routes/dynamodb/streams.hpp"

#include "routes/dynamodb/decode/streams.hpp"
#include "routes/dynamodb/encode/streams.hpp"
#include "routes/dynamodb/link.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/streams/component.hpp"

namespace quoravin::routes::dynamodb::streams {

namespace decode_streams = decode::streams;
namespace encode_streams = encode::streams;

StreamsEndpoint::StreamsEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service)
    : service_(std::move(service)) {}

services::dynamodb::DynamoDbComponents& StreamsEndpoint::service(std::string_view operation) const {
    if (!service_) throw not_implemented(operation);
    return *service_;
}

services::dynamodb::Streaming& StreamsEndpoint::streaming(std::string_view operation) const {
    return service(operation).streaming();
}

namespace {

using Operation = LinkOperation<StreamsEndpoint>;

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
    {"DescribeStream", true,
     [](const StreamsEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         const auto asked = decode_streams::describe_stream(input);
         return encode_streams::stream_description(
             link.streaming(operation).describe_stream(request.region, asked));
     }},
    {"ListStreams", true,
     [](const StreamsEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         const auto asked = decode_streams::list_streams(input);
         return encode_streams::stream_page(
             link.streaming(operation).list_streams(request.region, asked));
     }},
    {"GetShardIterator", true,
     [](const StreamsEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         const auto asked = decode_streams::shard_iterator(input);
         return encode_streams::shard_iterator(
             link.streaming(operation).shard_iterator(request.region, asked));
     }},
    {"GetRecords", true,
     [](const StreamsEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         const auto asked = decode_streams::get_records(input);
         return encode_streams::records_page(
             link.streaming(operation).get_records(request.region, asked));
     }},
});
// clang-format on

}  // namespace

nlohmann::json StreamsEndpoint::route(std::string_view operation, const AwsRequest& request,
                                      const decode::DynamoInput& input) const {
    if (auto answered = answer(operations, *this, operation, request, input)) {
        return std::move(*answered);
    }
    throw AwsError("UnknownOperationException", "", 400);
}

}  // namespace quoravin::routes::dynamodb::streams
