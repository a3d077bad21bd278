#include "services/iam/credentials/credentials.hpp"

#include "models/date_time.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/principals/principals.hpp"

namespace quoravin::services::iam {

namespace {

using catalog::IamState;
using nlohmann::json;

constexpr std::string_view id_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

}  // namespace

namespace credentials {

std::string credential_id(const SecretSource& source, std::string_view prefix) {
    const auto bytes = source.bytes(16);
    std::string id(prefix);
    for (const char byte : bytes) id.push_back(id_alphabet[static_cast<unsigned char>(byte) & 31]);
    return id;
}

void check_duplicate(const IamState& state, const models::iam::Credential& record) {
    const auto& kind = record.kind;
    if (kind != "certificate" && kind != "ssh") return;
    for (const auto& [id, stored] : state.credentials) {
        if (stored->kind != kind || stored->fingerprint != record.fingerprint) continue;
        if (kind == "certificate") {
            throw AwsError("DuplicateCertificate", "Certificate is already uploaded", 409);
        }
        if (stored->user_id == record.user_id) {
            throw AwsError("DuplicateSSHPublicKey", "SSH public key is already uploaded", 400);
        }
    }
}

const models::iam::Credential& credential(const catalog::CredentialSection& credentials,
                                          std::string_view user_name, std::string_view kind,
                                          std::string_view id) {
    const auto* record = credentials.find(id);
    if (record == nullptr || record->user_name != user_name || record->kind != kind) {
        throw directory::no_such("credential", id);
    }
    return *record;
}

json public_view(const models::iam::Credential& record) {
    json out = record;
    out.erase("secret");
    out.erase("password_hash");
    out.erase("history");
    return out;
}

void check_status(std::string_view status) {
    if (status != "Active" && status != "Inactive") {
        throw AwsError("ValidationError", "Credential status must be Active or Inactive", 400);
    }
}

}  // namespace credentials

namespace directory {

std::string Credentials::credential_id(const credentials::SecretSource& source, std::string_view prefix) {
    return credentials::credential_id(source, prefix);
}

models::iam::Credential Credentials::credential_base(std::string_view user_name, std::string_view kind,
                                             std::string_view id) const {
    principals::validate("user", user_name);
    models::iam::Credential record;
    record.kind = kind;
    record.id = id;
    record.user_name = user_name;
    record.user_id = state_.catalog().read(
        [&](const IamState& state) { return catalog::user(state, user_name).id; });
    record.status = "Active";
    record.created =
        models::date_time::rfc3339(state_.clock()->now(), models::date_time::Zone::Numeric);
    return record;
}

json Credentials::add_credential(const models::iam::Credential& record, std::size_t limit) {
    return state_.catalog().transact([&](IamState& state) {
        const auto* user = state.users.find(record.user_name);
        if (user == nullptr || user->id != record.user_id) throw no_such("user", record.user_name);
        credentials::check_duplicate(state, record);
        std::size_t count = 0;
        for (const auto& id : state.credentials.of_user_id(record.user_id)) {
            const auto* stored = state.credentials.find(id);
            if (stored->kind == record.kind && stored->service == record.service) ++count;
        }
        if (count >= limit) {
            throw AwsError("LimitExceeded", "User credential limit exceeded", 409);
        }
        if (state.credentials.contains(record.id)) {
            throw AwsError("InternalFailure", "Credential identity collision", 500);
        }
        state.credentials.put(record.id, record);
        return credentials::public_view(record);
    });
}

std::vector<json> Credentials::credentials_for(std::string_view user_name, std::string_view kind) const {
    principals::validate("user", user_name);
    return state_.catalog().read([&](const IamState& state) {
        catalog::user(state, user_name);
        std::vector<json> out;
        for (const auto& id : state.credentials.of_user_name(user_name)) {
            const auto* stored = state.credentials.find(id);
            if (stored->kind == kind) out.push_back(credentials::public_view(*stored));
        }
        return out;
    });
}

void Credentials::update_credential(std::string_view user_name, std::string_view kind, std::string_view id,
                            std::string_view status) {
    credentials::check_status(status);
    state_.catalog().transact([&](IamState& state) {
        auto changed = credentials::credential(state.credentials, user_name, kind, id);
        changed.status = status;
        state.credentials.put(std::string(id), std::move(changed));
    });
}

void Credentials::delete_credential(std::string_view user_name, std::string_view kind,
                            std::string_view id) {
    state_.catalog().transact([&](IamState& state) {
        credentials::credential(state.credentials, user_name, kind, id);
        state.credentials.erase(id);
    });
}

}  // namespace directory

}  // namespace quoravin::services::iam
