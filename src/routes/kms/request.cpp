/*
 * Turns the target header and raw body of a KMS call into an Admitted call, and reads typed values
 * out of its body for the handlers. admit settles the operation, the member names and the fixed
 * values; the readers then judge the members a handler needs and presume the body is an object, as
 * admit ensures. They look members up through one set of rules, and refusals are thrown as
 * AwsError with status 400.
 */
#include "routes/kms/request.hpp"

#include <openssl/crypto.h>

#include "models/base64.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"

namespace quoravin::routes::kms {

namespace {

AwsError validation(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

AwsError unsupported(std::string message) {
    return AwsError("UnsupportedOperationException", std::move(message), 400);
}

AwsError required_missing(std::string_view) { return validation("Required string missing"); }
AwsError required_wrong(std::string_view, models::aws::json_members::Type) {
    return validation("Required string missing");
}

// A null is a value here, not an absence: "EncryptionContext":null is refused, where leaving it
// out gives an empty context.
constexpr models::aws::json_members::Rules rules{
    .null_is_absent = false, .wrong = required_wrong, .missing = required_missing};

bool accepts(const Members& members, std::string_view member) {
    for (const auto accepted : members) {
        // Unused places are empty, so without the first test a JSON member with an empty name
        // would match one of them.
        if (!accepted.empty() && accepted == member) return true;
    }
    return false;
}

}  // namespace

Admitted admit(const std::optional<std::string>& target, std::string_view body) {
    if (!target) throw validation("Action required");
    const auto dot = target->rfind('.');
    std::string operation = dot == std::string::npos ? *target : target->substr(dot + 1);
    nlohmann::json value;
    try {
        // Nesting is capped at 32 levels. A standard exception from the parser becomes one fixed
        // message, so its own text does not reach the reply.
        value = models::json::parse(body, {.max_depth = 32});
    } catch (const std::exception&) {
        throw validation("Malformed JSON");
    }
    if (!value.is_object()) throw validation("Object required");
    const auto* members = members_of(operation);
    if (members == nullptr) throw unsupported("KMS operation unavailable");
    // The object iterates in key order, so the name reported is the first in that order: CreateKey
    // with "Tags" and "Description" names "Description".
    for (const auto& [member, ignored] : value.items()) {
        if (!accepts(*members, member))
            throw unsupported("KMS request option unavailable: " + member);
    }
    const bool data_key = operation == "GenerateDataKey";
    for (const auto& [member, fixed] :
         {std::pair{"KeyUsage", "ENCRYPT_DECRYPT"}, std::pair{"KeySpec", "SYMMETRIC_DEFAULT"},
          std::pair{"Origin", "AWS_KMS"}, std::pair{"EncryptionAlgorithm", "SYMMETRIC_DEFAULT"},
          std::pair{"PolicyName", "default"}}) {
        // GenerateDataKey's "KeySpec" is the size of the data key, such as "AES_256", and not the
        // kind of KMS key; check_data_key_size judges it.
        if (data_key && std::string_view(member) == "KeySpec") continue;
        const auto found = value.find(member);
        if (found != value.end() && (!found->is_string() || *found != fixed)) {
            throw unsupported("Only local symmetric keys supported");
        }
    }
    if (const auto found = value.find("MultiRegion");
        found != value.end() && *found != nlohmann::json(false)) {
        throw validation("Multi-region keys unsupported");
    }
    return {std::move(operation), std::move(value)};
}

models::aws::json_members::Members members(const nlohmann::json& body) { return {body, rules}; }

services::kms::EncryptionContext encryption_context(const nlohmann::json& body) {
    services::kms::EncryptionContext out;
    const auto* found = members(body).find("EncryptionContext");
    if (found == nullptr) return out;
    if (!found->is_object()) throw validation("Invalid encryption context");
    for (const auto& [name, value] : found->items()) {
        if (!value.is_string()) throw validation("Invalid encryption context");
        out.emplace(name, value.get<std::string>());
    }
    return out;
}

std::string required_text(const nlohmann::json& body, const char* name) {
    return members(body).required_text(name);
}

std::optional<std::int64_t> deletion_window(const nlohmann::json& body) {
    const auto* found = members(body).find("PendingWindowInDays");
    if (found == nullptr) return std::nullopt;
    // The JSON library keeps parsed non-negative integers as unsigned and negative ones as signed,
    // hence two branches. Both -1 and 6 pass: the range 7..30 is not checked here.
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        return found->get<std::int64_t>();
    }
    if (found->is_number_unsigned() &&
        found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(found->get<std::uint64_t>());
    }
    throw validation("Invalid deletion window");
}

services::kms::DataKey plaintext(const nlohmann::json& body) {
    const auto text = required_text(body, "Plaintext");
    std::string decoded;
    // Decoding into a local buffer keeps whatever a failed decode wrote within reach, so it can be
    // wiped.
    if (!models::base64::decode_into(text, decoded)) {
        OPENSSL_cleanse(decoded.data(), decoded.size());
        throw validation("Invalid plaintext");
    }
    // Must precede the span below, whose fixed extent requires the buffer to hold exactly that
    // many bytes.
    if (decoded.size() != services::kms::secret_size) {
        OPENSSL_cleanse(decoded.data(), decoded.size());
        throw validation("Local Encrypt supports 32-byte data keys");
    }
    services::kms::DataKey key(std::span<const unsigned char, services::kms::secret_size>(
        reinterpret_cast<const unsigned char*>(decoded.data()), services::kms::secret_size));
    OPENSSL_cleanse(decoded.data(), decoded.size());
    return key;
}

std::string ciphertext_blob(const nlohmann::json& body) {
    const auto text = required_text(body, "CiphertextBlob");
    auto bytes = models::base64::decode(text);
    if (!bytes) throw validation("Invalid ciphertext");
    return std::move(*bytes);
}

void check_data_key_size(const nlohmann::json& body) {
    const auto given = members(body);
    const auto* spec = given.find("KeySpec");
    const auto* count = given.find("NumberOfBytes");
    const bool by_spec = spec != nullptr && count == nullptr && *spec == "AES_256";
    // The integer test matters because the library holds 32.0 equal to 32. A null in either member
    // counts as given, so it also rules out the other.
    const bool by_count =
        spec == nullptr && count != nullptr && count->is_number_integer() && *count == 32;
    if (!by_spec && !by_count) throw validation("Only 256-bit data keys supported");
}

}  // namespace quoravin::routes::kms
