// CloudWatchLogsEndpoint: the CloudWatch Logs request layer over JSON 1.1 ("x-amz-target" is
// "Logs_20140328." and the operation; the body is its input, read once). Keeps no state of its
// own; safe for concurrent requests.
#pragma once

#include <memory>
#include <string_view>

#include "models/endpoint.hpp"
#include "routes/protocol/service_endpoint.hpp"

namespace quoravin::services::logs {
class CloudWatchLogs;
}

namespace quoravin::routes::logs {

inline constexpr std::string_view target_prefix = "Logs_20140328";

class CloudWatchLogsEndpoint final
    : public protocol::ServiceEndpoint<services::logs::CloudWatchLogs,
                                       models::request::Protocol::Json> {
  public:
    using ServiceEndpoint::ServiceEndpoint;

    AwsResponse respond(AwsRequest request) const override;
};

// The reply to one call as the endpoint gives it, for the fuzz target: the body read, the
// operation dispatched, the error encoded.
AwsResponse answer(services::logs::CloudWatchLogs& service, const AwsRequest& request);

}  // namespace quoravin::routes::logs
