// The metadata journal of a bucket as the S3 commit feeds it: the rows that a change implies,
// appended to the candidate's reporting state while the bucket has a metadata configuration (a
// change of any other bucket adds nothing). Stateless, safe from any thread.
#pragma once

#include "models/date_time.hpp"
#include "models/s3/records.hpp"

namespace quoravin::services::s3::reports {

// Appends the rows of the change from `previous` to `candidate` to the candidate's journal
// (`record_journal`) and saves the state, when the candidate has a metadata configuration.
// Throws the state's, the journal's and `save`'s errors.
void prepare(const models::s3::Bucket* previous, models::s3::Bucket& candidate,
             models::date_time::Instant now);

}  // namespace quoravin::services::s3::reports
