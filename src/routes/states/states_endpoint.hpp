// StepFunctionsEndpoint: the Step Functions request layer over JSON 1.0. The body is read first
// (a body that is not a JSON object is refused before the operation is looked at); the
// operation is the text of "x-amz-target" after its last "."; its members are read in a fixed
// order, the first bad one answering. Keeps no state of its own; safe for concurrent requests.
#pragma once

#include <memory>
#include <string_view>

#include "models/endpoint.hpp"
#include "routes/protocol/service_endpoint.hpp"

namespace quoravin::services::states::service {
class StepFunctions;
}

namespace quoravin::routes::states {

// The prefix the clients send before the operation.
inline constexpr std::string_view target_prefix = "AWSStepFunctions";

class StepFunctionsEndpoint final
    : public protocol::ServiceEndpoint<services::states::service::StepFunctions,
                                       models::request::Protocol::Json> {
  public:
    using ServiceEndpoint::ServiceEndpoint;

    AwsResponse respond(AwsRequest request) const override;
};

// The reply to one call as the endpoint gives it (for the fuzz target and the bench): the body
// read, the operation dispatched, the error encoded.
AwsResponse answer(const services::states::service::StepFunctions& service,
                   const AwsRequest& request);

}  // namespace quoravin::routes::states
