/*
 * Turns an envelope into the JSON text kept in a version's header, and such text back into an
 * envelope. The writer fills an ordered document member by member and dumps it without spaces. The
 * reader parses under a depth limit, checks each member's type before taking its value and builds
 * the envelope only from checked values. Text that fails to parse, has a wrong type or cannot be
 * dumped ends in the same error, so callers handle damage in one way.
 */
#include "services/s3/encryption/envelope.hpp"

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "models/json/reader.hpp"

namespace quoravin::services::s3::encryption {

namespace {

using models::error::AwsError;

// Stored envelopes nest three levels (object, wrapped keys, a key); anything deeper is damage.
constexpr std::size_t max_depth = 8;

AwsError unreadable() { return AwsError::internal("Encrypted object authentication failed"); }

// Gives null for a missing member, so that callers can test presence and type in one condition;
// the pointer is good only while `object` lives.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// A wrapped key in either form that KMS reads: the object, or the array of its three values.
models::kms::WrappedKey wrapped_key(const nlohmann::json& value) {
    // These stay null unless one of the two forms matches, so the check below also refuses a
    // number, a string or an array of two.
    const nlohmann::json* id = nullptr;
    const nlohmann::json* version = nullptr;
    const nlohmann::json* ciphertext = nullptr;
    if (value.is_object()) {
        id = member(value, "key_id");
        version = member(value, "version");
        ciphertext = member(value, "ciphertext");
    } else if (value.is_array() && value.size() == 3) {
        id = &value[0];
        version = &value[1];
        ciphertext = &value[2];
    }
    // The version must be a non-negative integer: -1 is refused here, before `get` could turn it
    // into a huge unsigned value.
    if (!id || !version || !ciphertext || !id->is_string() || !version->is_number_unsigned() ||
        !ciphertext->is_string()) {
        throw unreadable();
    }
    return {id->get<std::string>(), version->get<std::uint64_t>(), ciphertext->get<std::string>()};
}

}  // namespace

std::string to_json(const Envelope& envelope) {
    // The ordered type keeps members as inserted; the plain `json` type would sort them by name
    // and change the stored bytes.
    nlohmann::ordered_json out;
    out["mode"] = envelope.mode;
    // Set before the loop so that an envelope without wrapped keys writes [] and not null, which
    // `envelope_of` would refuse. The empty object for "context" below is there for the same
    // reason.
    out["wrapped"] = nlohmann::ordered_json::array();
    for (const auto& wrapped : envelope.wrapped) {
        nlohmann::ordered_json key;
        key["key_id"] = wrapped.key_id;
        key["version"] = wrapped.version;
        key["ciphertext"] = wrapped.ciphertext;
        out["wrapped"].push_back(std::move(key));
    }
    out["customer_md5"] =
        envelope.customer_md5 ? nlohmann::ordered_json(*envelope.customer_md5) : nullptr;
    out["context"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : envelope.context) out["context"][name] = value;
    // Strings go into the document unchecked; bytes that are not UTF-8 come to light only when
    // `dump` throws.
    try {
        return out.dump();
    } catch (const nlohmann::json::exception&) {
        throw unreadable();
    }
}

Envelope envelope_of(std::string_view text) {
    nlohmann::json value;
    try {
        value = models::json::parse(text, {.max_depth = max_depth});
    } catch (const std::exception&) {
        throw unreadable();
    }
    if (!value.is_object()) throw unreadable();
    const auto* mode = member(value, "mode");
    const auto* wrapped = member(value, "wrapped");
    const auto* md5 = member(value, "customer_md5");
    const auto* context = member(value, "context");
    // Three members are required, while "customer_md5" may be missing or null; a value of another
    // type, such as 5, is refused.
    if (!mode || !mode->is_string() || !wrapped || !wrapped->is_array() || !context ||
        !context->is_object() || (md5 && !md5->is_null() && !md5->is_string())) {
        throw unreadable();
    }
    Envelope out;
    out.mode = mode->get<std::string>();
    for (const auto& key : *wrapped) out.wrapped.push_back(wrapped_key(key));
    if (md5 && md5->is_string()) out.customer_md5 = md5->get<std::string>();
    for (const auto& [name, entry] : context->items()) {
        if (!entry.is_string()) throw unreadable();
        out.context.emplace(name, entry.get<std::string>());
    }
    return out;
}

}  // namespace quoravin::services::s3::encryption
