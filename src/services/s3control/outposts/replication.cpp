/*
 * Passes each replication question on to one family of S3 Control: Outposts buckets, multi-region
 * access points or access points. The methods reach the service through control(), which turns the
 * weak handle into an owning one or throws, so none of them tests for null. A pair from
 * resolve_access_point can be handed to check_access_point later, which looks it up anew instead
 * of relying on it.
 */
#include "services/s3control/outposts/replication.hpp"

#include "services/s3control/components.hpp"
#include "services/s3control/data_plane.hpp"
#include "services/s3control/mrap/component.hpp"
#include "services/s3control/regional/component.hpp"

namespace quoravin::services::s3control::outposts {

namespace {

AwsError replication_refused() {
    return AwsError("AccessDenied", "S3 delivery destination permission denied", 403);
}

}  // namespace

std::shared_ptr<const ControlComponents> ControlReplication::control() const {
    // lock() yields a shared owner, so the components cannot be destroyed while a caller still
    // holds the result.
    auto control = control_.lock();
    if (!control) throw replication_refused();
    return control;
}

std::optional<std::string> ControlReplication::regional_dataplane_resource(
    std::string_view bucket, std::string_view key) const {
    return control()->outposts().dataplane_resource(bucket, key);
}

models::authorization::ResourceAuthorization ControlReplication::regional_authorization(
    std::string_view region, std::string_view resource) const {
    return control()->mraps().authorization(region, resource);
}

std::optional<ControlReplication::AccessPoint> ControlReplication::resolve_access_point(
    std::string_view name) const {
    const auto found = control()->access_points().resolve(name);
    if (!found) return std::nullopt;
    return AccessPoint{found->arn, found->bucket};
}

void ControlReplication::check_access_point(const models::s3control::DataRequest& request,
                                            const AccessPoint& access_point, std::string_view key,
                                            std::string_view action) const {
    // One owner is kept for both the lookup and the check, so the service cannot go away between
    // them.
    const auto service = control();
    const auto found = service->access_points().resolve(access_point.arn);
    // An ARN that now leads to a different bucket is refused like a missing one, because the pair
    // being checked no longer holds.
    if (!found || found->bucket != access_point.bucket) throw replication_refused();
    service->access_points().check(request, *found, key, action);
}

models::authorization::ResourceAuthorization ControlReplication::authorization(
    const models::s3control::DataRequest& request, std::string_view action,
    std::string_view resource) const {
    return control()->access_points().authorization(request, action, resource);
}

}  // namespace quoravin::services::s3control::outposts
