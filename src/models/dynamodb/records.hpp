// Small records of streams, time-to-live and replication: the stream sequence number, the origin
// of a write and the version stamp of replicated writes. Plain values; safe to share read-only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/date_time.hpp"
#include "models/region.hpp"

namespace quoravin::models::dynamodb {

namespace streams {
// An unsigned 128-bit stream record sequence number.
struct SequenceNumber {
    unsigned __int128 value = 0;

    // ASCII digits only (leading zeros allowed, no sign), within 128 bits; else nothing.
    static std::optional<SequenceNumber> parse(std::string_view text);
    // Decimal, without leading zeros.
    std::string to_string() const;

    auto operator<=>(const SequenceNumber&) const = default;
};
}  // namespace streams

namespace ttl {
// The Type and PrincipalId of a stream record's userIdentity.
struct UserIdentity {
    std::string type;
    std::string principal_id;
    bool operator==(const UserIdentity&) const = default;
};

// A write made by a user request, or a deletion by the time-to-live sweeper.
enum class WriteOrigin { User, TimeToLive };

// For a time-to-live deletion "Service" and the DynamoDB service principal; nothing otherwise.
std::optional<UserIdentity> user_identity(WriteOrigin origin);
}  // namespace ttl

namespace replicas {
// The region and UTC time of a replicated write; ordered by time, then by the region's bytes.
struct WriteVersion {
    Region region;
    date_time::Instant time;

    // The version of a new write, strictly above `previous`: (region, now) when now is later (or
    // equal with a region sorting after), else the previous time plus one microsecond.
    static WriteVersion after(const std::optional<WriteVersion>& previous,
                              date_time::Instant now, const Region& region);

    bool operator==(const WriteVersion&) const = default;
    friend std::strong_ordering operator<=>(const WriteVersion& left, const WriteVersion& right);
};
}  // namespace replicas

}  // namespace quoravin::models::dynamodb
