// The assembly of a service on a logged catalog of its own, written once for the factories that
// need nothing more: the catalog opened, the service made over its name space, its stored state
// loaded once the server answers, the service kept for later factories and served by its
// endpoint. Used on the start thread only, like every factory.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "main/catalogs.hpp"
#include "main/factory.hpp"

namespace quoravin {

// Opens the catalog `name` (its store and change log), makes the service with
// `make(name_space)` (the catalog's name space), starts its load through `start_loading`
// (calls wait for it meanwhile), keeps it in `build.shared` and serves it with
// `Endpoint(service, endpoint_arguments...)` under `name`. Throws Failure: the catalog's, a `need`
// of `make`'s, or the load's.
template <class Endpoint, class Make, class... EndpointArguments>
BuiltService logged_service(Build& build, std::string_view name, Make make,
                            EndpointArguments&&... endpoint_arguments) {
    const std::string catalog(name);
    auto [store, log] = build.catalogs.logged(catalog);
    auto service = make(build.catalogs.name_space(catalog));
    start_logged(*build.foundation, *service, std::move(store), std::move(log));
    build.shared.keep(service);
    return {catalog, std::make_shared<Endpoint>(
                         service, std::forward<EndpointArguments>(endpoint_arguments)...)};
}

}  // namespace quoravin
