#include "services/iam/credentials/credentials.hpp"

#include "models/date_time.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/principals/principals.hpp"

namespace quoravin::services::iam {

namespace {

using catalog::IamState;
using nlohmann::json;

constexpr std::string_view id_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The member as a JSON value; null when the record lacks it, so absent members compare equal.
json member(const json& record, const char* name) {
    const auto found = record.find(name);
    return found == record.end() ? json(nullptr) : *found;
}

std::string text(const json& record, const char* name) {
    const auto found = record.find(name);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

namespace credentials {

std::string credential_id(const SecretSource& source, std::string_view prefix) {
    const auto bytes = source.bytes(16);
    std::string id(prefix);
    for (const char byte : bytes) id.push_back(id_alphabet[static_cast<unsigned char>(byte) & 31]);
    return id;
}

void check_duplicate(const IamState& state, const json& record) {
    const auto kind = text(record, "kind");
    if (kind != "certificate" && kind != "ssh") return;
    const auto fingerprint = member(record, "fingerprint");
    const auto user_id = member(record, "user_id");
    for (const auto& [id, stored] : state.credentials) {
        if (text(*stored, "kind") != kind || member(*stored, "fingerprint") != fingerprint) {
            continue;
        }
        if (kind == "certificate") {
            throw AwsError("DuplicateCertificate", "Certificate is already uploaded", 409);
        }
        if (member(*stored, "user_id") == user_id) {
            throw AwsError("DuplicateSSHPublicKey", "SSH public key is already uploaded", 400);
        }
    }
}

const json& credential(const catalog::Records& credentials, std::string_view user_name,
                       std::string_view kind, std::string_view id) {
    const json* record = credentials.find(id);
    if (record == nullptr || !record->is_object() || text(*record, "user_name") != user_name ||
        text(*record, "kind") != kind) {
        throw directory::no_such("credential", id);
    }
    return *record;
}

json public_view(json record) {
    if (record.is_object()) {
        for (const char* secret : {"secret", "password_hash", "history"}) record.erase(secret);
    }
    return record;
}

void check_status(std::string_view status) {
    if (status != "Active" && status != "Inactive") {
        throw AwsError("ValidationError", "Credential status must be Active or Inactive", 400);
    }
}

}  // namespace credentials

namespace directory {

std::string Iam::credential_id(const credentials::SecretSource& source, std::string_view prefix) {
    return credentials::credential_id(source, prefix);
}

json Iam::credential_base(std::string_view user_name, std::string_view kind,
                          std::string_view id) const {
    const auto user = principal("user", user_name);
    return {
        {"kind", kind},
        {"id", id},
        {"user_name", user_name},
        {"user_id", member(user, "id")},
        {"status", "Active"},
        {"created", models::date_time::rfc3339(clock_->now(), models::date_time::Zone::Numeric)},
    };
}

json Iam::add_credential(const json& record, std::size_t limit) {
    return catalog_.transact([&](IamState& state) {
        const auto user_name = text(record, "user_name");
        const json* user = state.users.find(user_name);
        if (user == nullptr || member(*user, "id") != member(record, "user_id")) {
            throw no_such("user", user_name);
        }
        credentials::check_duplicate(state, record);
        const auto owner = member(record, "user_id");
        const auto kind = member(record, "kind");
        const auto service = member(record, "service");
        std::size_t count = 0;
        for (const auto& [id, stored] : state.credentials) {
            if (member(*stored, "user_id") == owner && member(*stored, "kind") == kind &&
                member(*stored, "service") == service) {
                ++count;
            }
        }
        if (count >= limit) {
            throw AwsError("LimitExceeded", "User credential limit exceeded", 409);
        }
        const auto id = text(record, "id");
        if (state.credentials.contains(id)) {
            throw AwsError("InternalFailure", "Credential identity collision", 500);
        }
        state.credentials.put(id, record);
        return credentials::public_view(record);
    });
}

std::vector<json> Iam::credentials_for(std::string_view user_name, std::string_view kind) const {
    principal("user", user_name);
    return catalog_.read([&](const IamState& state) {
        std::vector<json> out;
        for (const auto& [id, stored] : state.credentials) {
            if (text(*stored, "kind") == kind && text(*stored, "user_name") == user_name) {
                out.push_back(credentials::public_view(*stored));
            }
        }
        return out;
    });
}

void Iam::update_credential(std::string_view user_name, std::string_view kind, std::string_view id,
                            std::string_view status) {
    credentials::check_status(status);
    catalog_.transact([&](IamState& state) {
        credentials::credential(state.credentials, user_name, kind, id);
        state.credentials.edit(id)->operator[]("status") = status;
    });
}

void Iam::delete_credential(std::string_view user_name, std::string_view kind,
                            std::string_view id) {
    catalog_.transact([&](IamState& state) {
        credentials::credential(state.credentials, user_name, kind, id);
        state.credentials.erase(id);
    });
}

}  // namespace directory

}  // namespace quoravin::services::iam
