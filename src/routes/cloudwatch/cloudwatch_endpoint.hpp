// CloudWatchEndpoint: the CloudWatch request layer on the signing name "monitoring", in the query
// protocol, AWS JSON 1.0 and RPC v2 CBOR at once. It names a call's IAM targets and condition keys
// and answers it, all from the one decoding of the call (wire::decoding_of). Keeps no state of its
// own; safe for concurrent requests.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "models/endpoint.hpp"
#include "routes/protocol/service_endpoint.hpp"

namespace quoravin::services::cloudwatch {
class CloudWatch;
}

namespace quoravin::routes::cloudwatch {

// Its protocol is Rest: the body is the service's to decode, the generic layer reads the query
// string only.
class CloudWatchEndpoint final
    : public protocol::ServiceEndpoint<services::cloudwatch::CloudWatch,
                                       models::request::Protocol::Rest> {
  public:
    using ServiceEndpoint::ServiceEndpoint;

    std::optional<std::vector<models::endpoint::PermissionTarget>> permission_targets(
        const AwsRequest& request) const override;
    // "cloudwatch:namespace" of PutMetricData, and the request tags of a "Tags" list.
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    AwsResponse respond(AwsRequest request) const override;
};

// The reply to one call as the endpoint gives it (also for the fuzz target).
AwsResponse answer(services::cloudwatch::CloudWatch& service, const AwsRequest& request);

}  // namespace quoravin::routes::cloudwatch
