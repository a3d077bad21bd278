// CloudWatchEndpoint: the CloudWatch request layer on the signing name "monitoring", in the query
// protocol, AWS JSON 1.0 and RPC v2 CBOR at once. It names a call's IAM targets and condition keys
// and answers it, all from the one decoding of the call (wire::decoding_of). Keeps no state of its
// own; safe for concurrent requests.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "routes/object_access.hpp"
#include "routes/protocol/service_endpoint.hpp"

namespace quoravin::services::cloudwatch {
class CloudWatch;
}

namespace quoravin::routes::cloudwatch {

// Its protocol is Rest: the body is the service's to decode, the generic layer reads the query
// string only.
class CloudWatchEndpoint final : public protocol::ServiceEndpoint<services::cloudwatch::CloudWatch,
                                                                  models::request::Protocol::Rest> {
  public:
    using ServiceEndpoint::ServiceEndpoint;

    // How the callers' alarm actions are decided; without it none is. Before the endpoint is
    // shared.
    CloudWatchEndpoint& with_caller_access(ObjectAccess access);

    models::endpoint::PermissionTargets permission_targets(
        const AwsRequest& request) const override;
    // "cloudwatch:namespace" of PutMetricData, and the request tags of a "Tags" list.
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    // A PutMetricAlarm whose SNS action the caller may not have CloudWatch publish to is refused
    // before it is stored (`require_publishing`).
    AwsResponse respond(AwsRequest request) const override;

  private:
    // Each SNS topic among the alarm's AlarmActions, OKActions and InsufficientDataActions must
    // let the caller publish ("sns:Publish" with the topic's policy), or else its policy must let
    // CloudWatch publish for this alarm; else "AccessDenied" (403) naming the topic.
    void require_publishing(const AwsRequest& request, const nlohmann::json& input) const;

    std::optional<ObjectAccess> caller_access_;
};

// The reply to one call as the endpoint gives it (also for the fuzz target); an alarm put keeps
// `maker` (acting_principal) as the one its actions publish for, when not empty.
AwsResponse answer(services::cloudwatch::CloudWatch& service, const AwsRequest& request,
                   std::string_view maker = {});

}  // namespace quoravin::routes::cloudwatch
