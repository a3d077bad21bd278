// The bounded gzip reader of imports: exactly one gzip stream (RFC 1952) inflated to at most a
// given size, in memory no larger than that size. Stateless functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::services::dynamodb::imports::gzip_reader {

// The most one import object may inflate to (256 MiB).
inline constexpr std::size_t max_inflated_bytes = std::size_t{256} << 20;

// The text of `bytes` when they hold one whole gzip stream and nothing after it; nothing when
// they do not (not gzip, truncated, a second member, trailing bytes). A stream that inflates
// past `limit` bytes throws "LimitExceededException" "Local import limit of {limit} of
// decompressed data per object exceeded" once it has: the text is inflated into the room the
// stream's trailer announces (when within the limit), and any more output is only counted.
std::optional<std::string> inflate(std::string_view bytes, std::size_t limit = max_inflated_bytes);

}  // namespace quoravin::services::dynamodb::imports::gzip_reader
