/*
 * Converts stream sequence numbers to and from decimal text, names the service identity for writes
 * of non-user origin, and orders replica write versions by time and then region name.
 */
#include "models/dynamodb/records.hpp"

#include <algorithm>

namespace quoravin::models::dynamodb {

namespace streams {

std::optional<SequenceNumber> SequenceNumber::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    constexpr unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    unsigned __int128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently; the largest
        // 128-bit value itself is still accepted.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return SequenceNumber{value};
}

std::string SequenceNumber::to_string() const {
    if (value == 0) return "0";
    std::string out;
    for (unsigned __int128 rest = value; rest != 0; rest /= 10) {
        out.push_back(static_cast<char>('0' + static_cast<int>(rest % 10)));
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace streams

namespace ttl {

std::optional<UserIdentity> user_identity(WriteOrigin origin) {
    if (origin == WriteOrigin::User) return std::nullopt;
    return UserIdentity{"Service", "dynamodb.amazonaws.com"};
}

}  // namespace ttl

namespace replicas {

std::strong_ordering operator<=>(const WriteVersion& left, const WriteVersion& right) {
    if (auto c = left.time <=> right.time; c != 0) return c;
    return left.region.name() <=> right.region.name();
}

// The result is always greater than previous, even when the clock is behind: with previous at 5 µs
// and now at 3 µs it gets 6 µs. On equal times a greater region name already wins the tie, so now
// is kept.
WriteVersion WriteVersion::after(const std::optional<WriteVersion>& previous,
                                 date_time::Instant now, const Region& region) {
    if (!previous || now > previous->time ||
        (now == previous->time && region.name() > previous->region.name())) {
        return WriteVersion{region, now};
    }
    return WriteVersion{region, previous->time + std::chrono::microseconds(1)};
}

}  // namespace replicas

}  // namespace quoravin::models::dynamodb
