// S3 Control's copy-source checks on S3 on Outposts over its own lookups: the S3 service's
// markers, its access points and the Outposts data-plane admission.
#include <utility>

#include "services/s3control/faces.hpp"
#include "services/s3control/outposts/copy_source.hpp"
#include "services/s3control/regional/component.hpp"
#include "services/s3control/regional/outposts_storage.hpp"

namespace quoravin::services::s3control {

namespace {

// The callbacks capture references, so the result must not outlive the three arguments; both
// callers below use it within a single call.
outposts::CopySourceLookups copy_lookups(const regional::Outposts& outposts,
                                         const AccessPointLookup& access_points,
                                         const AccessPointChecks& checks) {
    outposts::CopySourceLookups out;
    out.marker = [&outposts](const std::string& bucket) -> std::optional<std::string> {
        auto found = outposts.storage().marker(bucket);
        // A bucket without a marker is an ordinary answer here, not an error.
        if (!found) return std::nullopt;
        return std::move(found->arn);
    };
    out.resolve = [&access_points](std::string_view reference) {
        return access_points.resolve(reference);
    };
    out.admit = [&outposts](const AwsRequest& request,
                            const models::s3control::AccessPointResolution& access_point) {
        // The route is checked before the network rules, and a refusal from the first keeps the
        // second from running.
        outposts.route_allowed(access_point.bucket, access_point.arn);
        outposts.network_authorize(request, access_point.bucket);
    };
    out.check = [&checks](const AwsRequest& request,
                          const models::s3control::AccessPointResolution& access_point,
                          std::string_view key, std::string_view action) {
        checks.check(request, access_point, key, action);
    };
    return out;
}

}  // namespace

void regional::Outposts::normalize_copy_source(AwsRequest& request) const {
    // Without the S3 service there are no Outposts buckets, and no copy source to rewrite.
    if (!request.header("x-amz-copy-source") || !storage_) return;
    outposts::normalize_copy_source(request, copy_lookups(*this, access_points_, checks_));
}

// Runs the full rewrite on a copy of the request just for its refusals, then drops the result, so
// the caller's request keeps its original source. A request that already carries
// `copy_access_point_header` has been through the checks and is left alone.
void regional::Outposts::check_copy_source(const AwsRequest& request) const {
    if (!request.header("x-amz-copy-source") ||
        request.header(outposts::copy_access_point_header)) {
        return;
    }
    AwsRequest copy = request;
    normalize_copy_source(copy);
}

std::vector<models::endpoint::PermissionTarget> regional::Outposts::copy_permission_targets(
    const AwsRequest& request) const {
    // The header exists only after a rewrite, so normalize_copy_source must run before this for
    // the source side to yield its targets.
    if (!request.header(outposts::copy_access_point_header)) return {};
    return outposts::copy_permission_targets(request, copy_lookups(*this, access_points_, checks_));
}

}  // namespace quoravin::services::s3control
