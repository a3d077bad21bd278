// Login profiles and the account password policy. Argon2 runs take about 40 ms each and a
// change under the longest reuse limit runs 26 of them, so a password is checked and hashed on a
// snapshot, outside the catalog's lock; the transaction then commits the planned profile only
// when the user, the profile and the policy it was planned from are still the stored ones, and
// otherwise plans again. After three such misses the plan runs inside the transaction.
#include <optional>

#include "models/date_time.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/credentials/credentials.hpp"
#include "services/iam/credentials/passwords.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/principals/principals.hpp"

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;
using models::iam::Credential;
using nlohmann::json;

constexpr std::size_t history_limit = 24;
constexpr int optimistic_tries = 3;

// What a planned profile rests on: the user under the name, its profile and the policy.
struct Basis {
    std::optional<std::string> user_id;
    std::optional<Credential> profile;
    json policy;

    bool operator==(const Basis&) const = default;
};

Basis basis_of(const IamState& state, std::string_view user_name, const std::string& profile_id) {
    Basis basis;
    if (const auto* user = state.users.find(user_name)) basis.user_id = user->id;
    if (const auto* profile = state.credentials.find(profile_id)) basis.profile = *profile;
    basis.policy = credentials::effective_policy(state);
    return basis;
}

// Commits the profile that `plan(state)` makes (it throws the operation's refusals in their
// order), planned on a snapshot while the basis holds still.
template <class Plan>
Credential settle(catalog::IamCatalog& catalog, std::string_view user_name,
                  const std::string& profile_id, Plan&& plan) {
    for (int attempt = 0; attempt < optimistic_tries; ++attempt) {
        const auto snapshot = catalog.snapshot();
        const auto basis = basis_of(*snapshot, user_name, profile_id);
        auto planned = plan(*snapshot);
        const bool committed = catalog.transact([&](IamState& state) {
            if (basis_of(state, user_name, profile_id) != basis) return false;
            state.credentials.put(profile_id, planned);
            return true;
        });
        if (committed) return planned;
    }
    return catalog.transact([&](IamState& state) {
        auto planned = plan(state);
        state.credentials.put(profile_id, planned);
        return planned;
    });
}

}  // namespace

std::string Credentials::profile_id(std::string_view user_name) const {
    principals::validate("user", user_name);
    return "login:" + state_.catalog().read([&](const IamState& state) {
        return catalog::user(state, user_name).id;
    });
}

void Credentials::replace_password(const json& policy, Credential& profile,
                                   std::string_view new_password) const {
    credentials::enforce_password(policy, new_password);
    std::int64_t limit = 0;
    if (const auto found = policy.find("PasswordReusePrevention");
        found != policy.end() && found->is_number_integer() && found->get<std::int64_t>() > 0) {
        limit = found->get<std::int64_t>();
    }
    auto history = profile.history.value_or(std::vector<std::string>{});
    std::vector<const std::string*> candidates;
    if (profile.password_hash) candidates.push_back(&*profile.password_hash);
    for (const auto& earlier : history) candidates.push_back(&earlier);
    for (std::size_t k = 0; k < candidates.size() && static_cast<std::int64_t>(k) < limit; ++k) {
        if (credentials::verify_hash(*candidates[k], new_password)) {
            throw AwsError("PasswordPolicyViolation",
                           "Password does not satisfy the account password policy", 400);
        }
    }
    history.insert(history.begin(), profile.password_hash.value_or(std::string()));
    if (history.size() > history_limit) history.resize(history_limit);
    auto hash = credentials::hash_password(*state_.secrets(), new_password);
    profile.history = std::move(history);
    profile.password_hash = std::move(hash);
    profile.password_changed =
        models::date_time::rfc3339(state_.clock()->now(), models::date_time::Zone::Numeric);
}

void Credentials::update_password_policy(const json& fields) {
    auto policy = credentials::checked_policy(fields);
    state_.catalog().transact([&](IamState& state) {
        state.account_settings.put(credentials::password_policy_key, policy);
    });
}

void Credentials::delete_password_policy() {
    state_.catalog().transact([&](IamState& state) {
        if (!state.account_settings.contains(credentials::password_policy_key)) {
            throw no_such("password policy", "account");
        }
        state.account_settings.erase(credentials::password_policy_key);
    });
}

json Credentials::password_policy() const {
    return state_.catalog().read([&](const IamState& state) {
        const auto* stored = state.account_settings.find(credentials::password_policy_key);
        if (stored == nullptr) throw no_such("password policy", "account");
        return *stored;
    });
}

json Credentials::create_login_profile(std::string_view user_name, std::string_view password,
                                       bool reset_required) {
    const auto id = profile_id(user_name);
    auto base = credential_base(user_name, "login", id);
    base.password_reset_required = reset_required;
    const auto created = settle(state_.catalog(), user_name, id, [&](const IamState& state) {
        const auto* user = state.users.find(user_name);
        if (user == nullptr || user->id != base.user_id) throw no_such("user", user_name);
        if (state.credentials.contains(id)) {
            throw AwsError("EntityAlreadyExists", "Login profile already exists", 409);
        }
        credentials::enforce_password(credentials::effective_policy(state), password);
        auto profile = base;
        profile.password_hash = credentials::hash_password(*state_.secrets(), password);
        profile.password_changed =
            models::date_time::rfc3339(state_.clock()->now(), models::date_time::Zone::Numeric);
        return profile;
    });
    return credentials::public_view(created);
}

json Credentials::login_profile(std::string_view user_name) const {
    const auto id = profile_id(user_name);
    return state_.catalog().read([&](const IamState& state) {
        return credentials::public_view(
            credentials::credential(state.credentials, user_name, "login", id));
    });
}

void Credentials::update_login_profile(std::string_view user_name,
                                       const std::optional<std::string>& password,
                                       std::optional<bool> reset_required) {
    const auto id = profile_id(user_name);
    if (!password) {
        state_.catalog().transact([&](IamState& state) {
            auto profile = credentials::credential(state.credentials, user_name, "login", id);
            if (reset_required) profile.password_reset_required = *reset_required;
            state.credentials.put(id, std::move(profile));
        });
        return;
    }
    settle(state_.catalog(), user_name, id, [&](const IamState& state) {
        auto profile = credentials::credential(state.credentials, user_name, "login", id);
        replace_password(credentials::effective_policy(state), profile, *password);
        if (reset_required) profile.password_reset_required = *reset_required;
        return profile;
    });
}

void Credentials::delete_login_profile(std::string_view user_name) {
    const auto view = login_profile(user_name);
    delete_credential(user_name, "login", view.at("id").get<std::string>());
}

void Credentials::change_password(std::string_view user_name, std::string_view old_password,
                                  std::string_view new_password) {
    const auto id = profile_id(user_name);
    settle(state_.catalog(), user_name, id, [&](const IamState& state) {
        auto profile = credentials::credential(state.credentials, user_name, "login", id);
        if (!credentials::verify_hash(profile.password_hash.value_or(""), old_password)) {
            throw AwsError("AccessDenied", "The current password is incorrect", 403);
        }
        replace_password(credentials::effective_policy(state), profile, new_password);
        profile.password_reset_required = false;
        return profile;
    });
}

}  // namespace quoravin::services::iam::directory
