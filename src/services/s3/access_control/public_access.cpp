#include "services/s3/access_control/public_access.hpp"

#include "services/s3/access_control/headers.hpp"
#include "services/s3/components.hpp"
#include "services/s3/access_control/access_control.hpp"

namespace quoravin::services::s3::acl {

void account_precheck(const S3Components& s3, const RequestedAcl& requested, bool block) {
    if (!block && !s3.access_control().account_public_flag("BlockPublicAcls")) return;
    const auto owner = canonical_id(s3.account());
    std::optional<Acl> acl;
    if (requested.document) {
        acl = parse_request(requested.headers, *requested.document, owner, requested.object);
    } else {
        acl = parse_headers(requested.headers, owner, requested.object);
    }
    if (acl && has_group_grant(*acl)) throw denied();
}

}  // namespace quoravin::services::s3::acl
