// The rules of message attributes and the digests clients verify: the attribute reader that
// SendMessage, ReceiveMessage and the batch payload total share, MD5 and SHA-256 in lower-case
// hexadecimal, and the token rule of group, deduplication and receive-attempt ids. Pure
// functions; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::services::sqs {

struct AttributeCheck {
    std::optional<std::string> digest;  // none for an empty map
    std::size_t size = 0;               // name + DataType + value bytes of every attribute
};

// At most this many attributes in one map.
inline constexpr std::size_t max_message_attributes = 10;

// Validates one attribute map (`system` selects the system-attribute rule) and computes its
// digest and payload size. Throws AwsError naming the first attribute at fault, in name order.
AttributeCheck validate_message_attrs(const nlohmann::json& attributes, bool system);

// The digest of attributes already validated (a selection of stored ones); none when empty.
std::optional<std::string> attributes_digest(const nlohmann::json& attributes);

std::string md5(std::string_view bytes);
std::string sha256(std::string_view bytes);

// 1 to 128 bytes, each from "!" to "~"; else the invalid-parameter error for `name`.
void validate_token(std::string_view text, std::string_view name);

// Message text: non-empty, well-formed UTF-8, only the characters SQS allows.
bool valid_message_text(std::string_view text);

}  // namespace quoravin::services::sqs
