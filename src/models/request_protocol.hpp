// The protocols in which requests carry their parameters, and the one each service speaks by
// default. An enumeration and a pure function, safe from any thread.
#pragma once

#include <string_view>

namespace quoravin::models::request {

// How a service's requests carry their parameters.
enum class Protocol {
    // In the path and the query string; the body is the resource itself (S3, Route 53 …).
    Rest,
    // The Action/Version APIs: the query string, then an application/x-www-form-urlencoded body.
    Query,
    // A JSON object in the body (target-header JSON and REST-JSON services), and the query string.
    Json,
};

// The protocol of the service named `service` when no endpoint says otherwise: Rest for the S3
// family, Route 53 and CloudWatch, Query for the Action/Version APIs, Json for the rest.
Protocol service_protocol(std::string_view service);

}  // namespace quoravin::models::request
