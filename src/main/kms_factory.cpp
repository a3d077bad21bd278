#include "main/kms_factory.hpp"

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "routes/kms/descriptor.hpp"
#include "routes/kms/kms_endpoint.hpp"
#include "services/iam/directory.hpp"
#include "services/kms/iam_authorizer.hpp"
#include "services/kms/kms.hpp"

namespace quoravin {

BuiltService kms(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    const std::string catalog(routes::kms::name);
    auto [store, log] = catalogs.logged(catalog);
    auto iam = build.shared.need<services::iam::directory::Iam>("IAM");
    auto service = std::make_shared<services::kms::Kms>(
        catalogs.account(), foundation.clock,
        std::make_shared<services::kms::IamKeyAuthorizer>(std::move(iam)),
        catalogs.account() + "/" + catalog);
    // Its keys load once the server answers; KMS calls wait for them meanwhile.
    start_logged(foundation, *service, std::move(store), std::move(log));
    build.shared.keep(service);
    return {catalog, std::make_shared<routes::kms::KmsEndpoint>(service)};
}

}  // namespace quoravin
