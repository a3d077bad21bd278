// AccessGrantsFace: users and roles read by name under IAM's name checks, the location role check
// and the session GetDataAccess issues (Sessions), and the catalog's snapshot as the revision S3
// Control keeps its answers on.
#include "services/iam/access_grants.hpp"

#include <algorithm>
#include <cctype>

#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/sessions/store.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

namespace {

// Limit for the role names stored_role looks up; user names go through principals::validate
// instead.
constexpr std::size_t max_grantee_role_name = 64;

}  // namespace

const std::string& AccessGrantsFace::principal_account() const { return iam_->account(); }

// The name is checked before the catalog is read, so a malformed name is reported as such and not
// as a missing user.
models::iam::User AccessGrantsFace::stored_user(std::string_view name) const {
    principals::validate("user", name);
    return iam_->catalog().read(
        [&](const catalog::IamState& state) { return catalog::user(state, name); });
}

models::iam::Role AccessGrantsFace::stored_role(std::string_view name) const {
    validation::validate_name(name, max_grantee_role_name);
    return iam_->catalog().read(
        [&](const catalog::IamState& state) { return catalog::role(state, name); });
}

std::string AccessGrantsFace::identity_policy_arn(
    const models::caller_authority::VerifiedIdentity& caller) const {
    return iam_->sessions().identity_policy_arn(caller);
}

void AccessGrantsFace::validate_access_grants_role(std::string_view role_arn,
                                                   std::string_view instance_arn) const {
    iam_->sessions().validate_access_grants_role(role_arn, instance_arn);
}

invocation::GrantSession AccessGrantsFace::issue_access_grant_session(
    std::string_view role_arn, std::string_view instance_arn, std::int64_t duration,
    std::string policy, nlohmann::json binding) const {
    auto session = iam_->sessions().issue_access_grant_session(
        role_arn, instance_arn, duration, std::move(policy), std::move(binding));
    return {std::move(session.key), std::move(session.secret), std::move(session.token),
            session.expires};
}

// The state's type is erased here, and trust_uses_time casts it back, so the two must agree on
// catalog::IamState. Holding the pointer keeps that state alive.
std::shared_ptr<const void> AccessGrantsFace::catalog_revision() const {
    return iam_->catalog().snapshot();
}

// Answers from the revision passed in, not from the current catalog, so the result belongs to the
// same state as the caller's other answers. A null revision or a role absent from it gives false.
bool AccessGrantsFace::trust_uses_time(const std::shared_ptr<const void>& revision,
                                       std::string_view role_arn) const {
    if (!revision) return false;
    // Valid only for a pointer that came from catalog_revision; nothing checks the type at run
    // time.
    const auto& state = *static_cast<const catalog::IamState*>(revision.get());
    const auto* role = state.roles.find(sessions::role_name(role_arn));
    if (role == nullptr) return false;
    // A copy, because the text is lowercased in place and the snapshot is const. The search is
    // plain text over the whole document: "aws:CurrentTime" becomes "aws:currenttime" and matches
    // wherever it stands.
    std::string policy = role->assume_role_policy;
    std::transform(policy.begin(), policy.end(), policy.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return policy.find("aws:currenttime") != std::string::npos ||
           policy.find("aws:epochtime") != std::string::npos;
}

}  // namespace quoravin::services::iam::directory
