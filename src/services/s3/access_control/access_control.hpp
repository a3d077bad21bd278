// AccessControl: the component of the S3 service that holds access control: the resource side of
// each decision (bucket policy, condition keys of the request and the stored state), the policy's
// explicit denies, the ACLs' group grants, anonymous requests and the account's public access
// flags. Its own state is the compiled policy cache, the public access provider and S3 Tables'
// account of backing buckets, under its own lock; the bucket records are the S3 object's. Safe to
// use from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/authorization.hpp"
#include "models/s3/records.hpp"
#include "services/engine/component.hpp"
#include "services/s3/access_control/cache.hpp"
#include "services/s3/bucket_changes.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/request_keys.hpp"

namespace quoravin::services::invocation {
class PublicAccessFlags;
class TableData;
}

namespace quoravin::services::s3::policy {

class AccessControl : engine::Component<S3Components> {
  public:
    // Reads the buckets through `s3` and the retention clock through `buckets`, both the
    // state's.
    AccessControl(S3Components& s3, BucketChanges& buckets) : Component(s3), buckets_(buckets) {}

    // ---- Decisions, denies and anonymous requests (authorization.cpp, policy/deny.cpp,
    // acl/anonymous.cpp).

    // The resource side of the decision on `resource` (a bucket or object ARN, or a directory
    // bucket's s3express ARN): the bucket policy and the condition keys of the request's `facts`
    // and of the stored state (the tags of the facts' version of an object). Empty for another ARN
    // or a missing bucket. Throws "InternalFailure" "Invalid stored policy", the stored tagging's
    // errors under ABAC, and the bucket lookup's other errors.
    models::authorization::ResourceAuthorization authorization(request_keys::RequestFacts facts,
                                                               std::string_view resource);
    // "AccessDenied" (403) when the bucket policy explicitly denies `action` (no "s3:") on the
    // bucket or the key for `principal` under `context`; allows and implicit denies pass, and so
    // do the bucket policy calls of the account's root (services/policy/root_exemption.hpp).
    void check_policy_deny_context(std::string_view bucket, std::string_view key,
                                   std::string_view action, std::string_view principal,
                                   models::authorization::ConditionContext context);
    // The same under the context `authorization` builds for the request's facts, with the
    // principal's ARN and account keys. `facts` is called only when the bucket has a policy, so
    // that a request on a bucket without one builds no context.
    void check_policy_deny_request(const std::function<request_keys::RequestFacts()>& facts,
                                   std::string_view bucket, std::string_view key,
                                   std::string_view action, std::string_view principal);
    // The statements the group grants of the bucket's and the object's ACLs (of the facts'
    // version) allow on `resource`, as one policy document; none when nothing is granted or ACLs
    // are ignored.
    std::vector<services::policy::PolicyDocument> acl_policies(
        const request_keys::RequestFacts& facts, std::string_view resource, bool ignore_acls);
    // An unsigned request for `action` on the bucket or the key: allowed only by the bucket
    // policy or the ACLs, refused under RestrictPublicBuckets. Throws "AccessDenied" (403).
    void authorize_anonymous_action(const request_keys::RequestFacts& facts,
                                    std::string_view bucket, std::string_view key,
                                    std::string_view action, bool ignore_acls);
    // An anonymous read of the object (its version when given), as website hosting serves it.
    void authorize_anonymous(std::string_view bucket, std::string_view key,
                             const std::optional<std::string>& version, bool ignore_acls);
    // The account-level public access flag `name`, read afresh from the installed provider;
    // false without one.
    bool account_public_flag(std::string_view name) const;
    // An upload's ACL headers replaced by its stored ACL (acl/store.hpp), and no group grant
    // while the account blocks public ACLs ("AccessDenied"). Throws the ACL's refusals.
    void normalize_acl_headers(const models::s3::Bucket& bucket,
                               models::s3::Headers& headers) const;
    void set_public_access_provider(std::shared_ptr<const invocation::PublicAccessFlags> provider);
    // S3 Tables' account of its backing buckets, by which the service-role decisions judge a
    // role's call on one as a table data call; none until S3 Tables installs it (once, at start).
    std::shared_ptr<const invocation::TableData> table_data() const;
    void set_table_data(std::shared_ptr<const invocation::TableData> tables);
    // The compiled bucket policies, one per stored text.
    const policy::Cache& policies() const { return policies_; }

  private:
    S3Components& s3() const { return state_; }

    // The bucket and the key a bucket or object ARN names; none for another ARN or a missing
    // bucket. Throws the bucket lookup's other errors.
    struct ArnTarget {
        models::s3::BucketPtr record;
        std::string key;
    };
    std::optional<ArnTarget> arn_target(std::string_view resource) const;

    BucketChanges& buckets_;
    Cache policies_;
    // The account's public access flags and S3 Tables' backing buckets; the lock is held only to
    // copy or replace a handle.
    mutable std::mutex public_access_mutex_;
    std::shared_ptr<const invocation::PublicAccessFlags> public_access_;
    std::shared_ptr<const invocation::TableData> table_data_;
};

}  // namespace quoravin::services::s3::policy
