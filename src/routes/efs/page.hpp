// Paging of the EFS describe operations and the string-array reader of EFS bodies. Markers are
// the shared paging tokens (models/aws/paging.hpp), bound to the query that issued them: region,
// method, path and the query parameters other than the paging ones. A later page is cut afresh
// from the current list. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/request.hpp"

namespace quoravin::routes::efs {

// The query parameters that carry the page size and the marker, and the reply member of the next
// marker. `echo`: the reply repeats the received marker under `marker`.
struct Paging {
    std::string_view size;
    std::string_view marker;
    std::string_view next;
    bool echo = true;
};

// "MaxItems", "Marker", "NextMarker", echoed: every describe operation.
inline constexpr Paging markers{"MaxItems", "Marker", "NextMarker", true};
// "MaxResults", "NextToken", "NextToken", not echoed: DescribeAccessPoints and
// ListTagsForResource as the SDKs page them.
inline constexpr Paging tokens{"MaxResults", "NextToken", "NextToken", false};

// "BadRequest" (400) with `message`: the refusal of every malformed EFS input.
AwsError bad_request(std::string message);

// `markers` when the request names "MaxItems" or "Marker"; else `tokens`, the names the SDKs'
// paginators follow (a first page asked with no paging parameter at all carries "NextToken").
const Paging& token_paging(const AwsRequest& request);

// One page of the whole, ordered `items`: {key: [...], marker: received (when echoed and
// sent), next: the marker of the end (when items follow)}. Throws "BadRequest" (400): "Invalid
// MaxItems", "MaxItems must be 1 to 100", "Invalid Marker", "Marker belongs to another query",
// "Expired Marker" (the names those of `paging`).
nlohmann::json page(const std::vector<nlohmann::json>& items, const AwsRequest& request,
                    std::string_view key, const Paging& paging = markers);

// The texts of the array of strings `body[member]`; else "BadRequest" "Expected string array"
// (400).
std::vector<std::string> strings(const nlohmann::json& body, std::string_view member);

}  // namespace quoravin::routes::efs
