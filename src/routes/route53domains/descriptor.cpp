#include "routes/route53domains/descriptor.hpp"

#include "routes/actions/action_map.hpp"
#include "routes/route53domains/actions.hpp"
#include "routes/route53domains/route53domains_endpoint.hpp"

namespace quoravin::routes::route53domains {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    auto out = models::service::json_service(name, std::move(endpoint), std::string(target_prefix));
    out.body_limit = body_limit;
    // One registrar for the account, whatever region a call is signed for.
    out.global = true;
    out.actions =
        routes::actions::rows([](std::string_view operation, const auto&, const auto&,
                                 const AwsRequest&) { return actions::targets(operation); });
    return out;
}

}  // namespace quoravin::routes::route53domains
