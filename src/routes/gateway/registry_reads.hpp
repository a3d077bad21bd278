// The operation registry's readings of a request (services/observability/registry/registry.hpp
// holds the inventory and the classifications they read): the API operation a request names,
// the action it names in its own parameters, and the allow-listed identifiers it carries, each
// read from the request as its endpoint's protocol decoded it. Pure functions; safe from any
// thread once the registry is installed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/audit_classification.hpp"
#include "models/observability/records.hpp"
#include "models/request.hpp"

namespace quoravin::routes::gateway::registry_reads {

using models::audit::Operation;

// The operation of a request, or nothing when the registry cannot name it.
std::optional<Operation> operation(const AwsRequest& request);
// The same against another inventory (tests).
std::optional<Operation> operation(const AwsRequest& request, const nlohmann::json& inventory);

// The first "Action" parameter of the query or form body, else the text after the last "." of
// "x-amz-target", else "HTTP:" and the method.
std::string request_action(const AwsRequest& request);

// The action name of a request as IAM's activity records know it: what its service's
// classification names, else request_action. Never fails.
std::string activity_action(const AwsRequest& request);

struct Parameters {
    nlohmann::json parameters = nlohmann::json::object();
    std::vector<models::observability::ResourceReference> resources;
};

// The allow-listed identifiers of a request whose operation is known, and the resources they
// name, read from the request's parameters as its endpoint's protocol decoded them
// (models/request_parameters.hpp): the JSON body's members first, then the query pairs.
Parameters parameters(const AwsRequest& request);

}  // namespace quoravin::routes::gateway::registry_reads
