#include "services/s3/access_control/store.hpp"

#include <algorithm>

#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/headers.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/settings.hpp"

namespace quoravin::services::s3::acl {

namespace {

using models::error::AwsError;

bool acl_header(const std::string& name) {
    return name == "x-amz-acl" || name.starts_with("x-amz-grant-");
}

}  // namespace

void normalize_headers(const models::s3::Bucket& bucket, std::string_view account,
                       models::s3::Headers& headers) {
    const auto id = owner(bucket, account);
    const bool carries = std::any_of(headers.begin(), headers.end(),
                                     [](const auto& header) { return acl_header(header.first); });
    if (enforced(bucket) && carries) {
        const auto canned = headers.find("x-amz-acl");
        const bool grants = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
            return header.first.starts_with("x-amz-grant-");
        });
        if (canned == headers.end() || canned->second != "bucket-owner-full-control" || grants) {
            throw AwsError("AccessControlListNotSupported",
                           "Enforced ownership accepts only uploads without ACLs or "
                           "bucket-owner-full-control",
                           400);
        }
    }
    Acl acl;
    if (carries) {
        acl = *parse_headers(headers, id, true);
    } else if (const auto stored = headers.find(std::string(object_acl_header));
               stored != headers.end()) {
        acl = Acl::decode(stored->second, id);
    } else {
        acl = private_acl(id);
    }
    check_upload(bucket, acl);
    std::erase_if(headers, [](const auto& header) { return acl_header(header.first); });
    headers.insert_or_assign(std::string(object_acl_header), acl.bytes());
}

void validate_object(const models::s3::Bucket& bucket, std::string_view account,
                     const models::s3::Object& object, bool account_blocks) {
    if (object.delete_marker) return;
    const auto stored = object.headers.find(std::string(object_acl_header));
    if (stored == object.headers.end()) return;
    const auto acl = Acl::decode(stored->second, owner(bucket, account));
    check_upload(bucket, acl);
    if (account_blocks && has_group_grant(acl)) throw denied();
}

void validate_bucket_creation(const Acl& acl, std::string_view account, bool account_blocks) {
    validate(acl, canonical_id(account), false);
    if (account_blocks && has_group_grant(acl)) throw denied();
}

}  // namespace quoravin::services::s3::acl

namespace quoravin::services::s3::policy {

void AccessControl::normalize_acl_headers(const models::s3::Bucket& bucket,
                                          models::s3::Headers& headers) const {
    acl::normalize_headers(bucket, s3().account(), headers);
    if (!account_public_flag("BlockPublicAcls")) return;
    try {
        const auto stored = acl::Acl::decode(headers.at(std::string(acl::object_acl_header)),
                                             acl::owner(bucket, s3().account()));
        if (acl::has_group_grant(stored)) throw acl::denied();
    } catch (const std::out_of_range&) {
    }
}

}  // namespace quoravin::services::s3::policy
