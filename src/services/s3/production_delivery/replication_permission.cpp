// The replication role's permission checks of LocalDelivery: which service principal, action,
// resource and resource-side policies the role authorizer judges, for ordinary buckets, buckets
// on S3 on Outposts and Outposts access points.
#include "models/error.hpp"
#include "models/s3/arns.hpp"
#include "models/s3control/data_request.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/production_delivery/local_delivery.hpp"
#include "services/s3/request_keys.hpp"
#include "services/s3/role_authorizer/service_principals.hpp"
#include "services/s3/role_authorizer/service_role_authorizer.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3::production_delivery {

using models::authorization::ResourceAuthorization;
using models::error::AwsError;
using role_authorizer::ServiceRoleAuthorizer;

namespace {

// The two halves of an S3 resource ARN; the key is empty when the ARN names only a bucket.
struct S3Arn {
    std::string bucket;
    std::string key;
};

// Splits at the first slash only, so "arn:aws:s3:::edge/a/b" gives bucket "edge" and key "a/b". A
// resource that is not an S3 bucket ARN gives nothing.
std::optional<S3Arn> s3_arn(std::string_view resource) {
    const auto path = models::s3::bucket_arn_path(resource);
    if (!path) return std::nullopt;
    const auto rest = *path;
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return S3Arn{std::string(rest), {}};
    return S3Arn{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

// The action with its first "s3:" moved into the "s3-outposts:" namespace.
std::string outposts_action(std::string_view action) {
    // "s3:ReplicateObject" becomes "s3-outposts:ReplicateObject"; an action without "s3:" comes
    // back unchanged.
    std::string moved(action);
    if (const auto at = moved.find("s3:"); at != std::string::npos) {
        moved.replace(at, 3, "s3-outposts:");
    }
    return moved;
}

std::optional<std::string> owned(std::optional<std::string_view> version) {
    if (!version) return std::nullopt;
    return std::string(*version);
}

// What S3 Control judges in place of a client's request: a read of the object (of its version
// when given) signed for S3 on Outposts by no verified caller, S3's side that of the read.
models::s3control::DataRequest outposts_read(const S3& s3,
                                             const std::optional<std::string>& version) {
    models::s3control::DataRequest request;
    request.service = "s3-outposts";
    // The callback holds references to the service and the version, so both must outlive the
    // returned request. The caller keeps them in local variables for that reason.
    request.bucket_side = [&s3, &version](const std::string& resource) {
        return s3.access_control().authorization(request_keys::object_read(version), resource);
    };
    return request;
}

}  // namespace

void LocalDelivery::replication_permission(std::string_view role, std::string_view action,
                                           std::string_view resource,
                                           std::optional<std::string_view> version) const {
    // The locked pointer keeps the S3 service alive until the check ends.
    const auto s3 = services_.s3.lock();
    if (!s3) throw destination_refused();
    const auto target = s3_arn(resource);
    bool outposts = false;
    if (target) {
        try {
            // The presence of this setting alone decides the path; its value is not read here.
            outposts = s3->bucket(target->bucket)->settings.contains("x-quoravin-outposts-arn");
        } catch (const AwsError&) {
            // A bucket that cannot be read is judged on the ordinary path.
        }
    }
    if (!outposts) {
        // For an ordinary bucket the same ARN is both the resource the role is judged on and the
        // S3 resource, and no resource-side policies are added. A resource that is no S3 ARN takes
        // this path too.
        ServiceRoleAuthorizer(services_.iam, std::string(role_authorizer::kS3Principal))
            .require_s3_mapped_with(*s3, role, action, resource, resource, owned(version), {});
        return;
    }
    const auto control = services_.control.lock();
    // An Outposts bucket cannot be judged without S3 Control, so it is refused instead of falling
    // back to the ordinary principal.
    if (!control) throw destination_refused();
    const auto dataplane = control->regional_dataplane_resource(target->bucket, target->key);
    if (!dataplane) throw destination_refused();
    const auto region = s3->bucket(target->bucket)->region;
    auto input = control->regional_authorization(region, *dataplane);
    // Here the two resources differ: the role's policies are judged against the Outposts ARN,
    // while the original S3 ARN is passed along beside it.
    ServiceRoleAuthorizer(services_.iam, std::string(role_authorizer::kOutpostsPrincipal))
        .require_s3_mapped_with(*s3, role, outposts_action(action), *dataplane, resource,
                                owned(version), std::move(input));
}

void LocalDelivery::authorize_replication(std::string_view role, std::string_view action,
                                          std::string_view resource) const {
    replication_permission(role, action, resource, std::nullopt);
}

void LocalDelivery::authorize_replication_version(std::string_view role, std::string_view action,
                                                  std::string_view resource,
                                                  std::optional<std::string_view> version) const {
    replication_permission(role, action, resource, version);
}

void LocalDelivery::authorize_replication_access_point(std::string_view role,
                                                       std::string_view action,
                                                       std::string_view resource,
                                                       std::optional<std::string_view> version,
                                                       std::string_view access_point) const {
    const auto target = s3_arn(resource);
    if (!target) throw destination_refused();
    const auto control = services_.control.lock();
    if (!control) throw destination_refused();
    const auto resolved = control->resolve_access_point(access_point);
    // The order matters: an unresolved access point must be caught before its fields are read. The
    // point must then belong to the very bucket of the resource and carry an Outposts ARN.
    if (!resolved || resolved->bucket != target->bucket ||
        !models::s3::outposts_arn(resolved->arn)) {
        throw destination_refused();
    }
    // The role must first pass for the bucket itself; the access point adds a second check and
    // does not replace this one.
    replication_permission(role, action, resource, version);
    // Locked anew, because the call above released its own hold on the service when it returned.
    const auto s3 = services_.s3.lock();
    if (!s3) throw destination_refused();
    s3->bucket(target->bucket);  // the bucket's own error once it is gone
    // Needs a name of its own: the request built next refers to this variable until the last S3
    // Control call.
    const auto read_version = owned(version);
    const auto request = outposts_read(*s3, read_version);
    control->check_access_point(request, *resolved, target->key, action);
    // For key "k" the role is judged on the access point's ARN followed by "/object/k"; without a
    // key, on the plain ARN.
    const std::string point_resource =
        target->key.empty() ? resolved->arn : resolved->arn + "/object/" + target->key;
    // S3 Control is given the action in its "s3:" form; only the role authorizer below sees it
    // moved to "s3-outposts:".
    auto input = control->authorization(request, action, point_resource);
    ServiceRoleAuthorizer(services_.iam, std::string(role_authorizer::kOutpostsPrincipal))
        .require_s3_mapped_with(*s3, role, outposts_action(action), point_resource, resource,
                                owned(version), std::move(input));
}

}  // namespace quoravin::services::s3::production_delivery
