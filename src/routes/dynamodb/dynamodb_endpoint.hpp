// DynamoDbEndpoint: the gateway's endpoint for the DynamoDB and DynamoDB Streams APIs on AWS JSON
// 1.0. It picks the API from `x-amz-target`, parses the body once, offers the operation name to
// its route chain and encodes the answer, every reply with `x-amz-crc32`. Built once at start;
// it and its links hold no per-request state, so any number of threads may call it.
#pragma once

#include <memory>
#include <vector>

#include "models/endpoint.hpp"
#include "routes/dynamodb/link.hpp"
#include "routes/dynamodb/streams.hpp"
#include "routes/object_access.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::routes::dynamodb {

class DynamoDbEndpoint final : public models::endpoint::Endpoint {
  public:
    // `service` may be null while the DynamoDB service object is not assembled: table
    // operations then decode their input and answer "NotImplemented". Exports and imports reach
    // S3 with its own authority, so with `objects` the caller's own S3 rights are asked first.
    explicit DynamoDbEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service,
                              std::optional<ObjectAccess> objects = std::nullopt);
    // Its export link asks this object for the caller's S3 rights, so it stays where it is made.
    DynamoDbEndpoint(const DynamoDbEndpoint&) = delete;
    DynamoDbEndpoint& operator=(const DynamoDbEndpoint&) = delete;

    AwsResponse respond(AwsRequest request) const override;
    // The resource-based policy of the table that `resource` names (the table, one of its
    // indexes or its stream), so that IAM enforcement weighs it; none otherwise.
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;

    // The JSON 1.0 encoder with DynamoDB's error types.
    static protocol::reply::JsonReply reply();

  private:
    // The DynamoDB API's operation name through the chain. Throws AwsError.
    nlohmann::json route(std::string_view operation, const AwsRequest& request,
                         const decode::DynamoInput& input) const;

    std::shared_ptr<services::dynamodb::DynamoDbComponents> service_;
    std::optional<ObjectAccess> objects_;
    protocol::reply::JsonReply reply_;
    // In order: the table link; the backup, global-table and export links; the item link; the
    // batch and transaction link.
    std::vector<std::unique_ptr<const Link>> chain_;
    // The Streams API's four operations.
    streams::StreamsEndpoint streams_;
};

}  // namespace quoravin::routes::dynamodb
