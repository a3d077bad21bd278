// The text of one server access log record: the line that a logged request leaves in its
// bucket's outbox and that becomes one object of the log target. A pure function, safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "services/clock/clock.hpp"

namespace quoravin::services::s3::delivery {

// What a logged request contributes to its line.
struct AccessEntry {
    std::string_view account;     // the bucket owner
    std::string_view bucket;
    std::string_view key;         // empty for a bucket-level request
    std::string_view request_id;  // as returned in x-amz-request-id
    std::string_view method;
    int status = 0;
    clock::WallTime time;
};

// The request an access-log record is made for, as its route read it.
struct LoggedRequest {
    std::string_view request_id;  // as returned in x-amz-request-id
    std::string_view method;
    // The service's own delivery (header "x-quoravin-delivery-origin"), which is never logged.
    bool own_delivery = false;
};

// "<account> <bucket> [dd/Mon/yyyy:HH:MM:SS +0000] - - <request id> REST.<method> <key>
// "<method> /<bucket>" <status> - - - - - - - - -" and a line feed; key and bucket
// form-encoded, the month's English abbreviation whatever the locale.
std::string access_log_line(const AccessEntry& entry);

}  // namespace quoravin::services::s3::delivery
