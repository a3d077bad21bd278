#include "services/s3/access_control/public_access.hpp"

#include "services/s3/access_control/headers.hpp"
#include "services/s3/components.hpp"
#include "services/s3/access_control/access_control.hpp"

namespace quoravin::services::s3::acl {

void account_precheck(const S3Components& s3, const models::request::AwsRequest& request,
                      bool block) {
    if (!block && !s3.access_control().account_public_flag("BlockPublicAcls")) return;
    const auto owner = canonical_id(s3.account());
    std::string_view path = request.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    const bool object = path.find('/') != std::string_view::npos;
    const bool acl_put = request.method == "PUT" && request.query_value("acl").has_value();
    std::optional<Acl> acl;
    if (acl_put) {
        acl = parse_request(request, owner, object);
    } else {
        acl = parse_headers(request.headers, owner, object);
    }
    if (acl && has_group_grant(*acl)) throw denied();
}

}  // namespace quoravin::services::s3::acl
