// The input of CloudTrail's LookupEvents as the request layer decodes it
// (routes/cloudtrail/requests.hpp), with the members of the API's model. A member holds its value
// or the refusal its decoding met, which the lookup raises where it reads that member: a call
// with several faults is refused for the one it meets first. A plain value, made once per call
// and read only after; safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/decoded_member.hpp"
#include "models/error.hpp"

namespace quoravin::services::cloudtrail {

template <class T>
using Member = models::decoding::Member<T>;

// "<code>" (400) "Invalid CloudTrail history request": the refusal of a member of a lookup.
AwsError invalid_history_request(std::string_view code);

struct LookupAttribute {
    std::string key;  // one of the eight attribute keys
    std::string value;
};

struct LookupEvents {
    // Refused whenever given: "UnsupportedOperationException" for "insight" (Insights are not
    // implemented), "InvalidEventCategoryException" else.
    Member<std::optional<std::string>> event_category;
    // 1 to 50: "InvalidMaxResultsException" else.
    Member<std::optional<std::size_t>> max_results;
    // Seconds since the epoch, finite and below 9e12 in magnitude, as milliseconds:
    // "InvalidTimeRangeException" else.
    Member<std::optional<std::int64_t>> start_time;
    Member<std::optional<std::int64_t>> end_time;
    // At most one attribute with a known key and a value of 1 to 2000 bytes ("true" or "false"
    // for "ReadOnly"): "InvalidLookupAttributesException" else.
    Member<std::optional<LookupAttribute>> lookup_attribute;
    // A text of at most max_token_bytes: "InvalidNextTokenException" else.
    Member<std::optional<std::string>> next_token;
    // "StartTime", "EndTime" and "LookupAttributes" as given (null when absent): the lookup a
    // page token is bound to.
    nlohmann::json scope = nlohmann::json::array({nullptr, nullptr, nullptr});
};

}  // namespace quoravin::services::cloudtrail
