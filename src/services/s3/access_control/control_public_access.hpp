// ControlPublicAccess: the public access provider that S3 is given over S3 Control, held weakly
// so that S3 never keeps S3 Control alive. Once S3 Control is gone every switch reads as set.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "services/s3/access_control/public_access.hpp"

namespace quoravin::services::s3::acl {

class ControlPublicAccess final : public PublicAccessProvider {
  public:
    explicit ControlPublicAccess(std::weak_ptr<const PublicAccessProvider> control)
        : control_(std::move(control)) {}
    bool flag(std::string_view name) const override {
        const auto control = control_.lock();
        return control ? control->flag(name) : true;
    }

  private:
    std::weak_ptr<const PublicAccessProvider> control_;
};

}  // namespace quoravin::services::s3::acl
