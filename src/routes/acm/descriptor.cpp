#include "routes/acm/descriptor.hpp"

#include "routes/acm/acm_endpoint.hpp"
#include "routes/acm/actions.hpp"
#include "services/iam/actions/action_map.hpp"

namespace quoravin::routes::acm {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    auto out =
        models::service::json_service(name, std::move(endpoint), std::string(target_prefix) + ".");
    out.observed_catalogs = {std::string(name)};
    out.actions = services::iam::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return actions::targets(operation, scope, input);
        });
    // The audit records the certificate a call names ("CertificateArn") and never a body:
    // private keys and passphrases stay out of the trail.
    out.classification.identifier_names = {"CertificateArn"};
    return out;
}

}  // namespace quoravin::routes::acm
