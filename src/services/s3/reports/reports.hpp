// The metadata journal of a bucket as the S3 commit feeds it: the rows that a change implies,
// appended to the candidate's reporting state while the bucket has a metadata configuration (a
// change of any other bucket adds nothing). Stateless, safe from any thread.
#pragma once

#include "models/date_time.hpp"
#include "models/s3/records.hpp"
#include "services/s3/catalog/catalog.hpp"

namespace quoravin::services::s3::reports {

// Appends the rows of the change from `previous` to `candidate` to the candidate's journal
// (`record_journal`) and saves the state, when the candidate has a metadata configuration.
// Throws the state's, the journal's and `save`'s errors.
void prepare(const models::s3::Bucket* previous, models::s3::Bucket& candidate,
             models::date_time::Instant now);

// Moves the journal rows that loaded settings still hold (as written before the journal had rows
// of its own) into the buckets' journals, storing each bucket so changed through `catalog`. A
// bucket whose state does not read or whose store fails keeps its loaded value: its state reads
// the same, and its next commit moves the rows.
void migrate_journals(catalog::Catalog& catalog, BucketMap& buckets);

}  // namespace quoravin::services::s3::reports
