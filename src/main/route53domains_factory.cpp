#include "main/route53domains_factory.hpp"

#include <memory>
#include <string>

#include "main/foundation.hpp"
#include "routes/route53domains/descriptor.hpp"
#include "routes/route53domains/route53domains_endpoint.hpp"
#include "services/domains/registry/registry.hpp"
#include "services/invocation/registrar_zones.hpp"
#include "services/route53/zone_operations.hpp"
#include "services/route53/zones.hpp"

namespace quoravin {

BuiltService route53domains(Build& build) {
    const auto& foundation = *build.foundation;
    auto zones = build.shared.need<services::route53::zones::HostedZones>("Route 53");
    // In memory only: every start begins with no domains, the zones stay Route 53's.
    auto registry = std::make_shared<services::domains::registry::DomainRegistry>(
        foundation.ids, foundation.clock,
        std::shared_ptr<services::invocation::RegistrarZones>(zones, &zones->zones()));
    build.shared.keep(registry);
    return {std::string(routes::route53domains::name),
            std::make_shared<routes::route53domains::Route53DomainsEndpoint>(registry)};
}

}  // namespace quoravin
