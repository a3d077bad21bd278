// CheckReport: what one check of the stored objects of the S3 service found (`S3::check_stored`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quoravin::services::s3 {

struct CheckReport {
    std::uint64_t records = 0;  // records compared with their blobs
    // The records set aside, one line each: bucket, key, version, blob and what was wrong.
    std::vector<std::string> set_aside;
    bool stopped = false;  // the check was stopped before it ended
};

}  // namespace quoravin::services::s3
