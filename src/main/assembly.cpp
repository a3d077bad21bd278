#include "main/assembly.hpp"

#include <stdexcept>

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "models/failure.hpp"
#include "services/observability/catalog/observed_store.hpp"

namespace quoravin {

// The catalog registry comes first; then every service in the order of the registrations
// (main/services.cpp), each by its factory, each after the services it takes.
Assembly endpoints(const std::shared_ptr<const Foundation>& foundation,
                   std::span<const Registration> added) {
    // The registry checks the account and guards against a lost master key before any service
    // opens a catalog.
    auto catalogs = [&] {
        try {
            return Catalogs(foundation->account.as_str(), foundation->config.data_dir,
                            service_rules());
        } catch (const std::runtime_error& error) {
            throw Failure(error.what());
        }
    }();
    // Committed changes of the observed catalogs become events of the hub.
    catalogs.with_observer(
        services::observability::catalog::store_observer(foundation->observability));

    Assembly assembly;
    Build build{foundation, catalogs, assembly.shared};
    assembly.services = build_services(build, assembly.hooks, added);
    return assembly;
}

}  // namespace quoravin
