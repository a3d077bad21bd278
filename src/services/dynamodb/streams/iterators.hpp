// Shard iterators: the token GetShardIterator hands out and GetRecords takes back. It names a
// stream, a shard, the position after which reading goes on and when it was issued, as a token
// of the kit's (models/aws/paging.hpp) whose position is those four members, its check an
// HMAC-SHA256 under a key drawn from the operating system when the service starts, so only
// tokens this server issued since it started decode: a token cannot be made up to name another
// stream or to outlive its age. The key is immutable; tokens are values. Safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/aws/paging.hpp"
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

    // The kit's token at {"after","issued","shardId","streamArn"}, sealed under `key`.
    std::string encode(const IteratorKey& key) const;
    // The token of a text `encode` made with `key`; anything else (not a token of the kit's, a
    // check that does not hold, a member missing or out of range) is "ValidationException"
    // "Invalid ShardIterator". The check is made first, in constant time; members beside the
    // four are not read.
    static IteratorToken decode(std::string_view text, const IteratorKey& key);
};

// What the tokens are bound to: the one scope of every shard iterator, sealed under `key`
// (viewed: the key outlives the scope).
models::aws::paging::Scope sealing_scope(const IteratorKey& key);

// Longest text decode looks at; the Streams API refuses iterators past 2048 characters anyway.
inline constexpr std::size_t max_iterator_text = 4096;

}  // namespace quoravin::services::dynamodb::streams::iterators
