// AccessGrants: the S3 Access Grants side of S3 Control that its operations, the data access
// and the credential checks share: the IAM and identity directories installed at start-up and
// the reads of a region's instance and locations. A component of S3Control, which owns it (one
// per service, never copied) and whose state it reads; the directories are set before the
// service is shared and only read afterwards, so it is safe from any thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "services/engine/component.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/grants/directory.hpp"

namespace quoravin::services::s3control::grants {

class AccessGrants : engine::Component<const Shared> {
  public:
    using Component::Component;

    // Start-up: the IAM directory and the identity directory (both replace earlier ones).
    void install(IamHandle iam, std::shared_ptr<const IdentityDirectory> directory);
    // The IAM directory; null until `install`.
    const IamHandle& iam() const { return iam_; }
    // The identity directory; "NotImplemented" (501) "Identity directory is unavailable" until
    // `install`.
    std::shared_ptr<const IdentityDirectory> directory() const;
    // Copies of the region's instance record and of its location `id`; "NoSuchAccessGrant"
    // (404) naming "instance" or "location" when there is none.
    nlohmann::json instance(const std::string& region) const;
    nlohmann::json location(const std::string& region, const std::string& id) const;

  private:
    IamHandle iam_;
    std::shared_ptr<const IdentityDirectory> directory_;
};

}  // namespace quoravin::services::s3control::grants
