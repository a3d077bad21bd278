// The adapters that plug the service-role authorizer into S3 Files (LocalFilesAuthorizer) and
// into the archive worker (LocalArchiveAuthorizer). Made at assembly and shared; they hold no
// mutable state, so any number of threads may call them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/s3/forward.hpp"
#include "services/s3/role_authorizer/neighbour_interfaces.hpp"
#include "services/s3/role_authorizer/service_role_authorizer.hpp"

namespace quoravin::services::s3::role_authorizer {

// Judges S3 Files' roles on S3 resources, bucket policy included.
class LocalFilesAuthorizer final : public FilesAuthorizer {
  public:
    LocalFilesAuthorizer(ServiceRoleAuthorizer authorizer, std::shared_ptr<S3Components> s3)
        : authorizer_(std::move(authorizer)), s3_(std::move(s3)) {}

    // `require_s3_mapped_with` with the resource as both resource and S3 resource.
    void require(std::string_view role, std::string_view action,
                 std::string_view resource) const override;

  private:
    ServiceRoleAuthorizer authorizer_;
    std::shared_ptr<S3Components> s3_;
};

// Judges the configured archive role on S3's behalf. Holds the S3 service weakly, since S3 holds
// this authorizer.
class LocalArchiveAuthorizer final : public ArchiveAuthorizer {
  public:
    LocalArchiveAuthorizer(std::string role, ServiceRoleAuthorizer authorizer,
                           std::weak_ptr<S3Components> s3)
        : role_(std::move(role)), authorizer_(std::move(authorizer)), s3_(std::move(s3)) {}

    // Throws "AccessDenied" "S3 worker unavailable" (403) once the S3 service is gone, else as
    // `require_s3_mapped_with` for the archive role on `resource`.
    void require(std::string_view action, std::string_view resource,
                 const std::optional<std::string>& version) const override;

  private:
    std::string role_;
    ServiceRoleAuthorizer authorizer_;
    std::weak_ptr<S3Components> s3_;
};

}  // namespace quoravin::services::s3::role_authorizer
