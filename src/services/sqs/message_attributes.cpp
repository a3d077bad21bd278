#include "services/sqs/message_attributes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "models/aws/text.hpp"
#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/dynamodb/number.hpp"
#include "models/error.hpp"
#include "models/hex.hpp"
#include "models/utf8.hpp"
#include "services/sqs/input.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

bool allowed_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool valid_attribute_name(std::string_view name) {
    if (name.empty() || name.size() > 256) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    if (name.front() == '.' || name.back() == '.') return false;
    if (name.find("..") != std::string_view::npos) return false;
    const std::string lower = models::aws::lower(name);
    return !lower.starts_with("aws.") && !lower.starts_with("amazon.");
}

// One attribute's digest encoding, appended to `out`.
void encode_length(std::string& out, std::size_t length) {
    const auto value = static_cast<std::uint32_t>(length);
    out.push_back(static_cast<char>((value >> 24) & 0xFF));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

void encode_attribute(std::string& out, std::string_view name, std::string_view type,
                      bool binary, std::string_view value) {
    encode_length(out, name.size());
    out.append(name);
    encode_length(out, type.size());
    out.append(type);
    out.push_back(binary ? 2 : 1);
    encode_length(out, value.size());
    out.append(value);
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
            break;
        }
        if (byte < 0x20 && byte != 0x9 && byte != 0xA && byte != 0xD) return false;
    }
    if (ascii) return true;
    if (!models::utf8::valid(text)) return false;
    const auto decoded = models::utf8::decode_lossy(text);
    return std::all_of(decoded.begin(), decoded.end(), allowed_char);
}

AttributeCheck validate_message_attrs(const json& attributes, bool system) {
    if (!attributes.is_object()) throw invalid_value("MessageAttributes must be a map");
    if (attributes.size() > max_message_attributes) {
        throw invalid_value("At most 10 attributes are allowed");
    }
    AttributeCheck out;
    if (attributes.empty()) return out;
    std::string encoded;
    // nlohmann's objects hold their members in byte order of the names.
    for (const auto& [name, attribute] : attributes.items()) {
        if (!valid_attribute_name(name)) throw invalid_value("Invalid message attribute name");
        const auto type = required(attribute, "DataType");
        if (type.size() > 256) throw invalid_value("Attribute DataType is too long");
        const auto base = type.substr(0, type.find('.'));
        if (base != "String" && base != "Number" && base != "Binary") {
            throw invalid_value("Invalid message attribute DataType");
        }
        if (system && (name != "AWSTraceHeader" || type != "String")) {
            throw invalid_value("Only AWSTraceHeader:String is a supported system attribute");
        }
        if (attribute.contains("StringListValues") || attribute.contains("BinaryListValues")) {
            throw invalid_value("Attribute lists are reserved and unsupported");
        }
        std::string bytes;
        if (base == "Binary") {
            if (attribute.contains("StringValue")) {
                throw invalid_value("Binary attributes cannot have StringValue");
            }
            const auto decoded = models::base64::decode(required(attribute, "BinaryValue"));
            if (!decoded) throw invalid_value("Invalid base64 BinaryValue");
            if (decoded->empty()) throw invalid_value("Attribute values cannot be empty");
            bytes = *decoded;
        } else {
            if (attribute.contains("BinaryValue")) {
                throw invalid_value("String/Number attributes cannot have BinaryValue");
            }
            bytes = required(attribute, "StringValue");
            if (!valid_message_text(bytes)) {
                throw AwsError("InvalidMessageContents",
                               "Message contains invalid characters or is empty", 400);
            }
            if (base == "Number" && std::holds_alternative<models::dynamodb::NumberError>(
                                        models::dynamodb::Number::parse(bytes))) {
                throw invalid_value("Invalid Number attribute");
            }
        }
        out.size += name.size() + type.size() + bytes.size();
        encode_attribute(encoded, name, type, base == "Binary", bytes);
    }
    out.digest = md5(encoded);
    return out;
}

std::optional<std::string> attributes_digest(const json& attributes) {
    if (!attributes.is_object() || attributes.empty()) return std::nullopt;
    std::string encoded;
    for (const auto& [name, attribute] : attributes.items()) {
        const auto value = value_of(attribute);
        encode_attribute(encoded, name, value.type, value.binary, value.bytes);
    }
    return md5(encoded);
}

}  // namespace quoravin::services::sqs
