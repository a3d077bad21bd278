// The protocols in which requests carry their parameters; each service's descriptor names its
// own. An enumeration, safe from any thread.
#pragma once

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

}  // namespace quoravin::models::request
