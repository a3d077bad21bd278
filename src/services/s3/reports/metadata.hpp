// The rules of a bucket's metadata table configuration document: the two generations ("v1": one
// journal table named by the client; "v2": journal, inventory and annotation sections) and the
// members each must carry. Pure functions over JSON the caller owns; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"
#include "models/s3/records.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/reports/state.hpp"

namespace quoravin::services::s3::reports {

// Checks `configuration` as a document of `generation`. Throws "InvalidArgument" "Invalid
// reporting configuration" (400) for a missing or malformed member or another generation, and
// "NotImplemented" "Metadata projections currently support destination SSE-S3 only" (501) for a
// section encrypted otherwise than with "AES256".
void validate_metadata(std::string_view generation, const nlohmann::json& configuration);

// The member `name` of `value` when it is an object that has one; a shared null otherwise.
inline const nlohmann::json& metadata_field(const nlohmann::json& value, std::string_view name) {
    static const nlohmann::json none;
    if (!value.is_object()) return none;
    const auto found = value.find(name);
    return found == value.end() ? none : *found;
}

// Whether the receipt key `key` belongs to a metadata projection ("metadata/…").
inline bool metadata_receipt(std::string_view key) { return key.starts_with("metadata/"); }

// The most rows one projection holds.
inline constexpr std::size_t max_projection_rows = 100000;

// The rows a target's table must hold, and their checkpoint.
struct Projection {
    std::vector<nlohmann::json> rows;
    std::string checkpoint;  // digest of [metadata record, target, rows]
    std::string key;         // the work key: "metadata/" + kind
};

// The journal's expiry cutoff of the metadata record at `now`: none while expiry is off.
std::optional<models::date_time::Instant> journal_cutoff(const nlohmann::json& metadata,
                                                         models::date_time::Instant now);

// Whether a journal row was recorded at or after `cutoff` (a row without a readable
// "recorded_at" was not).
bool recorded_since(const nlohmann::json& row, models::date_time::Instant cutoff);

// The rows and checkpoint of `target` of `bucket` whose reports state is `state`: the journal
// (without the expired rows), the inventory of every version, or the annotations of every
// version (their payloads opened through `s3`'s store). Throws "InvalidArgument" "Invalid
// reporting configuration" (400) for a target without a known "kind", "NotImplemented"
// "Metadata projection exceeds 100000 rows" (501) past `max_projection_rows`, and the errors of
// reading and opening annotations.
Projection metadata_projection(const models::s3::Bucket& bucket, const State& state,
                               const nlohmann::json& target, models::date_time::Instant now,
                               const S3Components* s3 = nullptr);

}  // namespace quoravin::services::s3::reports
