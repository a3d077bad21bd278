/*
 * Encodes message attributes into one length-prefixed byte string and hashes it with MD5, and
 * holds the character rules of tokens and message text. attributes_digest reads each attribute
 * through value_of, appends it with append_digest_input and hashes the whole once at the end. The
 * functions keep no state, and the attributes must have been validated before they get here.
 */
#include "services/sqs/message_attributes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/hex.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::sqs {

using nlohmann::json;

namespace {

// Writes the most significant byte first, so a length of 300 becomes the bytes 00 00 01 2C.
void encode_length(std::string& out, std::size_t length) {
    const auto value = static_cast<std::uint32_t>(length);
    out.push_back(static_cast<char>((value >> 24) & 0xFF));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

bool allowed_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The value bytes of an attribute object already validated.
struct Value {
    std::string type;
    bool binary = false;
    std::string bytes;
};

Value value_of(const json& attribute) {
    Value out;
    out.type = attribute.at("DataType").get<std::string>();
    // Only the part before the first dot decides: Binary.png counts as binary, while a type
    // without a dot is compared whole because find then returns npos.
    out.binary = out.type.substr(0, out.type.find('.')) == "Binary";
    if (out.binary) {
        out.bytes = models::base64::decode(attribute.at("BinaryValue").get<std::string>())
                        .value_or(std::string());
    } else {
        out.bytes = attribute.at("StringValue").get<std::string>();
    }
    return out;
}

}  // namespace

void append_digest_input(std::string& out, std::string_view name, std::string_view type,
                         bool binary, std::string_view value) {
    encode_length(out, name.size());
    out.append(name);
    encode_length(out, type.size());
    out.append(type);
    out.push_back(binary ? 2 : 1);
    encode_length(out, value.size());
    out.append(value);
}

std::string md5(std::string_view bytes) {
    return models::hex::encode(models::digest::of(models::digest::Algorithm::md5, bytes));
}

std::string sha256(std::string_view bytes) { return models::digest::sha256_hex(bytes); }

void validate_token(std::string_view text, std::string_view name) {
    const bool ok = !text.empty() && text.size() <= 128 &&
                    std::all_of(text.begin(), text.end(), [](char c) { return c >= '!' && c <= '~'; });
    if (!ok) throw AwsError::invalid_parameter(name, "Expected 1..128 printable ASCII characters");
}

bool valid_message_text(std::string_view text) {
    if (text.empty()) return false;
    // Plain ASCII, the common case, decides without decoding.
    bool ascii = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            ascii = false;
            // The rest of the text, control characters included, is then judged by allowed_char
            // after decoding.
            break;
        }
        if (byte < 0x20 && byte != 0x9 && byte != 0xA && byte != 0xD) return false;
    }
    if (ascii) return true;
    // Malformed text is refused here, before decode_lossy; U+FFFD, the usual replacement
    // character, would pass allowed_char.
    if (!models::utf8::valid(text)) return false;
    const auto decoded = models::utf8::decode_lossy(text);
    return std::all_of(decoded.begin(), decoded.end(), allowed_char);
}

std::optional<std::string> attributes_digest(const json& attributes) {
    if (!attributes.is_object() || attributes.empty()) return std::nullopt;
    std::string encoded;
    // The default nlohmann::json object is a sorted map, so the names arrive in the byte order
    // that the digest needs.
    for (const auto& [name, attribute] : attributes.items()) {
        const auto value = value_of(attribute);
        append_digest_input(encoded, name, value.type, value.binary, value.bytes);
    }
    return md5(encoded);
}

}  // namespace quoravin::services::sqs
