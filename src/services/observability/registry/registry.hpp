// The operation registry: names the API operation of a request and whether it only reads and is
// a management or a data event, picks the identifiers of a request that may appear in its audit
// event, and summarises the entries of a batch reply. Free functions over the embedded operation
// inventory; they never fail and are safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/observability/records.hpp"
#include "models/request.hpp"
#include "services/observability/registry/services.hpp"

namespace quoravin::services::observability::registry {

struct Operation {
    std::string name;
    bool read_only = false;
    bool management = true;

    bool operator==(const Operation&) const = default;
};

// The operation of a request, or nothing when the registry cannot name it.
std::optional<Operation> operation(const AwsRequest& request);
// The same against another inventory (tests).
std::optional<Operation> operation(const AwsRequest& request, const nlohmann::json& inventory);

// The operation named by method and path for the services whose REST paths name it ("lambda",
// "route53", "elasticfilesystem", "apigateway"); nothing for other services and paths.
std::optional<Operation> path_operation(std::string_view service, std::string_view method,
                                        std::string_view path);

// The identifier that a REST path carries (Lambda's function name, API Gateway's domain name or
// API id, EFS's file system id), as (parameter name, value).
std::optional<std::pair<std::string_view, std::string>> path_identifier(std::string_view service,
                                                                        std::string_view path);

struct Parameters {
    nlohmann::json parameters = nlohmann::json::object();
    std::vector<models::observability::ResourceReference> resources;
};

// The allow-listed identifiers of a request whose operation is known, and the resources they
// name, read from the request's parameters as its endpoint's protocol decoded them
// (models/request_parameters.hpp): the JSON body's members first, then the query pairs.
Parameters parameters(const AwsRequest& request);

// The most of a reply body that the audit reads (error codes, batch summaries); a longer body
// offers none.
inline constexpr std::size_t response_parse_limit = 1'048'576;

// The entry-by-entry outcome of a batch reply, or null when the reply is no batch summary (or
// its body is longer than response_parse_limit). Only a body that names a count is parsed.
nlohmann::json batch_outcomes(const AwsResponse& response);

// True when `value` may be recorded as an identifier: 1 to 512 bytes of ASCII letters, digits
// and "-._/:@".
bool acceptable_identifier(std::string_view value);

// The body read as JSON; null when it is not JSON (or nests too deeply).
nlohmann::json json_body(const Body& body);

}  // namespace quoravin::services::observability::registry
