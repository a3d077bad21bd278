// S3TablesEndpoint: the S3 Tables request layer over REST-JSON. Each call is decoded once by the
// S3-family codec (routes/s3tables/judged.hpp), checked against the API model, decoded into its
// operation's input and run through the operation table (requests.hpp), and answered in the
// shape of the operation's output; errors come as REST-JSON error documents. Keeps no state of its
// own; safe for concurrent requests.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "routes/protocol/reply.hpp"
#include "routes/protocol/service_endpoint.hpp"
#include "services/s3tables/forward.hpp"

namespace quoravin::routes::s3tables {

class S3TablesEndpoint final : public protocol::ServiceEndpoint<services::s3tables::TableStore,
                                                                models::request::Protocol::Rest> {
  public:
    using ServiceEndpoint::ServiceEndpoint;

    // The targets of the operation on the resource the catalog resolves (actions::targets).
    // Throws the decoding's error and the resolution's (400, 403, 404).
    models::endpoint::PermissionTargets permission_targets(
        const AwsRequest& request) const override;
    // The policies and tags of the resource, the verified caller's ARN, and for "iam:PassRole"
    // "iam:PassedToService" naming S3 Tables.
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    AwsResponse respond(AwsRequest request) const override;

  private:
    protocol::reply::RestJsonReply reply_;
};

}  // namespace quoravin::routes::s3tables
