/*
 * Turns a key record into its catalog entry and back, and derives the replies and values that
 * depend on the record alone. to_json and key_of are a pair: a member changed in one needs the
 * same change in the other, and the order of the versions must survive, since a version's number
 * is its position. Reading goes through small helpers that raise one shared error, so a missing or
 * mistyped member comes out as a corrupt catalog.
 */
#include "services/kms/key.hpp"

#include <algorithm>

#include "models/aws/arn.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/iam/arns.hpp"

namespace quoravin::services::kms {

namespace {

AwsError corrupt() { return AwsError::internal("Corrupt KMS catalog"); }

// The reference points into `entry` and holds only while `entry` lives. A member that is present
// but null passes here and fails the type test of the code that asked for it.
const nlohmann::json& required(const nlohmann::json& entry, const char* name) {
    const auto found = entry.find(name);
    if (found == entry.end()) throw corrupt();
    return *found;
}

std::string text(const nlohmann::json& entry, const char* name) {
    const auto& value = required(entry, name);
    if (!value.is_string()) throw corrupt();
    return value.get<std::string>();
}

// Takes the value itself, so it serves required members and those that `optional` found. A float
// such as 5.0 is refused, not converted.
std::int64_t integer(const nlohmann::json& value) {
    if (!value.is_number_integer()) throw corrupt();
    return value.get<std::int64_t>();
}

bool boolean(const nlohmann::json& entry, const char* name) {
    const auto& value = required(entry, name);
    if (!value.is_boolean()) throw corrupt();
    return value.get<bool>();
}

// Missing and null read as none.
const nlohmann::json* optional(const nlohmann::json& entry, const char* name) {
    const auto found = entry.find(name);
    if (found == entry.end() || found->is_null()) return nullptr;
    return &*found;
}

}  // namespace

std::string_view Key::state() const {
    if (deletion) return "PendingDeletion";
    return enabled ? "Enabled" : "Disabled";
}

// A disabled key keeps its rotate_at but has no due moment. If rotate_at is 1000 and the key is
// enabled again at 5000, this gives 1000, already past, so the next pass rotates it.
std::optional<std::int64_t> Key::due() const {
    if (deletion) return deletion;
    if (enabled && rotation && rotate_at) return rotate_at;
    return std::nullopt;
}

// The id counts twice: it names the entry in the document and is a member of it. The 47 is 44
// base64 characters for 32 bytes, two quotes and a comma, so three versions add 141.
std::size_t Key::stored_size() const {
    // Member names, punctuation and the numbers: under 200 bytes; each version 47.
    return 200 + id.size() * 2 + arn.size() + region.size() + versions.size() * 47 +
           (policy ? policy->size() : 0);
}

nlohmann::json to_json(const Key& key) {
    nlohmann::json versions = nlohmann::json::array();
    for (const auto& material : key.versions) versions.push_back(material->text());
    const auto optional_integer = [](const std::optional<std::int64_t>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    return {{"id", key.id},
            {"arn", key.arn},
            {"region", key.region},
            {"created", key.created},
            {"enabled", key.enabled},
            {"deletion", optional_integer(key.deletion)},
            {"rotation", key.rotation},
            {"rotate_at", optional_integer(key.rotate_at)},
            {"versions", std::move(versions)},
            {"policy", key.policy ? nlohmann::json(*key.policy) : nlohmann::json(nullptr)}};
}

Key key_of(const nlohmann::json& entry) {
    if (!entry.is_object()) throw corrupt();
    Key key;
    key.id = text(entry, "id");
    key.arn = text(entry, "arn");
    key.region = text(entry, "region");
    key.created = integer(required(entry, "created"));
    key.enabled = boolean(entry, "enabled");
    key.rotation = boolean(entry, "rotation");
    if (const auto* value = optional(entry, "deletion")) key.deletion = integer(*value);
    if (const auto* value = optional(entry, "rotate_at")) key.rotate_at = integer(*value);
    if (const auto* value = optional(entry, "policy")) {
        if (!value->is_string()) throw corrupt();
        key.policy = value->get<std::string>();
    }
    const auto& versions = required(entry, "versions");
    if (!versions.is_array()) throw corrupt();
    key.versions.reserve(versions.size());
    for (const auto& version : versions) {
        if (!version.is_string()) throw corrupt();
        try {
            key.versions.push_back(key_bytes(version.get_ref<const std::string&>()));
        } catch (const AwsError&) {
            throw corrupt();
        }
    }
    return key;
}

nlohmann::json metadata(const Key& key) {
    nlohmann::json described = {
        {"AWSAccountId", std::string(models::aws::arn_account(key.arn))},
        {"KeyId", key.id},
        {"Arn", key.arn},
        {"CreationDate", key.created},
        {"Enabled", key.enabled},
        {"Description", ""},
        {"KeyState", std::string(key.state())},
        {"KeyUsage", "ENCRYPT_DECRYPT"},
        {"KeySpec", "SYMMETRIC_DEFAULT"},
        {"CustomerMasterKeySpec", "SYMMETRIC_DEFAULT"},
        {"KeyManager", "CUSTOMER"},
        {"Origin", "AWS_KMS"},
        {"MultiRegion", false},
        {"EncryptionAlgorithms", nlohmann::json::array({"SYMMETRIC_DEFAULT"})}};
    // Without versions, size() - 1 would wrap to a huge number, so the member is left out. With
    // three versions the current one is number 2.
    if (!key.versions.empty()) {
        described["CurrentKeyMaterialId"] = material_id(key.arn, key.versions.size() - 1);
    }
    if (key.deletion) described["DeletionDate"] = *key.deletion;
    return {{"KeyMetadata", std::move(described)}};
}

std::string material_id(std::string_view arn, std::uint64_t version) {
    return models::digest::sha256_hex(std::string(arn) + "/" + std::to_string(version));
}

// Kms::policy answers with this text for a key that has no policy; Kms::check hands the authorizer
// the absence itself, not this text.
std::string default_policy(std::string_view account) {
    const nlohmann::json policy = {
        {"Statement",
         nlohmann::json::array(
             {{{"Action", "kms:*"},
               {"Effect", "Allow"},
               {"Principal", {{"AWS", models::iam::root_arn(account)}}},
               {"Resource", "*"}}})},
        {"Version", "2012-10-17"}};
    return policy.dump();
}

}  // namespace quoravin::services::kms
