// CloudTrailEndpoint: the CloudTrail API, which here is LookupEvents alone (JSON 1.1 on POST "/")
// over the audit journal of the observability hub. Built once by the assembly; stateless apart
// from the shared hub, so safe for concurrent requests.
#pragma once

#include <memory>

#include "models/endpoint.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::routes::cloudtrail {

inline constexpr std::string_view lookup_target =
    "com.amazonaws.cloudtrail.v20131101.CloudTrail_20131101.LookupEvents";

class CloudTrailEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit CloudTrailEndpoint(std::shared_ptr<const services::observability::Observability> hub);

    AwsResponse respond(AwsRequest request) const override;

  private:
    std::shared_ptr<const services::observability::Observability> hub_;
};

}  // namespace quoravin::routes::cloudtrail
