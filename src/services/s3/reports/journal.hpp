// The metadata journal of a bucket: the rows that one committed change of the bucket adds (an
// UPSERT for every version whose row is new or changed, a DELETE_MARKER for a new delete marker,
// a DELETE for every version gone), numbered from the state's sequence. A pure function over
// values the caller owns; safe from any thread.
#pragma once

#include <cstddef>

#include "models/date_time.hpp"
#include "models/s3/records.hpp"
#include "services/s3/reports/state.hpp"

namespace quoravin::services::s3::reports {

// The most rows a journal holds.
inline constexpr std::size_t max_journal_rows = 100000;

// Appends to `state.journal` the rows of the change from `previous` (none: the bucket is new) to
// `next`: of the versions of the keys whose current version or version list differs, found
// through the maps' own difference, so that the cost follows the keys changed. Identities (key,
// NUL, version id or "null") in byte order, new and changed rows first, then the rows of versions
// gone; each takes the next `sequence` as its event_id and `now` as recorded_at. Throws
// "ServiceQuotaExceeded" "Metadata journal exceeds 100000 rows" (400) past `max_journal_rows`;
// `state` is then unspecified.
void record_journal(const models::s3::Bucket* previous, const models::s3::Bucket& next,
                    State& state, models::date_time::Instant now);

}  // namespace quoravin::services::s3::reports
