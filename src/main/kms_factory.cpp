#include "main/kms_factory.hpp"

#include "main/foundation.hpp"
#include "main/logged_service.hpp"
#include "routes/kms/descriptor.hpp"
#include "routes/kms/kms_endpoint.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/key_authorizer.hpp"
#include "services/kms/kms.hpp"

namespace quoravin {

BuiltService kms(Build& build) {
    // Its keys load once the server answers; KMS calls wait for them meanwhile.
    return logged_service<routes::kms::KmsEndpoint>(
        build, routes::kms::name, [&](const std::string& name_space) {
            auto iam = build.shared.need<services::iam::directory::Iam>("IAM");
            return std::make_shared<services::kms::Kms>(
                build.catalogs.account(), build.foundation->clock,
                std::make_shared<services::iam::IamKeyAuthorizer>(std::move(iam)), name_space);
        });
}

}  // namespace quoravin
