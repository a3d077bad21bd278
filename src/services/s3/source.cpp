/*
 * Answers an object read as a ready HTTP response, for a GET or a metadata-only HEAD. A call first
 * settles who is asking (a named role, an unsigned caller or the service itself), then reads the
 * current version from the shared S3 service. Client errors raised on the way become XML
 * responses, while server faults leave as exceptions.
 */
#include "services/s3/source.hpp"

#include "models/s3/arns.hpp"
#include "models/s3/error_document.hpp"
#include "models/xml.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/role_authorizer/service_role_authorizer.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "services/s3/website/access.hpp"

namespace quoravin::services::s3::source {

namespace {

// The principal whose trust an integration's role must grant.
constexpr std::string_view api_gateway_principal = "apigateway.amazonaws.com";

}  // namespace

S3ObjectSource::S3ObjectSource(std::shared_ptr<S3> s3, invocation::ServiceRolesHandle iam)
    : s3_(std::move(s3)), iam_(std::move(iam)) {
    // Checked once here, because read dereferences s3_ without a test. A null iam_ is accepted and
    // matters only when a read names a role.
    if (!s3_) throw std::invalid_argument("S3ObjectSource needs the S3 service");
}

AwsResponse S3ObjectSource::read(std::string_view bucket, std::string_view key,
                                 const invocation::ObjectRead& how) const {
    try {
        // A named role wins over the anonymous flag: with both set, only the role is judged.
        if (how.role) {
            // Thrown inside the try, so the caller receives a 403 XML response and not an
            // exception.
            if (!iam_) throw AwsError("AccessDenied", "Service role permission denied", 403);
            const role_authorizer::ServiceRoleAuthorizer judge(iam_,
                                                               std::string(api_gateway_principal));
            const std::string resource = models::s3::object_arn(bucket, key);
            judge.require_s3_mapped_with(*s3_, *how.role, "s3:GetObject", resource, resource,
                                         std::nullopt, {});
        } else if (how.anonymous) {
            // As an unsigned GET: Requester Pays buckets and RestrictPublicBuckets refuse it too.
            website::authorize(*s3_, bucket, key);
        }
        if (how.metadata_only) {
            const auto record = s3_->objects().metadata(bucket, std::string(key), std::nullopt);
            return record->response(Body(), 200)
                .with_header("content-length", std::to_string(record->size));
        }
        auto stored = s3_->objects().fetch_version(bucket, std::string(key), std::nullopt);
        // The length must be taken before the body is moved into the response on the next line.
        const auto length = std::to_string(stored.body.size());
        return stored.record->response(Body(std::move(stored.body)), 200)
            .with_header("content-length", length);
    } catch (const models::error::AwsError& error) {
        // Splits at 500: a 404 for a missing key becomes a response, a 503 is rethrown unchanged.
        if (error.status >= 500) throw;
        return AwsResponse(error.status, "application/xml",
                           models::xml::document(models::s3::error_element(error)));
    }
}

}  // namespace quoravin::services::s3::source
