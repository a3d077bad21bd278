// Base64 in the two RFC 4648 alphabets, with strict decoders: a text decodes only when it is
// exactly what the matching encoder writes (canonical padding, zero unused bits), so every
// value has one accepted spelling. Stateless functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quoravin::models::base64 {

// Standard alphabet ("+", "/") with "=" padding.
std::string encode(std::string_view bytes);
// The same encoding appended to `out`.
void encode_append(std::string_view bytes, std::string& out);
std::optional<std::string> decode(std::string_view text);
// The same decoding into `out`, whose buffer is used again (no allocation once it is large
// enough); false, with `out` unspecified, for a text that `decode` refuses.
bool decode_into(std::string_view text, std::string& out);
// The same decoding for a secret of a known length, written straight into `out` and nowhere
// else: the number of bytes the text holds, or none for a text that `decode` refuses. The bytes
// are written only when they number exactly `out.size()`; otherwise `out` is left as it was.
std::optional<std::size_t> decode_fixed(std::string_view text, std::span<unsigned char> out);

// URL-safe alphabet ("-", "_") without padding.
std::string encode_url(std::string_view bytes);
std::optional<std::string> decode_url(std::string_view text);

}  // namespace quoravin::models::base64
