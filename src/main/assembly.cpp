#include "main/assembly.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "main/catalogs.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "models/failure.hpp"
#include "services/observability/catalog/observed_store.hpp"

namespace quoravin {

namespace {

// The settings of services not built yet are judged at start, so that a wrong one stops it.
void check_unbuilt_settings(const Foundation& foundation) {
    // EC2 makes its default network unless told not to.
    [[maybe_unused]] auto default_network =
        default_network_enabled(read_environment("NO_DEFAULTS"));
    // ELBv2 serves HTTP on the listen port and HTTPS on the TLS port; an invalid listen port is
    // reported before anything about TLS.
    auto http = http_port(foundation.config.listen);
    if (auto address = tls_address(read_environment("QUORAVIN_TLS_LISTEN"))) {
        [[maybe_unused]] auto https = https_port(*address, http);
    }
    // SES checks senders against verified identities only when asked to.
    [[maybe_unused]] auto verify_identities =
        ses_verify_identities(read_environment("QUORAVIN_SES_VERIFY_IDENTITIES"));
    // The monitoring scheduler's metric export switch.
    [[maybe_unused]] auto export_metrics =
        route53_metric_export(read_environment("QUORAVIN_ROUTE53_METRICS"), foundation.regions);
}

}  // namespace

// The catalog registry comes first; then every service in the order of the registrations
// (main/services.cpp), each by its factory, each after the services it takes.
Assembly endpoints(const std::shared_ptr<const Foundation>& foundation,
                   std::span<const Registration> added) {
    // The registry checks the account and guards against a lost master key before any service
    // opens a catalog.
    auto catalogs = [&] {
        try {
            return Catalogs(foundation->account.as_str(), foundation->config.data_dir);
        } catch (const std::runtime_error& error) {
            throw Failure(error.what());
        }
    }();
    // Committed changes of the observed catalogs become events of the hub.
    catalogs.with_observer(
        services::observability::catalog::store_observer(foundation->observability));
    check_unbuilt_settings(*foundation);

    Assembly assembly;
    Build build{foundation, catalogs, assembly.shared};
    assembly.services = build_services(build, added);
    return assembly;
}

}  // namespace quoravin
