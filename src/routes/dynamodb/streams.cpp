#include "routes/dynamodb/streams.hpp"

#include "routes/dynamodb/decode/streams.hpp"
#include "routes/dynamodb/encode/streams.hpp"
#include "routes/dynamodb/link.hpp"
#include "services/dynamodb/dynamodb.hpp"

namespace quoravin::routes::dynamodb::streams {

namespace decode_streams = decode::streams;
namespace encode_streams = encode::streams;

StreamsEndpoint::StreamsEndpoint(std::shared_ptr<services::dynamodb::DynamoDb> service)
    : service_(std::move(service)) {}

nlohmann::json StreamsEndpoint::route(std::string_view operation, const AwsRequest& request,
                                      const decode::DynamoInput& input) const {
    const auto service = [&]() -> services::dynamodb::DynamoDb& {
        if (!service_) throw not_implemented(operation);
        return *service_;
    };
    if (operation == "DescribeStream") {
        const auto asked = decode_streams::describe_stream(input);
        return encode_streams::stream_description(service().describe_stream(request.region, asked));
    }
    if (operation == "ListStreams") {
        const auto asked = decode_streams::list_streams(input);
        return encode_streams::stream_page(service().list_streams(request.region, asked));
    }
    if (operation == "GetShardIterator") {
        const auto asked = decode_streams::shard_iterator(input);
        return encode_streams::shard_iterator(service().shard_iterator(request.region, asked));
    }
    if (operation == "GetRecords") {
        const auto asked = decode_streams::get_records(input);
        return encode_streams::records_page(service().get_records(request.region, asked));
    }
    throw AwsError("UnknownOperationException", "", 400);
}

}  // namespace quoravin::routes::dynamodb::streams
