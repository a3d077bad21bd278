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
    : ServiceHandle(std::move(service)) {}

namespace {

using Operation = LinkOperation<StreamsEndpoint>;

using services::dynamodb::DynamoDbComponents;
using services::dynamodb::Streaming;
constexpr auto component = &DynamoDbComponents::streaming;

constexpr auto operations = models::operation_table::table<Operation>({
    {"DescribeStream", true,
     relay<decode_streams::describe_stream, component, &Streaming::describe_stream,
           encode_streams::stream_description>},
    {"ListStreams", true,
     relay<decode_streams::list_streams, component, &Streaming::list_streams,
           encode_streams::stream_page>},
    {"GetShardIterator", true,
     relay<decode_streams::shard_iterator, component, &Streaming::shard_iterator,
           encode_streams::shard_iterator>},
    {"GetRecords", true,
     relay<decode_streams::get_records, component, &Streaming::get_records,
           encode_streams::records_page>},
});


}  // namespace

nlohmann::json StreamsEndpoint::route(std::string_view operation, const AwsRequest& request,
                                      const decode::DynamoInput& input) const {
    if (auto answered = answer(operations, *this, operation, request, input)) {
        return std::move(*answered);
    }
    throw AwsError("UnknownOperationException", "", 400);
}

}  // namespace quoravin::routes::dynamodb::streams
