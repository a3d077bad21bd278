// Credentials: users' long-term credentials: access keys, SSH keys, signing
// certificates, service-specific credentials, login profiles and the password policy.
// A component of the IAM directory, which owns it (one per directory, never copied); safe
// to use from any thread: its state is the catalog's, reached under the catalog's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/config/iam_enforcement.hpp"
#include "models/iam/user_records.hpp"
#include "services/engine/component.hpp"
#include "services/iam/credentials/secret_source.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

// The owner and opened secret of one long-term access key. Holds a secret: never log it.
struct AccessKeyIdentity {
    std::string user_name;
    std::string user_id;
    std::string secret;
    std::string status;
};

class Credentials : engine::Component<IamComponents> {
  public:
    using Component::Component;

    // The long-term access key stored under `access_key_id` (a credential of kind "access"),
    // with its secret opened; nothing when there is none. Throws AwsError when the secret does
    // not open ("Invalid encrypted credential" when it is not UTF-8).
    std::optional<AccessKeyIdentity> access_key_identity(std::string_view access_key_id) const;

    // Long-term user credentials (the records of `credentials`). Every operation throws
    // AwsError; a failure changes nothing. Secrets are sealed and drawn outside the lock.

    // A new credential id: `prefix` and 16 characters drawn from `source`.
    static std::string credential_id(const credentials::SecretSource& source,
                                     std::string_view prefix);
    // The members every user credential shares, for an existing user (checked and read here):
    // kind, id, user_name, user_id, status "Active" and created.
    models::iam::Credential credential_base(std::string_view user_name, std::string_view kind,
                                            std::string_view id) const;
    // Stores the complete new record when its owner still exists with the same id, it is no
    // duplicate and the owner holds fewer than `limit` records of its kind (and service);
    // returns its public view.
    nlohmann::json add_credential(const models::iam::Credential& record, std::size_t limit);
    // The public views of the user's records of `kind`, in id order.
    std::vector<nlohmann::json> credentials_for(std::string_view user_name,
                                                std::string_view kind) const;
    // Sets the status ("Active" or "Inactive") of the user's record of `kind`.
    void update_credential(std::string_view user_name, std::string_view kind, std::string_view id,
                           std::string_view status);
    void delete_credential(std::string_view user_name, std::string_view kind, std::string_view id);
    // A new access key of the user: its public view with "secret" holding the plain secret
    // access key, the only time it is shown.
    nlohmann::json create_access_key(std::string_view user_name);
    // The console modes' automatic key pair (key id, secret), made with its user "quoravin-ui"
    // on first use and reused afterwards; refused under the enforced modes and once revoked.
    std::pair<std::string, std::string> ui_credentials(models::config::IamEnforcement mode);

    // SSH public keys and signing certificates. The uploads check the body before the user and
    // return the public view of the stored record; ssh_key_body gives the user's key with its
    // "body" in the encoding asked for ("SSH" or "PEM") and changes nothing.
    nlohmann::json upload_ssh_key(std::string_view user_name, std::string_view body);
    nlohmann::json ssh_key_body(std::string_view user_name, std::string_view id,
                                std::string_view encoding) const;
    nlohmann::json upload_signing_certificate(std::string_view user_name, std::string_view body);

    // Service-specific credentials: the public view with "secret" holding the new plain
    // password, the only time it is shown. `age_days` only for the API-key services.
    nlohmann::json create_service_credential(std::string_view user_name,
                                             std::string_view service_name,
                                             std::optional<std::int64_t> age_days);
    nlohmann::json reset_service_credential(std::string_view user_name, std::string_view id);

    // The account password policy: replaced whole from the given fields, read and removed
    // (NoSuchEntity when none is stored).
    void update_password_policy(const nlohmann::json& fields);
    nlohmann::json password_policy() const;
    void delete_password_policy();
    // Login profiles, one per user under "login:" + the user's id; they keep Argon2id hashes of
    // the passwords only. The views never hold a hash. Passwords are checked and hashed outside
    // the catalog's lock.
    nlohmann::json create_login_profile(std::string_view user_name, std::string_view password,
                                        bool reset_required);
    nlohmann::json login_profile(std::string_view user_name) const;
    void update_login_profile(std::string_view user_name,
                              const std::optional<std::string>& password,
                              std::optional<bool> reset_required);
    void delete_login_profile(std::string_view user_name);
    // The user's own change, proving the current password ("AccessDenied" when it is wrong).
    void change_password(std::string_view user_name, std::string_view old_password,
                         std::string_view new_password);
    // Puts `new_password` on `profile` under `policy` and its reuse limit, keeping the old hash
    // in the history (at most 24). Throws PasswordPolicyViolation or the hashing's error.
    void replace_password(const nlohmann::json& policy, models::iam::Credential& profile,
                          std::string_view new_password) const;

    // {"user_name", "last_used"} of the access key stored under `id` ("last_used" null before
    // its first use), as last flushed; NoSuchEntity "access key" when there is none.
    nlohmann::json access_key_use(std::string_view id) const;

  private:
    // "login:" + the id of the user of that (checked) name.
    std::string profile_id(std::string_view user_name) const;
};

}  // namespace quoravin::services::iam::directory
