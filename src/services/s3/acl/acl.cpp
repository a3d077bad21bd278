#include "services/s3/acl/acl.hpp"

#include "services/iam/authentication/signature/primitives.hpp"

namespace quoravin::services::s3::acl {

std::string canonical_id(std::string_view account) {
    return iam::authentication::signature::hash("oak-lane:s3:canonical:" + std::string(account));
}

}  // namespace quoravin::services::s3::acl
