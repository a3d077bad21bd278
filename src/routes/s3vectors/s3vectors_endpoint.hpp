// S3VectorsEndpoint: the S3 Vectors request layer over its REST API (one POST path per operation
// and the "/tags/" routes, routes/s3vectors/decoding.hpp). Each call is decoded once, run through
// VectorStore::execute and answered in REST-JSON. Keeps no state of its own; safe for concurrent
// requests.
#pragma once

#include <memory>
#include <string_view>

#include "models/endpoint.hpp"
#include "routes/protocol/reply.hpp"
#include "routes/protocol/service_endpoint.hpp"

namespace quoravin::services::s3vectors {
class VectorStore;
}

namespace quoravin::routes::s3vectors {

class S3VectorsEndpoint final : public protocol::ServiceEndpoint<services::s3vectors::VectorStore,
                                                                 models::request::Protocol::Rest> {
  public:
    using ServiceEndpoint::ServiceEndpoint;

    // The bucket policy and the account, transport, request-tag and resource-tag keys of
    // `resource` (VectorStore::authorization). Throws the decoding's and the tags' errors.
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    AwsResponse respond(AwsRequest request) const override;

  private:
    protocol::reply::RestJsonReply reply_;
};

}  // namespace quoravin::routes::s3vectors
