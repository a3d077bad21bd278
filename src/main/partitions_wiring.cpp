/*
 * Builds the operator route and the client admission for region partitions and gives both to the
 * gateway in one call. Both work on the foundation's regions and partitions, so the route and the
 * admission refer to the same registry.
 */
#include "main/partitions_wiring.hpp"

#include "main/foundation.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/partitions.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/partitions/admission.hpp"

namespace quoravin {

void attach_partitions(routes::gateway::GatewayRoute& gateway, const Foundation& foundation,
                       std::shared_ptr<const services::iam::directory::Iam> iam,
                       const models::service::ServiceRegistry& services) {
    namespace partitions = services::partitions;
    // Stays an empty function when there is no IAM, and the route is built with it in that state.
    routes::partitions::PartitionRoute::Authenticate authenticate;
    if (iam) {
        authenticate = [iam](const models::raw_call::RawCall& call) {
            // Full enforcement is passed here whatever the configuration says, so a relaxed IAM
            // setting does not relax this route.
            return iam->authenticate(call, "iam", models::config::IamEnforcement::All);
        };
    }
    auto route = std::make_shared<const routes::partitions::PartitionRoute>(
        foundation.regions, foundation.partitions, foundation.account, std::move(authenticate));
    try {
        partitions::caller::CallerRegion caller(
            foundation.regions,
            partitions::sources::SourceMap(foundation.config.partitions.sources,
                                           foundation.regions),
            std::shared_ptr<const services::invocation::WorkloadRegions>(iam, &iam->sessions()));
        gateway.with_partitions(
            [route = std::move(route)](const models::raw_call::RawCall& call) {
                return route->respond(call);
            },
            std::make_shared<const partitions::admission::ClientAdmission>(
                std::move(caller), foundation.partitions, services));
    } catch (const AwsError& error) {
        // Refused source blocks surface as an AwsError; the start reports Failure, so the error's
        // text is carried over into one.
        throw Failure(error.to_string());
    }
}

}  // namespace quoravin
