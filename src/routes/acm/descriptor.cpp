#include "routes/acm/descriptor.hpp"

#include "routes/acm/acm_endpoint.hpp"
#include "routes/acm/actions.hpp"
#include "routes/input_rows.hpp"

namespace quoravin::routes::acm {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    auto out =
        models::service::json_service(name, std::move(endpoint), std::string(target_prefix) + ".");
    out.body_limit = body_limit;
    out.observed_catalogs = {std::string(name)};
    out.actions = input_rows(actions::targets);
    // The audit records the certificate a call names ("CertificateArn") and never a body:
    // private keys and passphrases stay out of the trail.
    out.classification.identifier_names = {"CertificateArn"};
    return out;
}

}  // namespace quoravin::routes::acm
