#include "services/s3control/regional/outposts_storage.hpp"

#include "models/digest.hpp"
#include "models/s3control/arns.hpp"

namespace quoravin::services::s3control::regional {

std::string outpost_arn(std::string_view region, std::string_view account, std::string_view outpost,
                        std::string_view name) {
    std::string resource = "outpost/";
    resource.append(outpost).append("/bucket/").append(name);
    return models::s3control::outposts_arn(region, account, resource);
}

std::string backing_bucket_name(std::string_view bucket_arn) {
    return "outposts-" + models::digest::sha256_hex(bucket_arn).substr(0, 40);
}

}  // namespace quoravin::services::s3control::regional
