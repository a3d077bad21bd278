// The Storage Lens measurement: for one stored configuration, the counts of the S3 buckets it
// selects and of the objects that fall into each group it selects, read from S3's published
// bucket records (shared, never copied) without reading a body. Pure functions over the records
// they are given; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"
#include "models/s3/records.hpp"
#include "models/s3control/state.hpp"

namespace quoravin::services::s3control::lens {

// One selected bucket's counts.
struct BucketCounts {
    std::string bucket;
    std::string region;
    std::uint64_t current_objects = 0;
    std::uint64_t current_bytes = 0;
    std::uint64_t noncurrent_objects = 0;
    std::uint64_t noncurrent_bytes = 0;
    std::uint64_t delete_markers = 0;
};

// One selected group's totals over the current objects of the selected buckets.
struct GroupCounts {
    std::string name;
    std::uint64_t objects = 0;
    std::uint64_t bytes = 0;
};

struct Measurement {
    std::vector<BucketCounts> buckets;  // in the order of the bucket records given
    std::vector<GroupCounts> groups;    // those with a match, by name in byte order
};

// Whether the configuration document (`config` of a record) selects the bucket: its `Include`
// absent or matching, its `Exclude` absent or not matching, each by `Buckets` (bucket ARNs) and
// `Regions`.
bool included(const nlohmann::json& configuration, std::string_view bucket,
              std::string_view region);
// Whether the object at `key` matches a group filter at `now` (an empty filter matches all).
bool matches_filter(const nlohmann::json& filter, std::string_view key,
                    const models::s3::Object& object, models::date_time::Instant now);

// The measurement of the configuration stored at "<region>/configuration/<id>" of `state`, over
// `buckets` (every bucket of S3, by name), with the groups of its own region that its group
// selection keeps. Throws "NoSuchConfiguration" (404) when no such configuration is stored.
Measurement storage_lens_measurements(const models::s3control::ControlState& state,
                                      const std::vector<models::s3::BucketPtr>& buckets,
                                      const std::string& id, const std::string& region,
                                      models::date_time::Instant now);

}  // namespace quoravin::services::s3control::lens
