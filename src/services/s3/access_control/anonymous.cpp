// ACL grants and the bucket policy in the decisions on unsigned requests, and the account-level
// public access flags. No lock is held across the steps of a decision.
#include "models/s3/arns.hpp"
#include "services/invocation/public_access_flags.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/grants.hpp"
#include "services/s3/components.hpp"
#include "services/s3/settings.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

// These codes mean the addressed object or version has no ACL to read. acl_policies carries on
// without object grants for them, while an error with another code still reaches the caller.
bool absent_object(const AwsError& error) {
    return error.code == "NoSuchKey" || error.code == "NoSuchVersion" ||
           error.code == "MethodNotAllowed";
}

}  // namespace

// Gives at most one policy document, built from the ACLs that bear on the resource. The result is
// empty when the ARN leads to no target, when ACLs are switched off by the argument, by
// acl::enforced or by either IgnorePublicAcls flag, and when no grant yields a statement.
std::vector<services::policy::PolicyDocument> policy::AccessControl::acl_policies(
    const request_keys::RequestFacts& facts, std::string_view resource, bool ignore_acls) {
    auto target = arn_target(resource);
    if (!target) return {};
    const auto& record = target->record;
    const auto& key = target->key;
    if (ignore_acls || acl::enforced(*record) || account_public_flag("IgnorePublicAcls") ||
        settings::flag(*record, "IgnorePublicAcls")) {
        return {};
    }
    const auto bucket_grants = acl::bucket_acl(*record, s3().account()).grants;
    std::vector<acl::Entry> entries;
    if (key.empty()) {
        for (const auto& grant : bucket_grants) entries.push_back({grant, false});
    } else {
        // For an object, a bucket grant counts only for its write part. A group holding
        // FULL_CONTROL on the bucket becomes a WRITE entry here, which allows s3:PutObject and
        // s3:DeleteObject on the key but not s3:GetObject; reading needs a grant in the object's
        // own ACL.
        for (const auto& grant : bucket_grants) {
            if (grant.permission == "FULL_CONTROL" || grant.permission == "WRITE") {
                entries.push_back({acl::Grant{grant.grantee, "WRITE"}, false});
            }
        }
        // A key that does not exist yet must not end the decision: the bucket-level WRITE entries
        // gathered above stay in place, so an upload to a new key can still be allowed.
        try {
            for (const auto& grant :
                 acl::object_acl(s3(), record->name, key, facts.version_id).grants) {
                entries.push_back({grant, true});
            }
        } catch (const AwsError& error) {
            if (!absent_object(error)) throw;
        }
    }
    auto document = acl::grant_policy(entries, resource);
    if (!document) return {};
    std::vector<services::policy::PolicyDocument> found;
    found.emplace_back("local-s3-acl:" + record->name + "/" + key, std::move(*document));
    return found;
}

// Returns normally only when the evaluation comes out as Allowed. A request that no statement
// matches is refused just like one that is explicitly denied.
void policy::AccessControl::authorize_anonymous_action(const request_keys::RequestFacts& facts,
                                                       std::string_view bucket_name,
                                                       std::string_view key,
                                                       std::string_view action, bool ignore_acls) {
    const auto record = s3().bucket(bucket_name);
    if (account_public_flag("RestrictPublicBuckets") ||
        settings::flag(*record, "RestrictPublicBuckets")) {
        throw acl::denied();
    }
    const std::string resource = key.empty() ? models::s3::bucket_arn(bucket_name)
                                             : models::s3::object_arn(bucket_name, key);
    auto target = authorization(facts, resource);
    services::policy::EvaluationRequest evaluation;
    // The action may come with or without its service prefix: "GetObject" and "s3:GetObject" both
    // end as "s3:GetObject".
    if (action.starts_with("s3:")) action.remove_prefix(3);
    evaluation.action = "s3:" + std::string(action);
    evaluation.resource = resource;
    evaluation.context = std::move(target.context);
    evaluation.resource_policies = services::policy::resource_policies(target);
    // The ACL document joins the resource policies in a single evaluation, so an explicit Deny in
    // the bucket policy still overrides what an ACL grants.
    for (auto& document : acl_policies(facts, resource, ignore_acls)) {
        evaluation.resource_policies.push_back(std::move(document));
    }
    if (services::policy::PolicyEvaluator().evaluate(evaluation).decision !=
        services::policy::Decision::Allowed) {
        throw acl::denied();
    }
}

void policy::AccessControl::authorize_anonymous(std::string_view bucket_name, std::string_view key,
                                                const std::optional<std::string>& version,
                                                bool ignore_acls) {
    const auto record = s3().bucket(bucket_name);
    if (settings::flag(*record, "RestrictPublicBuckets")) throw acl::denied();
    // Naming a version changes the action that has to be granted: a policy that allows only
    // s3:GetObject does not open a read by version id.
    authorize_anonymous_action(request_keys::object_read(version), bucket_name, key,
                               version ? "GetObjectVersion" : "GetObject", ignore_acls);
}

bool policy::AccessControl::account_public_flag(std::string_view name) const {
    // The pointer is copied under the lock and used after its release. The copy keeps the provider
    // alive if another thread replaces it, and flag() never runs with the mutex held. With no
    // provider set, each account flag reads as off.
    std::shared_ptr<const invocation::PublicAccessFlags> provider;
    {
        std::lock_guard lock(public_access_mutex_);
        provider = public_access_;
    }
    return provider && provider->flag(name);
}

void policy::AccessControl::set_public_access_provider(
    std::shared_ptr<const invocation::PublicAccessFlags> provider) {
    std::lock_guard lock(public_access_mutex_);
    public_access_ = std::move(provider);
}

// Shares the mutex with the public access provider. The returned pointer keeps its table data
// alive even if set_table_data replaces it meanwhile.
std::shared_ptr<const invocation::TableData> policy::AccessControl::table_data() const {
    std::lock_guard lock(public_access_mutex_);
    return table_data_;
}

void policy::AccessControl::set_table_data(std::shared_ptr<const invocation::TableData> tables) {
    std::lock_guard lock(public_access_mutex_);
    table_data_ = std::move(tables);
}

}  // namespace quoravin::services::s3
