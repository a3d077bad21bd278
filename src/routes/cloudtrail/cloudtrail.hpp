// CloudTrailEndpoint: the CloudTrail API, which here is LookupEvents alone (JSON 1.1 on POST "/")
// over the CloudTrail event history. Built once by the assembly; stateless apart from the shared
// history, so safe for concurrent requests.
#pragma once

#include <memory>

#include "models/endpoint.hpp"

namespace quoravin::services::cloudtrail {
class EventHistory;
}

namespace quoravin::routes::cloudtrail {

inline constexpr std::string_view lookup_target =
    "com.amazonaws.cloudtrail.v20131101.CloudTrail_20131101.LookupEvents";

class CloudTrailEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit CloudTrailEndpoint(std::shared_ptr<const services::cloudtrail::EventHistory> history);

    AwsResponse respond(AwsRequest request) const override;

  private:
    std::shared_ptr<const services::cloudtrail::EventHistory> history_;
};

}  // namespace quoravin::routes::cloudtrail
