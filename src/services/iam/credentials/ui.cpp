// The automatic access key of the console modes: a dedicated user "quoravin-ui" with
// AdministratorAccess and one ordinary access key, made on first use and referenced from the
// account settings so that every later start reuses it. Never made or used under enforced IAM.
#include "clients/catalog/protection.hpp"
#include "models/base64.hpp"
#include "models/date_time.hpp"
#include "models/iam/arns.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/credentials/credentials.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;
using models::config::IamEnforcement;
using nlohmann::json;

constexpr std::string_view ui_user = "quoravin-ui";
// The account setting that holds the key id. It is the only link from a later start to the key
// made earlier.
constexpr std::string_view reference_setting = "quoravin-ui-access-key";
// Compared with >=, so the user is still added when 4999 exist and refused at 5000.
constexpr std::size_t max_users = 5000;

// Shared by every case where a reference exists but its key can no longer be used: the key is
// gone, it is not active, or its owner is not the same user.
AwsError revoked() {
    return AwsError("InvalidInput",
                    "The automatic UI access key was revoked; supply explicit AWS credentials for "
                    "console mode",
                    400);
}

// The key id the reference names; nothing when there is no reference.
std::optional<std::string> reference(const IamState& state) {
    const json* value = state.account_settings.find(reference_setting);
    if (value == nullptr) return std::nullopt;
    // A value of another type is an error and not "no reference", which would lead to a second
    // attempt at provisioning.
    if (!value->is_string()) {
        throw AwsError("InternalFailure", "Invalid UI credential reference", 500);
    }
    return value->get<std::string>();
}

}  // namespace

// Returns the key id and secret, making user, key and reference when no reference exists. Both
// paths end in the same checks, so a key made just now is looked up like an old one. Nothing here
// clears the reference, so a revoked key keeps failing and is not quietly replaced.
std::pair<std::string, std::string> Credentials::ui_credentials(IamEnforcement mode) {
    if (mode == IamEnforcement::IamOnly || mode == IamEnforcement::All) {
        throw AwsError("InvalidInput",
                       "Console mode with enforced IAM requires AWS_ACCESS_KEY_ID and "
                       "AWS_SECRET_ACCESS_KEY for an authorized local identity",
                       400);
    }
    auto key_id = state_.catalog().read([](const IamState& state) { return reference(state); });
    if (!key_id) {
        // Ids, secret, sealed form and time are prepared before the transaction, which then only
        // checks and stores. They are thrown away if the transaction finds a reference or refuses.
        const auto secrets = state_.secrets();
        const auto id = credential_id(*secrets, "AKIA");
        const auto secret = models::base64::encode(secrets->bytes(30));
        const auto sealed = state_.protector()->protect(secret, credentials::credential_label + id);
        const auto user_id = validation::entity_id(*state_.ids(), "AIDA");
        const auto created =
            models::date_time::rfc3339(state_.clock()->now(), models::date_time::Zone::Numeric);
        const auto administrator = models::iam::aws_policy_arn("/", "AdministratorAccess");
        key_id = state_.catalog().transact([&](IamState& state) {
            // Looked up again because another caller may have stored a reference since the read
            // above; its key then wins and no second user is made.
            if (auto stored = reference(state)) return *stored;
            if (principals::name_taken(state.users, ui_user, {})) {
                throw AwsError("EntityAlreadyExists",
                               "quoravin-ui already exists; supply explicit AWS credentials "
                               "for console mode",
                               409);
            }
            if (state.users.size() >= max_users) {
                throw AwsError("LimitExceeded", "IAM principal account limit exceeded", 409);
            }
            // The user is attached to the policy by ARN, so the policy must already be present. An
            // id already in use is refused, since the put below would otherwise go to an existing
            // credential's key.
            if (!state.policies.contains(administrator) || state.credentials.contains(id)) {
                throw AwsError("InternalFailure", "Cannot provision UI credentials", 500);
            }
            models::iam::User user;
            user.name = ui_user;
            user.path = "/quoravin/";
            user.id = user_id;
            user.arn = models::iam::user_arn(state_.account(), "/quoravin/", ui_user);
            user.created = created;
            user.attached = {administrator};
            // All checks come before this first put, so a refusal throws with neither user, key
            // nor reference stored.
            state.users.put(std::string(ui_user), std::move(user));
            models::iam::Credential key;
            key.kind = "access";
            key.id = id;
            key.user_name = ui_user;
            // Ties the key to this very user and not just to the name; the check after the
            // transaction relies on it.
            key.user_id = user_id;
            key.status = "Active";
            key.created = created;
            key.secret = sealed;
            key.last_used = models::iam::LastUsed{"N/A", "N/A", std::nullopt};
            state.credentials.put(id, std::move(key));
            state.account_settings.put(std::string(reference_setting), id);
            return id;
        });
    }
    // The secret returned comes from this lookup even on first use, not from the local `secret`,
    // which was needed only for sealing.
    auto key = access_key_identity(*key_id);
    if (!key || key->status != "Active") throw revoked();
    const bool same_user = state_.catalog().read([&](const IamState& state) {
        const auto* user = state.users.find(key->user_name);
        // Names can be reused but ids tell users apart: if "quoravin-ui" was deleted and made
        // again, the name matches, the id does not, and the key counts as revoked.
        return user != nullptr && user->id == key->user_id;
    });
    if (!same_user) throw revoked();
    return {std::move(*key_id), std::move(key->secret)};
}

}  // namespace quoravin::services::iam::directory
