#include "main/s3vectors_factory.hpp"

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "routes/s3vectors/descriptor.hpp"
#include "routes/s3vectors/s3vectors_endpoint.hpp"
#include "services/s3vectors/vector_store.hpp"

namespace quoravin {

BuiltService s3vectors(Build& build) {
    const auto& catalogs = build.catalogs;
    const std::string catalog(routes::s3vectors::name);
    auto [store, log] = catalogs.logged(catalog);
    auto service = std::make_shared<services::s3vectors::VectorStore>(
        catalogs.account(), build.foundation->clock, catalogs.account() + "/" + catalog);
    // Its catalog loads once the server answers; calls wait for it meanwhile.
    start_logged(*build.foundation, *service, std::move(store), std::move(log));
    build.shared.keep(service);
    return {catalog, std::make_shared<routes::s3vectors::S3VectorsEndpoint>(service)};
}

}  // namespace quoravin
