// The model-driven decoder of S3-family requests: once the operation is recognised (from what
// `family_target` reads of the request), the request (path labels, query parameters, headers,
// an XML or JSON body) is mapped onto the operation's input shape as one JSON object keyed by
// member names. Keeps nothing between calls; safe to
// call from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "models/request.hpp"
#include "services/s3/families/families.hpp"

namespace quoravin::routes::s3family {

struct Decoded {
    nlohmann::json input = nlohmann::json::object();  // member name → value
    std::string_view family;                          // "s3control", "s3tables", …
    std::string_view operation;                       // "GetAccessPoint", …
};

// What the family index reads of `request` (views into it).
services::s3::families::Target family_target(const AwsRequest& request);

// Decodes `request`. Throws AwsError: the recognition's own errors unchanged
// ("Unrecognized S3 family operation" 501, "Ambiguous S3 family operation" 400, "Invalid UTF-8
// in key" 400), "Missing parameter " and the member name (400) for an absent required member,
// and "InvalidRequest" "Invalid S3 family request" (400) for anything else the operation does
// not accept.
Decoded decode(const AwsRequest& request);

}  // namespace quoravin::routes::s3family
