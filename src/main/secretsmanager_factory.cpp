#include "main/secretsmanager_factory.hpp"

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "routes/secretsmanager/descriptor.hpp"
#include "routes/secretsmanager/secrets_manager_endpoint.hpp"
#include "services/kms/kms.hpp"
#include "services/lambda/lambda.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace quoravin {

BuiltService secretsmanager(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    const std::string catalog(routes::secretsmanager::name);
    auto [store, log] = catalogs.logged(catalog);
    auto service = std::make_shared<services::secretsmanager::SecretsManager>(
        catalogs.account(), foundation.ids, foundation.clock, catalogs.account() + "/" + catalog);
    // Rotation runs Lambda functions; replicas cross regions through the partitions.
    std::shared_ptr<const services::invocation::FunctionInvocation> functions =
        build.shared.need<services::lambda::Lambda>("Lambda");
    service->with_functions(std::move(functions)).with_region_link(foundation.partitions);
    // The customer keys secrets name are KMS's to grant.
    service->with_keys(build.shared.need<services::kms::Kms>("KMS"));
    // Its secrets load once the server answers; calls wait for them meanwhile.
    start_logged(foundation, *service, std::move(store), std::move(log));
    build.shared.keep(service);
    return {catalog, std::make_shared<routes::secretsmanager::SecretsManagerEndpoint>(service)};
}

}  // namespace quoravin
