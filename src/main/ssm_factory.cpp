#include "clients/catalog/protection.hpp"
#include "main/catalogs.hpp"
#include "main/ssm_factory.hpp"
#include "main/foundation.hpp"
#include "routes/ssm/descriptor.hpp"
#include "routes/ssm/parameter_store_endpoint.hpp"
#include "services/kms/kms.hpp"
#include "services/secretsmanager/secrets_manager.hpp"
#include "services/ssm/parameter_store.hpp"

namespace quoravin {

BuiltService ssm(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    const std::string catalog(routes::ssm::name);
    auto [store, log] = catalogs.logged(catalog);
    auto service = std::make_shared<services::ssm::ParameterStore>(
        catalogs.account(), foundation.clock, catalogs.account() + "/" + catalog);
    // SecureStrings are sealed one by one under the master key; a KMS key a put names is an
    // authorization KMS gives; "/aws/reference/secretsmanager/" names read Secrets Manager.
    service->with_protector(catalogs.protector())
        .with_keys(build.shared.need<services::kms::Kms>("KMS"))
        .with_secrets(
            build.shared.need<services::secretsmanager::SecretsManager>("Secrets Manager"));
    // Its parameters load once the server answers; calls wait for them meanwhile.
    start_logged(foundation, *service, std::move(store), std::move(log));
    build.shared.keep(service);
    return {catalog, std::make_shared<routes::ssm::ParameterStoreEndpoint>(service)};
}

}  // namespace quoravin
