// Shard iterators: the token GetShardIterator hands out and GetRecords takes back. It names a
// stream, a shard, the position after which reading goes on and when it was issued; a client
// sees it as base64 of compact JSON. The JSON carries "mac", an HMAC-SHA256 of its other members
// under a key drawn from the operating system when the service starts, so only tokens this
// server issued since it started decode: a token cannot be made up to name another stream or to
// outlive its age. The key is immutable; tokens are values. Safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/clock/clock.hpp"

namespace quoravin::services::dynamodb::streams::iterators {

// The secret that seals tokens. Never logged or shown.
class IteratorKey {
  public:
    static constexpr std::size_t size = 32;
    // Drawn from the operating system's random source.
    static IteratorKey drawn();
    // A fixed key, for tests: the first 32 bytes of `bytes`, zeros past its end.
    static IteratorKey of(std::string_view bytes);

    std::string_view bytes() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }

  private:
    std::array<unsigned char, size> bytes_{};
};

struct IteratorToken {
    std::string stream_arn;
    std::string shard_id;
    // Reading continues with the records after this number.
    std::uint64_t after = 0;
    // Kept to the millisecond.
    clock::WallTime issued{};

    // Base64 of {"after","issued","mac","shardId","streamArn"}.
    std::string encode(const IteratorKey& key) const;
    // The token of a text `encode` made with `key`; anything else (not base64, not that JSON,
    // a mac that does not match, a member out of range) is "ValidationException" "Invalid
    // ShardIterator". The mac is checked first, in constant time.
    static IteratorToken decode(std::string_view text, const IteratorKey& key);
};

// Longest text decode looks at; the Streams API refuses iterators past 2048 characters anyway.
inline constexpr std::size_t max_iterator_text = 4096;

}  // namespace quoravin::services::dynamodb::streams::iterators
