// Access keys: creation, with the secret drawn, encoded and sealed before the adding
// transaction takes the catalog's lock.
#include "clients/catalog/protection.hpp"
#include "models/base64.hpp"
#include "services/iam/credentials/credentials.hpp"
#include "services/iam/directory.hpp"

namespace quoravin::services::iam::directory {

namespace {
constexpr std::size_t secret_bytes = 30;  // 40 characters of base64, never padded
}

nlohmann::json Iam::create_access_key(std::string_view user_name) {
    const auto secrets = secrets_;
    const auto id = credential_id(*secrets, "AKIA");
    const auto secret = models::base64::encode(secrets->bytes(secret_bytes));
    auto record = credential_base(user_name, "access", id);
    record.secret = protector_->protect(secret, credentials::credential_label + id);
    record.last_used = models::iam::LastUsed{"N/A", "N/A", std::nullopt};
    auto created = add_credential(record, credentials::access_key_limit);
    created["secret"] = secret;
    return created;
}

}  // namespace quoravin::services::iam::directory
