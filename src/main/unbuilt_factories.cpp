#include "main/unbuilt_factories.hpp"

#include "main/environment.hpp"
#include "main/foundation.hpp"

namespace quoravin {

BuiltService ses(Build&) {
    // SES checks senders against verified identities only when asked to.
    [[maybe_unused]] auto verify_identities =
        ses_verify_identities(read_environment("QUORAVIN_SES_VERIFY_IDENTITIES"));
    return {};
}

BuiltService route53(Build& build) {
    // The monitoring scheduler's metric export switch.
    [[maybe_unused]] auto export_metrics = route53_metric_export(
        read_environment("QUORAVIN_ROUTE53_METRICS"), build.foundation->regions);
    return {};
}

}  // namespace quoravin
