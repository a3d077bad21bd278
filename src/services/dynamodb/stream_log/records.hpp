// How one committed change becomes a stream record: its keys and the images the stream's view
// type carries (the table's stored items, shared), its event name and size, then, once it is
// numbered, its creation time and eventID. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "models/dynamodb/change.hpp"
#include "models/dynamodb/streams.hpp"
#include "services/dynamodb/stream_log/log.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::streams::records {

// Everything of the record of `change` but its number, time and eventID: what allocates, so
// that a commit builds it before its first change. The change must be effective.
std::shared_ptr<StreamRecord> prepared(const log::StreamOrigin& origin, const Change& change);
// Gives the record its number, its time and the eventID of that number in the stream `arn`.
void stamp(StreamRecord& record, std::string_view arn, std::uint64_t sequence, log::WallTime now);
// Both at once.
RecordPtr record(const log::StreamOrigin& origin, const Change& change, std::uint64_t sequence,
                 log::WallTime now);

// FNV-1a 64 of "{arn}#{number}" and of "{number}#{arn}", the number in its 21 digits.
std::array<std::uint64_t, 2> event_id(std::string_view arn, std::uint64_t sequence);

}  // namespace quoravin::services::dynamodb::streams::records
