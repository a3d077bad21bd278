// EventBridgeEndpoint: the EventBridge request layer over JSON 1.1 (the operation is the text of
// "x-amz-target" after its last "."; the body is its input). Keeps no state of its own; safe
// for concurrent requests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "routes/object_access.hpp"
#include "routes/protocol/service_endpoint.hpp"

namespace quoravin::services::events::service {
class EventBridge;
}

namespace quoravin::routes::events {

// The prefix the clients send before the operation.
inline constexpr std::string_view target_prefix = "AWSEvents";

class EventBridgeEndpoint final
    : public protocol::ServiceEndpoint<services::events::service::EventBridge,
                                       models::request::Protocol::Json> {
  public:
    using ServiceEndpoint::ServiceEndpoint;

    // Targets a caller puts keep her acting principal, for whom each send to them is decided.
    EventBridgeEndpoint& with_caller_access(ObjectAccess access);

    // PutTargets also needs the right to send to each target: "sqs:SendMessage",
    // "sns:Publish", "lambda:InvokeFunction" or "states:StartExecution" on its ARN (a log
    // group's own resource policy decides at delivery). An operation it does not serve:
    // "events:<operation>" on "*", so that the caller hears why. Other calls: the action rows.
    models::endpoint::PermissionTargets permission_targets(
        const AwsRequest& request) const override;
    AwsResponse respond(AwsRequest request) const override;

  private:
    std::optional<ObjectAccess> caller_access_;
};

// The reply to one call as the endpoint gives it, for the fuzz target: the body read, the
// operation dispatched, the error encoded; the targets a PutTargets puts keep `maker` when it is
// not empty.
AwsResponse answer(services::events::service::EventBridge& service, const AwsRequest& request,
                   const std::string& maker = {});

}  // namespace quoravin::routes::events
