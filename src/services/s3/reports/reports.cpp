#include "services/s3/reports/reports.hpp"

namespace quoravin::services::s3::reports {

void prepare(const models::s3::Bucket*, models::s3::Bucket&, models::date_time::Instant) {}

}  // namespace quoravin::services::s3::reports
