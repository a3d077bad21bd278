// The metadata journal of a bucket as the S3 commit feeds it: the rows that a change implies,
// appended to the candidate's reporting state. Until reports are built no bucket keeps a journal
// and a change adds nothing. Stateless, safe from any thread.
#pragma once

#include "models/date_time.hpp"
#include "models/s3/records.hpp"

namespace quoravin::services::s3::reports {

void prepare(const models::s3::Bucket* previous, models::s3::Bucket& candidate,
             models::date_time::Instant now);

}  // namespace quoravin::services::s3::reports
