// Access keys: creation, with the secret drawn, encoded and sealed before the adding
// transaction takes the catalog's lock.
#include "clients/catalog/protection.hpp"
#include "models/base64.hpp"
#include "models/utf8.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/credentials/credentials.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"

namespace quoravin::services::iam::directory {

namespace {
constexpr std::size_t secret_bytes = 30;  // 40 characters of base64, never padded
}

nlohmann::json Credentials::create_access_key(std::string_view user_name) {
    const auto secrets = state_.secrets();
    const auto id = credential_id(*secrets, "AKIA");
    const auto secret = models::base64::encode(secrets->bytes(secret_bytes));
    auto record = credential_base(user_name, "access", id);
    record.secret = state_.protector()->protect(secret, credentials::credential_label + id);
    record.last_used = models::iam::LastUsed{"N/A", "N/A", std::nullopt};
    auto created = add_credential(record, credentials::access_key_limit);
    created["secret"] = secret;
    return created;
}

std::optional<AccessKeyIdentity> Credentials::access_key_identity(
    std::string_view access_key_id) const {
    // Copy the record out of the state; open the secret afterwards.
    const auto record = state_.catalog().read(
        [&](const catalog::IamState& state) -> std::optional<models::iam::Credential> {
            const auto* found = state.credentials.find(access_key_id);
            if (found == nullptr || found->kind != "access") return std::nullopt;
            return *found;
        });
    if (!record) return std::nullopt;
    std::string secret = state_.protector()->unprotect(
        record->secret.value_or(""), credentials::credential_label + std::string(access_key_id));
    if (!models::utf8::valid(secret)) {
        throw AwsError("InternalFailure", "Invalid encrypted credential", 500);
    }
    return AccessKeyIdentity{record->user_name, record->user_id, std::move(secret), record->status};
}

nlohmann::json Credentials::access_key_use(std::string_view id) const {
    return state_.catalog().read([&](const catalog::IamState& state) {
        const auto* record = state.credentials.find(id);
        if (record == nullptr || record->kind != "access") throw no_such("access key", id);
        return nlohmann::json{{"user_name", record->user_name},
                              {"last_used", record->last_used ? nlohmann::json(*record->last_used)
                                                              : nlohmann::json(nullptr)}};
    });
}

}  // namespace quoravin::services::iam::directory
