// The Storage Lens export: once per UTC day (of the service clock), every enabled configuration
// with an S3 bucket destination writes "metrics.csv" and, when a group matched, "groups.csv" into
// that bucket, each object carrying its receipt so that one configuration and day is written once
// whatever a pass met; then it marks the day in the configuration's `last_export`. Runs on the
// S3 Control worker's thread, one pass at a time; requests interleave with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "models/date_time.hpp"
#include "services/s3control/faces.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/lens/measurement.hpp"

namespace quoravin::services::s3control::lens {

// The stored header that carries an export's receipt.
inline constexpr std::string_view receipt_header = "x-quoravin-lens-receipt";

// "2026-03-05": the UTC date of `now`.
std::string export_date(models::date_time::Instant now);
// The key of metrics.csv in the destination: the `Prefix` without its leading and trailing "/"
// (none when that leaves nothing, or it is no text), "StorageLens/", the id, the date.
std::string metrics_key(const nlohmann::json& prefix, std::string_view id, std::string_view date);
// The two CSV bodies of a measurement ("\n" line ends, no quoting).
std::string metrics_csv(const Measurement& measurement);
std::string groups_csv(const Measurement& measurement);

// One export pass over every due configuration, in key order. A configuration whose export
// fails stays due and the pass goes on with the next; the first such error is thrown at the end.
// Answers the number of configurations exported. The reports go through `delivery` (the jobs'
// objects and authorizer).
std::size_t publish_lens(ControlComponents& control, const ObjectDelivery& delivery);

}  // namespace quoravin::services::s3control::lens
