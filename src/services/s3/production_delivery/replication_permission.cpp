// The replication role's permission checks of LocalDelivery: which service principal, action,
// resource and resource-side policies the role authorizer judges, for ordinary buckets, buckets
// on S3 on Outposts and Outposts access points.
#include "models/error.hpp"
#include "models/s3/arns.hpp"
#include "services/s3/production_delivery/local_delivery.hpp"
#include "services/s3/role_authorizer/service_principals.hpp"
#include "services/s3/role_authorizer/service_role_authorizer.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3::production_delivery {

using models::authorization::ResourceAuthorization;
using models::error::AwsError;
using role_authorizer::ServiceRoleAuthorizer;

namespace {

struct S3Arn {
    std::string bucket;
    std::string key;
};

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
    std::string moved(action);
    if (const auto at = moved.find("s3:"); at != std::string::npos) {
        moved.replace(at, 3, "s3-outposts:");
    }
    return moved;
}

// The request S3 Control judges in place of a client's; `origin` names the check in its
// request id.
models::request::AwsRequest outposts_request(const std::string& region, const S3Arn& target,
                                             std::optional<std::string_view> version,
                                             std::string origin) {
    models::request::AwsRequest request;
    request.region = models::region::Region(region);
    request.service = models::request::ServiceName("s3-outposts");
    request.method = "GET";
    request.path = "/" + target.bucket + "/" + target.key;
    request.request_id = std::move(origin);
    if (version) request.query.emplace_back("versionId", std::string(*version));
    return request;
}

std::optional<std::string> owned(std::optional<std::string_view> version) {
    if (!version) return std::nullopt;
    return std::string(*version);
}

}  // namespace

void LocalDelivery::replication_permission(std::string_view role, std::string_view action,
                                           std::string_view resource,
                                           std::optional<std::string_view> version) const {
    const auto s3 = services_.s3.lock();
    if (!s3) throw destination_refused();
    const auto target = s3_arn(resource);
    bool outposts = false;
    if (target) {
        try {
            outposts = s3->bucket(target->bucket)->settings.contains("x-quoravin-outposts-arn");
        } catch (const AwsError&) {
            // A bucket that cannot be read is judged on the ordinary path.
        }
    }
    if (!outposts) {
        ServiceRoleAuthorizer(services_.iam, std::string(role_authorizer::kS3Principal))
            .require_s3_mapped_with(*s3, role, action, resource, resource, owned(version), {});
        return;
    }
    const auto control = services_.control.lock();
    if (!control) throw destination_refused();
    const auto dataplane = control->regional_dataplane_resource(target->bucket, target->key);
    if (!dataplane) throw destination_refused();
    const auto region = s3->bucket(target->bucket)->region;
    auto input = control->regional_authorization(
        outposts_request(region, *target, version, "replication-worker"), *dataplane);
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
    if (!resolved || resolved->bucket != target->bucket ||
        !models::s3::outposts_arn(resolved->arn)) {
        throw destination_refused();
    }
    replication_permission(role, action, resource, version);
    const auto s3 = services_.s3.lock();
    if (!s3) throw destination_refused();
    const auto request = outposts_request(s3->bucket(target->bucket)->region, *target, version,
                                          "replication-worker-access-point");
    control->check_access_point(request, *resolved, target->key, action);
    const std::string point_resource =
        target->key.empty() ? resolved->arn : resolved->arn + "/object/" + target->key;
    auto input = control->authorization(request, action, point_resource);
    ServiceRoleAuthorizer(services_.iam, std::string(role_authorizer::kOutpostsPrincipal))
        .require_s3_mapped_with(*s3, role, outposts_action(action), point_resource, resource,
                                owned(version), std::move(input));
}

}  // namespace quoravin::services::s3::production_delivery
