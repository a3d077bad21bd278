// The guest log collector's records: the read position of one source of one instance (Cursor),
// what one read inside a guest returns (GuestChunk), and the reader that makes such reads
// (GuestReader). Cursors and chunks are plain values; a reader is shared and safe to call from
// any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/config/observability_config.hpp"
#include "models/error.hpp"

namespace quoravin::services::observability::guest {

using models::config::GuestLogConfig;
using models::config::GuestSource;
using models::error::AwsError;

// One read position. A fresh cursor has empty texts, offset 0, no journal cursor, no line being
// dropped and no gaps.
struct Cursor {
    // The instance generation the position belongs to: its launch time in milliseconds.
    std::string generation;
    // What the guest reported for the source: "<device>:<inode>" of a file, or the unit name.
    std::string identity;
    // File sources: the byte offset up to which lines were consumed; journal sources: 0.
    std::uint64_t offset = 0;
    // Journal sources: the journal cursor of the last entry consumed.
    std::optional<std::string> journal_cursor;
    // While the rest of an oversized file line is being skipped.
    bool dropping_line = false;
    // Discontinuities seen so far for this key; never decreases.
    std::uint64_t gaps = 0;

    bool operator==(const Cursor&) const = default;
};

// The stored form: an object with the six members, written in name order, "journal_cursor"
// null when absent.
nlohmann::json to_json(const Cursor& cursor);
// Reads that object ("journal_cursor" may be missing, unknown members are ignored) or the
// array of the six values in declared order. Throws "Guest log collection failure".
Cursor cursor_from_json(const nlohmann::json& value);

// One batch read from a guest.
struct GuestChunk {
    std::string identity;
    std::string generation;
    std::string data;
    // Journal sources: where each entry's text starts in `data`, and its journal cursor.
    std::vector<std::pair<std::uint64_t, std::string>> keys;
    // Journal sources: the journal cursor after the last entry included.
    std::optional<std::string> cursor;
    // File sources: the file offset just after `data`; journal sources: 0.
    std::uint64_t offset = 0;
    // The guest itself saw a discontinuity.
    bool gap = false;

    bool operator==(const GuestChunk&) const = default;
};

class GuestReader {
  public:
    virtual ~GuestReader() = default;
    // Reads at most `limit` data bytes of `source` inside the instance `instance_id` of
    // `generation`, from `cursor` on. Throws AwsError.
    virtual GuestChunk read(const std::string& instance_id, const std::string& generation,
                            const GuestSource& source, const Cursor& cursor,
                            std::uint64_t limit) = 0;
};

// "InternalFailure", "Guest log collection failure", 500: every fault of collection that is
// not another component's own error.
AwsError collection_failure();

}  // namespace quoravin::services::observability::guest
