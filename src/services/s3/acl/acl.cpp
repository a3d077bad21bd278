#include "services/s3/acl/acl.hpp"

#include "models/digest.hpp"

namespace quoravin::services::s3::acl {

std::string canonical_id(std::string_view account) {
    return models::digest::sha256_hex("oak-lane:s3:canonical:" + std::string(account));
}

}  // namespace quoravin::services::s3::acl
