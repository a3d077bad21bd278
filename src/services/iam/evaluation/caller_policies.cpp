#include "services/iam/evaluation/caller_policies.hpp"

#include <string_view>

#include "models/iam/arns.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::iam::evaluation::principal {

namespace {

using services::policy::PolicyDocument;

constexpr const char* local_root_policy =
    R"({"Statement":{"Effect":"Allow","Action":"*","Resource":"*"}})";

// The IAM ARN of `account` whose resource is "root", compared without building it.
bool is_root_arn(std::string_view arn, std::string_view account) {
    return models::iam::iam_resource(arn, account) == "root";
}

}  // namespace

PrincipalPolicies principal_policies(const directory::IamComponents& iam,
                                     const VerifiedIdentity& identity,
                                     const std::string& policy_arn) {
    if (is_root_arn(identity.arn, iam.account())) {
        // Read once: every call of the root user is evaluated against it.
        static const auto document = PolicyDocument::compiled("local-root", local_root_policy);
        PrincipalPolicies root;
        root.identity.push_back(document);
        return root;
    }
    return iam.catalog().read(
        [&](const catalog::IamState& state) { return collect(state, policy_arn); });
}

}  // namespace quoravin::services::iam::evaluation::principal
