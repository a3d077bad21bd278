/*
 * Translates ACL grants into a policy document, so that ACLs can be weighed by the same evaluator
 * as bucket policies. grant_policy takes the entries in order, gets the actions of each group
 * grant from acl_actions and writes one Allow statement for each entry that has some. The
 * functions keep no state.
 */
#include "services/s3/access_control/grants.hpp"

#include <nlohmann/json.hpp>

#include "models/aws/arn.hpp"
#include "models/iam/arns.hpp"

namespace quoravin::services::s3::acl {

namespace {

void append(std::vector<std::string>& to, std::vector<std::string> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::vector<std::string> acl_actions(std::string_view permission, bool object) {
    if (permission == "READ") {
        if (object) return {"s3:GetObject", "s3:GetObjectVersion"};
        return {"s3:ListBucket", "s3:ListBucketVersions", "s3:ListBucketMultipartUploads"};
    }
    if (permission == "WRITE") {
        if (object) return {};
        return {"s3:PutObject", "s3:DeleteObject"};
    }
    if (permission == "READ_ACP") {
        if (object) return {"s3:GetObjectAcl", "s3:GetObjectVersionAcl"};
        return {"s3:GetBucketAcl"};
    }
    if (permission == "WRITE_ACP") {
        if (object) return {"s3:PutObjectAcl", "s3:PutObjectVersionAcl"};
        return {"s3:PutBucketAcl"};
    }
    if (permission == "FULL_CONTROL") {
        std::vector<std::string> all;
        // Built from the other four permissions, so a change to one of them carries over. On a
        // bucket this gives 3 + 2 + 1 + 1 = 7 actions, on an object 2 + 0 + 2 + 2 = 6, because
        // WRITE adds nothing there.
        for (const char* each : {"READ", "WRITE", "READ_ACP", "WRITE_ACP"}) {
            append(all, acl_actions(each, object));
        }
        return all;
    }
    return {};
}

std::optional<std::string> grant_policy(const std::vector<Entry>& entries,
                                        std::string_view resource) {
    auto statements = nlohmann::json::array();
    for (const auto& entry : entries) {
        // The statement below names everyone as principal, so a grant to a single canonical user
        // has to be left out; otherwise it would open the resource to all callers.
        if (entry.grant.grantee.kind != Grantee::Kind::Group) continue;
        auto actions = acl_actions(entry.grant.permission, entry.object);
        if (actions.empty()) continue;
        nlohmann::json statement = {{"Effect", "Allow"},
                                    {"Principal", "*"},
                                    {"Action", std::move(actions)},
                                    {"Resource", std::string(resource)}};
        // The "*" principal alone would also match unsigned requests. They carry no
        // aws:PrincipalArn, so ArnLike fails for them, while an ARN matching either of the two
        // patterns satisfies it.
        if (entry.grant.grantee.value == authenticated_users) {
            statement["Condition"] = {
                {"ArnLike",
                 {{"aws:PrincipalArn",
                   {models::iam::iam_arn("*", "*"),
                    models::aws::arn_of("sts", "", "*", "assumed-role/*")}}}}};
        }
        statements.push_back(std::move(statement));
    }
    if (statements.empty()) return std::nullopt;
    return nlohmann::json{{"Statement", std::move(statements)}, {"Version", "2012-10-17"}}.dump();
}

}  // namespace quoravin::services::s3::acl
