// The range header of a seed request, read against the length of the seeded bytes: the one
// byte range a BitTorrent web seed asks for, and the refusal of a seed the object does not offer.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/error.hpp"

namespace quoravin::services::s3::torrent {

// "AccessDenied" "Object is not opted into public torrent distribution" (403): the refusal of
// a seed of an object outside the public prefixes, and of a range position that is not a number.
AwsError not_opted_in();

struct SeedRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // one past the last byte served
};

// The bytes [start, end) of a seed of `length` bytes that `header` asks for. Throws
// "InvalidRange" "Invalid range" (416) for a header that is not "bytes=…-…" or a range outside
// the seed, and "AccessDenied" (403) for a position that is not an unsigned number or an empty
// first position (suffix ranges and lists among them).
SeedRange seed_range(std::string_view header, std::uint64_t length);

}  // namespace quoravin::services::s3::torrent
