// S3 Control as the replication permission checks of S3 see it: the Outposts resource and the
// resource side of a bucket on S3 on Outposts, and the access points that replication rules
// name. Holds S3 Control weakly; once it is gone every call is refused. Safe from any thread
// (the delivery worker and request threads at once).
#pragma once

#include <memory>

#include "services/invocation/replication_control.hpp"
#include "services/s3control/forward.hpp"

namespace quoravin::services::s3control::outposts {

class ControlReplication final : public invocation::ReplicationControl {
  public:
    explicit ControlReplication(std::weak_ptr<const ControlComponents> control)
        : control_(std::move(control)) {}

    std::optional<std::string> regional_dataplane_resource(std::string_view bucket,
                                                           std::string_view key) const override;
    // Through S3 Control's `regional_authorization` in `region`.
    models::authorization::ResourceAuthorization regional_authorization(
        std::string_view region, std::string_view resource) const override;
    std::optional<AccessPoint> resolve_access_point(std::string_view name) const override;
    // The access point is found again by its ARN; one that no longer resolves is refused.
    void check_access_point(const models::s3control::DataRequest& request,
                            const AccessPoint& access_point, std::string_view key,
                            std::string_view action) const override;
    models::authorization::ResourceAuthorization authorization(
        const models::s3control::DataRequest& request, std::string_view action,
        std::string_view resource) const override;

  private:
    // The service; "AccessDenied" (403) "S3 delivery destination permission denied" once it is
    // gone.
    std::shared_ptr<const ControlComponents> control() const;

    std::weak_ptr<const ControlComponents> control_;
};

}  // namespace quoravin::services::s3control::outposts
