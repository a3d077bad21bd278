/*
 * Builds the toy service over its logged catalog and wraps it in its endpoint. The store and log
 * are moved into start_logged and must not be used after it; build.shared and the endpoint are
 * given the same service object.
 */
#include "main/toy_factory.hpp"

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "routes/toy/descriptor.hpp"
#include "routes/toy/toy_endpoint.hpp"
#include "services/toy/toy.hpp"

namespace quoravin {

BuiltService toy(Build& build) {
    const auto& catalogs = build.catalogs;
    const std::string catalog(routes::toy::name);
    auto [store, log] = catalogs.logged(catalog);
    auto service = std::make_shared<services::toy::Toy>(build.foundation->clock,
                                                        catalogs.account() + "/" + catalog);
    // Its values load once the server answers; calls wait for them meanwhile.
    start_logged(*build.foundation, *service, std::move(store), std::move(log));
    build.shared.keep(service);
    return {catalog, std::make_shared<routes::toy::ToyEndpoint>(service)};
}

}  // namespace quoravin
