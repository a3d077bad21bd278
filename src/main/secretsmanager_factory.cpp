#include "main/secretsmanager_factory.hpp"

#include "main/foundation.hpp"
#include "main/logged_service.hpp"
#include "routes/secretsmanager/descriptor.hpp"
#include "routes/secretsmanager/secrets_manager_endpoint.hpp"
#include "services/kms/kms.hpp"
#include "services/lambda/lambda.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace quoravin {

BuiltService secretsmanager(Build& build) {
    // Its secrets load once the server answers; calls wait for them meanwhile.
    return logged_service<routes::secretsmanager::SecretsManagerEndpoint>(
        build, routes::secretsmanager::name, [&](const std::string& name_space) {
            const auto& foundation = *build.foundation;
            auto service = std::make_shared<services::secretsmanager::SecretsManager>(
                build.catalogs.account(), foundation.ids, foundation.clock, name_space);
            // Rotation runs Lambda functions; replicas cross regions through the partitions.
            std::shared_ptr<const services::invocation::FunctionInvocation> functions =
                build.shared.need<services::lambda::Lambda>("Lambda");
            service->with_functions(std::move(functions)).with_region_link(foundation.partitions);
            // The customer keys secrets name are KMS's to grant.
            service->with_keys(build.shared.need<services::kms::Kms>("KMS"));
            return service;
        });
}

}  // namespace quoravin
