// The digests clients verify of message attributes (their checks are the request layer's,
// routes/sqs/message_attributes.hpp), MD5 and SHA-256 in lower-case hexadecimal, the token rule
// of group, deduplication and receive-attempt ids and the rule of message text. Pure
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

// One attribute's part of the digest input of its map (which takes its attributes in byte order
// of their names), appended to `out`: name, data type, 1 (text) or 2 (binary), value bytes, each
// but the flag after its length in four bytes.
void append_digest_input(std::string& out, std::string_view name, std::string_view type,
                         bool binary, std::string_view value);

// The digest of stored attributes (a selection of those of a message); none when empty.
std::optional<std::string> attributes_digest(const nlohmann::json& attributes);

std::string md5(std::string_view bytes);
std::string sha256(std::string_view bytes);

// 1 to 128 bytes, each from "!" to "~"; else the invalid-parameter error for `name`.
void validate_token(std::string_view text, std::string_view name);

// Message text: non-empty, well-formed UTF-8, only the characters SQS allows.
bool valid_message_text(std::string_view text);

}  // namespace quoravin::services::sqs
