// StreamsEndpoint: the request layer of the DynamoDB Streams API (DescribeStream, ListStreams,
// GetShardIterator, GetRecords), reached through the DynamoDB endpoint by the target prefix
// "DynamoDBStreams_20120810". Each operation decodes its whole input, calls the service object
// with the request's region and encodes the outcome. Holds no mutable state; shared by every
// request thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "models/request.hpp"
#include "routes/dynamodb/decode/input.hpp"
#include "routes/dynamodb/link.hpp"

namespace quoravin::routes::dynamodb::streams {

class StreamsEndpoint : public ServiceHandle {
  public:
    // A null service answers every operation "NotImplemented" once its input decoded.
    explicit StreamsEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service);

    // The success body of `operation`; a name outside the four is "UnknownOperationException"
    // with an empty message. Throws AwsError.
    nlohmann::json route(std::string_view operation, const AwsRequest& request,
                         const decode::DynamoInput& input) const;
};

}  // namespace quoravin::routes::dynamodb::streams
