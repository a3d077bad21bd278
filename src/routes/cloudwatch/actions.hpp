// CloudWatch's IAM rows, read from the one decoding of a call: the targets of an operation
// ("cloudwatch:" and the operation name, on the alarm and dashboard ARNs its input names, else
// "*") and the condition keys of its input. Pure functions, safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "models/authorization.hpp"
#include "models/endpoint.hpp"

namespace quoravin::routes::cloudwatch::actions {

// The targets of `operation` with `input` in `region`, in order; never empty. Throws AwsError:
// "InvalidParameterValue" naming the member that a target needs and the input lacks, "Empty
// authorization targets", or "InvalidAction" for an operation outside the served table.
std::vector<models::endpoint::PermissionTarget> targets(std::string_view region,
                                                        std::string_view account,
                                                        std::string_view operation,
                                                        const nlohmann::json& input);

// The condition keys of a decoded call: "cloudwatch:namespace" of PutMetricData, and the request
// tags ("aws:RequestTag/…", "aws:TagKeys").
models::authorization::Context condition_keys(std::string_view operation,
                                              const nlohmann::json& input);

}  // namespace quoravin::routes::cloudwatch::actions
