// The idempotency tokens every AWS API shares (ClientToken, CallerReference, IdempotencyToken,
// CreationToken): the record of a token's first use, how long that use holds, the decision on a
// request that repeats the token, and the sweep of expired uses. Each service keeps the uses in
// its own store and stored format and hands in its lifetime and its error for a token reused
// with another request. Plain values and stateless functions, safe from any thread.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "models/error.hpp"

namespace quoravin::models::aws::idempotency {

// The first use of a token.
struct Use {
    // A text that tells requests apart: their canonical form or a digest of it.
    std::string fingerprint{};
    // What the first request made (an id, an ARN); empty where nothing is to be returned.
    std::string result{};
    // Unix seconds of the first use.
    std::int64_t created = 0;

    bool operator==(const Use&) const = default;
};

// How long a use holds after it was made: a number of seconds, or forever. The comparisons never
// overflow, whatever `created` a stored record holds.
class Lifetime {
public:
    static constexpr Lifetime forever() { return Lifetime(std::nullopt); }
    static constexpr Lifetime of(std::int64_t seconds) { return Lifetime(seconds); }

    // True once the lifetime has passed since `created` (never for forever).
    constexpr bool expired(std::int64_t created, std::int64_t at) const {
        return seconds_ && created <= at - *seconds_;
    }
    // True while a use made at `created` holds at `at`: made no later than `at`, not expired.
    constexpr bool holds(std::int64_t created, std::int64_t at) const {
        return created <= at && !expired(created, at);
    }
    // The second at which a use made at `created` expires; requires a lifetime in seconds.
    constexpr std::int64_t expiry(std::int64_t created) const { return created + *seconds_; }
    // The `created` of a use expiring at `expiry`, the earliest second for one that expired long
    // before anything can be stored; requires a lifetime in seconds.
    constexpr std::int64_t created_of(std::int64_t expiry) const {
        return expiry < INT64_MIN + *seconds_ ? INT64_MIN : expiry - *seconds_;
    }

private:
    constexpr explicit Lifetime(std::optional<std::int64_t> seconds) : seconds_(seconds) {}
    std::optional<std::int64_t> seconds_;
};

// The decision on a request carrying a token whose earlier use is `earlier` (none: the token is
// unused, or its use no longer holds): `earlier` when `same(*earlier)` finds it the request
// first made with the token, so that its result is answered again; nullptr for a first use.
// Throws `conflict` when the token was first used with another request. `Record` is whatever
// the store keeps for a use: a Use, or the resource record that holds its token.
template <class Record, class Same>
    requires std::predicate<Same&, const Record&>
const Record* replayed(const Record* earlier, Same&& same, const AwsError& conflict) {
    if (earlier == nullptr) return nullptr;
    if (!same(*earlier)) throw conflict;
    return earlier;
}

// The same where the refusal names the earlier use (the resource it made): throws
// `conflict(*earlier)`.
template <class Record, class Same, class Conflict>
requires std::predicate<Same&, const Record&> &&
    std::is_invocable_r_v<AwsError, Conflict&, const Record&>
const Record* replayed(const Record* earlier, Same&& same, Conflict&& conflict) {
    if (earlier == nullptr) return nullptr;
    if (!same(*earlier)) throw conflict(*earlier);
    return earlier;
}

// The same for a Use: the same request is the one with the same fingerprint.
const Use* replayed(const Use* earlier, std::string_view fingerprint, const AwsError& conflict);

// Erases from `uses` (a map-like of Use values) those expired at `at`.
template <class Map>
void sweep(Map& uses, std::int64_t at, const Lifetime& lifetime) {
    std::erase_if(uses, [&](const auto& entry) { return lifetime.expired(entry.second.created, at); });
}

// The keys of the uses in `uses` expired at `at`, in the map's order, for a store that erases
// through its own change (`uses.for_each(visit)` calls visit(key, use)).
template <class Map>
std::vector<std::string> expired_keys(const Map& uses, std::int64_t at, const Lifetime& lifetime) {
    std::vector<std::string> out;
    uses.for_each([&](const auto& key, const Use& use) {
        if (lifetime.expired(use.created, at)) out.push_back(key);
    });
    return out;
}

// Makes room for one more use when `uses` holds `most` or more: erases the use made first (the
// first in key order among equals).
template <class Map>
void make_room(Map& uses, std::size_t most) {
    if (uses.size() < most || uses.empty()) return;
    uses.erase(std::min_element(uses.begin(), uses.end(), [](const auto& a, const auto& b) {
        return a.second.created < b.second.created;
    }));
}

}  // namespace quoravin::models::aws::idempotency
