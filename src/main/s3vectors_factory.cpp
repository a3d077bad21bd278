#include "main/s3vectors_factory.hpp"

#include "main/foundation.hpp"
#include "main/logged_service.hpp"
#include "routes/s3vectors/descriptor.hpp"
#include "routes/s3vectors/s3vectors_endpoint.hpp"
#include "services/s3vectors/vector_store.hpp"

namespace quoravin {

BuiltService s3vectors(Build& build) {
    // Its catalog loads once the server answers; calls wait for it meanwhile.
    return logged_service<routes::s3vectors::S3VectorsEndpoint>(
        build, routes::s3vectors::name, [&](const std::string& name_space) {
            return std::make_shared<services::s3vectors::VectorStore>(
                build.catalogs.account(), build.foundation->clock, name_space);
        });
}

}  // namespace quoravin
