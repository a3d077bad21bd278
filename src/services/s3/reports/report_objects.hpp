// The bodies, keys and checkpoints of the report objects the report worker writes: the inventory
// and analytics CSV files and the metrics document of one configuration for one period, and the
// period arithmetic that says when a report is due. Pure functions over values the caller owns;
// safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/csv_field.hpp"
#include "models/date_time.hpp"
#include "models/s3/records.hpp"
#include "services/s3/reports/versions.hpp"

namespace quoravin::services::s3::reports {

inline constexpr std::int64_t kDailyPeriod = 86'400;
inline constexpr std::int64_t kWeeklyPeriod = 604'800;

// 604,800 s when `Schedule`.`Frequency` is "Weekly", else 86,400 s.
std::int64_t period_length(const nlohmann::json& configuration);
// The number of the period of `length` seconds that holds `now` (floor division, so periods
// start at multiples of `length` after the epoch; weekly ones on Thursdays).
std::int64_t period_number(models::date_time::Instant now, std::int64_t length);

// The field enclosed in double quotes, every double quote inside doubled; nothing else escaped.
using models::csv_field;

// The inventory CSV: the header line and one line of the ten columns per entry.
std::string inventory_csv(std::string_view bucket, const std::vector<VersionEntry>& entries);
// The analytics CSV: the header line and one line per storage class of the latest versions
// that are not delete markers, in byte order of the classes.
std::string analytics_csv(std::string_view bucket, const std::vector<VersionEntry>& entries);
// The metrics document, compact JSON with its members in byte order of their names.
std::string metrics_document(std::string_view bucket, std::string_view id,
                             const std::vector<VersionEntry>& entries,
                             models::date_time::Instant now);

// The key of the report of configuration `id` of kind `kind` of `source` for period `period`,
// under the destination `prefix` (trailing "/" removed; ignored for metrics, which go under the
// source's own "_quoravin/reports/metrics/").
std::string report_key(std::string_view kind, std::string_view source, std::string_view id,
                       std::string_view prefix, std::int64_t period);
// The checkpoint a report object carries: the digest of [source, kind, id, period, C], with the
// configuration's `generation` last when there is one.
std::string report_checkpoint(std::string_view source, std::string_view kind, std::string_view id,
                              std::int64_t period, const nlohmann::json& configuration,
                              std::string_view generation = {});

}  // namespace quoravin::services::s3::reports
