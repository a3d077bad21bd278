// The server access logging configuration of a bucket: the reader of a BucketLoggingStatus
// document (kept verbatim as the bucket's "logging" setting) into its log target, or nothing when
// logging is off. A pure function, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::services::s3::delivery {

// Where the access-log records of a bucket go.
struct LogTarget {
    std::string bucket;  // TargetBucket text, not examined further here
    std::string prefix;  // TargetPrefix text; empty when absent
    bool operator==(const LogTarget&) const = default;
};

// Reads a BucketLoggingStatus: nothing when it holds no LoggingEnabled. Throws "InvalidArgument"
// 400 ("Invalid XML", "Expected BucketLoggingStatus", "TargetBucket required") or
// "NotImplemented" 501 ("Unsupported configuration field", "ACL grants and partitioned logging
// prefixes are unsupported").
std::optional<LogTarget> logging(std::string_view body);

}  // namespace quoravin::services::s3::delivery
