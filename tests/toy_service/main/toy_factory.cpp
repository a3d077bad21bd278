#include "main/toy_factory.hpp"

#include <stdexcept>

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "routes/toy/descriptor.hpp"
#include "routes/toy/toy_endpoint.hpp"
#include "services/toy/toy.hpp"

namespace quoravin {

BuiltService toy(Build& build) {
    const auto& catalogs = build.catalogs;
    const std::string catalog(routes::toy::name);
    std::shared_ptr<clients::catalog::SnapshotStore> store;
    std::shared_ptr<clients::catalog::ChangeLog> log;
    try {
        store = catalogs.store(catalog);
        log = catalogs.change_log(catalog);
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    auto service = std::make_shared<services::toy::Toy>(build.foundation->clock,
                                                        catalogs.account() + "/" + catalog);
    try {
        service->start(std::move(store), std::move(log));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    build.shared.keep(service);
    return {catalog, std::make_shared<routes::toy::ToyEndpoint>(service, catalogs.account())};
}

}  // namespace quoravin
