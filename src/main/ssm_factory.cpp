#include "main/ssm_factory.hpp"

#include "clients/catalog/protection.hpp"
#include "main/foundation.hpp"
#include "main/logged_service.hpp"
#include "routes/ssm/descriptor.hpp"
#include "routes/ssm/parameter_store_endpoint.hpp"
#include "services/kms/kms.hpp"
#include "services/secretsmanager/secrets_manager.hpp"
#include "services/ssm/parameter_store.hpp"

namespace quoravin {

BuiltService ssm(Build& build) {
    // Its parameters load once the server answers; calls wait for them meanwhile.
    return logged_service<routes::ssm::ParameterStoreEndpoint>(
        build, routes::ssm::name, [&](const std::string& name_space) {
            auto service = std::make_shared<services::ssm::ParameterStore>(
                build.catalogs.account(), build.foundation->clock, name_space);
            // SecureStrings are sealed one by one under the master key; a KMS key a put names
            // is an authorization KMS gives; "/aws/reference/secretsmanager/" names read Secrets
            // Manager.
            service->with_protector(build.catalogs.protector())
                .with_keys(build.shared.need<services::kms::Kms>("KMS"))
                .with_secrets(
                    build.shared.need<services::secretsmanager::SecretsManager>("Secrets Manager"));
            return service;
        });
}

}  // namespace quoravin
