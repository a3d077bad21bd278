// DeliveryAdapter: how the S3 service reaches the services it delivers to, for the configuration
// check of a notification destination and for the delivery worker's sends. Implemented by
// production_delivery::LocalDelivery and installed once at assembly (`S3::with_delivery`); a test
// double stands in for it in tests. Implementations are shared by reference counting and called
// from request threads and the delivery worker at once.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "models/region.hpp"

namespace quoravin::services::s3::delivery {

class DeliveryAdapter {
  public:
    virtual ~DeliveryAdapter() = default;
    // Nothing when the destination of `kind` ("sqs", "sns" or "lambda") exists in `region` and
    // accepts the deliveries of `bucket`. Throws "AccessDenied" "S3 delivery destination
    // permission denied" (403) or the destination service's error.
    virtual void validate_notification(const models::region::Region& region,
                                       std::string_view bucket, std::string_view kind,
                                       std::string_view arn) const = 0;
    // Sends `event` (a notification message) to the destination, checked again first; returns
    // once the destination took it. Throws as `validate_notification`, the destination's error,
    // or "DestinationDeliveryFailed" (503) when a function failed.
    virtual void notify(const models::region::Region& region, std::string_view bucket,
                        std::string_view kind, std::string_view arn,
                        const nlohmann::json& event) const = 0;
    // Puts `event` (an EventBridge event) on the default bus of `region`, with the installation's
    // account. Throws the bus's AwsError.
    virtual void eventbridge(const models::region::Region& region,
                             const nlohmann::json& event) const = 0;
};

}  // namespace quoravin::services::s3::delivery
