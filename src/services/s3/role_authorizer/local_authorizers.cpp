/*
 * Forwards each question to the service-role authorizer with no extra context or policies, naming
 * the one resource in both resource arguments.
 */
#include "services/s3/role_authorizer/local_authorizers.hpp"

#include "models/error.hpp"
#include "services/s3/components.hpp"

namespace quoravin::services::s3::role_authorizer {

void LocalFilesAuthorizer::require(std::string_view role, std::string_view action,
                                   std::string_view resource) const {
    authorizer_.require_s3_mapped_with(*s3_, role, action, resource, resource, std::nullopt, {});
}

void LocalArchiveAuthorizer::require(std::string_view action, std::string_view resource,
                                     const std::optional<std::string>& version) const {
    // The locked pointer keeps the S3 service alive for the whole check, which takes it by
    // reference.
    const auto s3 = s3_.lock();
    if (!s3) throw models::error::AwsError("AccessDenied", "S3 worker unavailable", 403);
    authorizer_.require_s3_mapped_with(*s3, role_, action, resource, resource, version, {});
}

}  // namespace quoravin::services::s3::role_authorizer
