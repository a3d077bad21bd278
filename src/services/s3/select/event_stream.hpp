// The event-stream reply of a Select: `frame` encodes one message of AWS's event-stream framing
// (prelude, three string headers, payload, two CRC-32s) and `reply_body` lays out the Records,
// Progress, Stats and End messages of one answer. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quoravin::services::s3::select {

inline constexpr std::size_t records_chunk_bytes = 65'536;

// One whole message of `event_type` ("Records" carries "application/octet-stream", every
// other type "text/xml") around `payload`.
std::string frame(std::string_view event_type, std::string_view payload);

// The counts of one answer: bytes read from the object, after decompression, and returned.
struct Counts {
    std::uint64_t scanned = 0;
    std::uint64_t processed = 0;
    std::uint64_t returned = 0;
};

// The whole reply body: `output` cut into Records messages of 64 KiB, a Progress message when
// `progress`, then Stats and End.
std::string reply_body(std::string_view output, const Counts& counts, bool progress);

}  // namespace quoravin::services::s3::select
