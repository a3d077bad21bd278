// Placeholder until the resource side of authorization lands: every request on "*".
#include "services/s3files/file_store.hpp"

namespace quoravin::services::s3files {

std::string FileStore::resource(const AwsRequest&, const nlohmann::json&) { return "*"; }

models::authorization::ResourceAuthorization FileStore::authorization(const AwsRequest&,
                                                                      const std::string&) {
    return {};
}

}  // namespace quoravin::services::s3files
