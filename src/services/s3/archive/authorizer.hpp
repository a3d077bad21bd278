// ArchiveAuthorizer: how the archive worker asks whether the configured archive role may act on
// an object version. `LocalArchiveAuthorizer` (role_authorizer/local_authorizers.hpp) implements
// it and the assembly installs it (`ArchiveLifecycle::set_archive_authorizer`); shared by
// reference counting and called from request threads and background workers at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::services::s3::archive {

class ArchiveAuthorizer {
  public:
    virtual ~ArchiveAuthorizer() = default;
    // Nothing when allowed; throws the AwsError of the refusal.
    virtual void require(std::string_view action, std::string_view resource,
                         const std::optional<std::string>& version) const = 0;
};

}  // namespace quoravin::services::s3::archive
