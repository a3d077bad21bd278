// DeliveryAdapter: how the S3 service reaches the services it delivers to, for the configuration
// check of a notification destination, the delivery worker's sends and the replication role's
// permissions. Implemented by production_delivery::LocalDelivery and installed once at assembly
// (`Deliveries::with_delivery`); a test double stands in for it in tests. Implementations are
// shared by reference counting and called from request threads and the delivery worker at once.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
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
    // Nothing when the replication role `role`, used on behalf of S3, may perform `action` (such
    // as "s3:ReplicateObject") on `resource`. Throws "AccessDenied" or the authorizer's error.
    virtual void authorize_replication(std::string_view role, std::string_view action,
                                       std::string_view resource) const = 0;
    // As `authorize_replication`, for one object version (none for the null version).
    virtual void authorize_replication_version(std::string_view role, std::string_view action,
                                               std::string_view resource,
                                               std::optional<std::string_view> version) const = 0;
    // As `authorize_replication_version`, through the access point `access_point`.
    virtual void authorize_replication_access_point(std::string_view role,
                                                    std::string_view action,
                                                    std::string_view resource,
                                                    std::optional<std::string_view> version,
                                                    std::string_view access_point) const = 0;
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
