#include "main/secretsmanager_factory.hpp"

#include "main/foundation.hpp"
#include "main/logged_service.hpp"
#include "routes/secretsmanager/descriptor.hpp"
#include "routes/secretsmanager/secrets_manager_endpoint.hpp"
#include "services/ecs/service/ecs.hpp"
#include "services/iam/directory.hpp"
#include "services/kms/kms.hpp"
#include "services/lambda/lambda.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace quoravin {

BuiltService secretsmanager(Build& build) {
    const auto lambda = build.shared.need<services::lambda::Lambda>("Lambda");
    // A rotation runs its function with Secrets Manager's authority: the caller's right to
    // invoke it, and the function's leave for Secrets Manager, are decided first.
    routes::secretsmanager::RotationAccess rotation{
        routes::ObjectAccess(build.shared.need<services::iam::directory::Iam>("IAM"),
                             build.foundation->config.iam.enforcement)};
    // Its secrets load once the server answers; calls wait for them meanwhile.
    return logged_service<routes::secretsmanager::SecretsManagerEndpoint>(
        build, routes::secretsmanager::name,
        [&](const std::string& name_space) {
            const auto& foundation = *build.foundation;
            auto service = std::make_shared<services::secretsmanager::SecretsManager>(
                build.catalogs.account(), foundation.ids, foundation.clock, name_space);
            // Rotation runs Lambda functions; replicas cross regions through the partitions.
            std::shared_ptr<const services::invocation::FunctionInvocation> functions = lambda;
            service->with_functions(std::move(functions)).with_region_link(foundation.partitions);
            // The customer keys secrets name are KMS's to grant.
            service->with_keys(build.shared.need<services::kms::Kms>("KMS"));
            // ECS, built before, reads its tasks' registry credentials here.
            if (auto ecs = build.shared.find<services::ecs::service::Ecs>()) {
                ecs->with_registry_secrets(service);
            }
            return service;
        },
        std::move(rotation));
}

}  // namespace quoravin
