// The IAM targets of a CloudWatch operation: "cloudwatch:" and the operation name, on the alarm
// and dashboard ARNs its input names, else "*". A pure function of the decoded request, safe from
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "models/endpoint.hpp"

namespace quoravin::services::cloudwatch {

// "arn:aws:cloudwatch:<region>:<account>:alarm:<name>".
std::string alarm_arn(std::string_view region, std::string_view account, std::string_view name);
// "arn:aws:cloudwatch::<account>:dashboard/<name>": dashboards belong to no region.
std::string dashboard_arn(std::string_view account, std::string_view name);

// The targets of `operation` with `input` in `region`, in order; never empty. Throws AwsError:
// "InvalidParameterValue" naming the member that a target needs and the input lacks, "Empty
// authorization targets", or "InvalidAction" for an operation outside the served table.
std::vector<models::endpoint::PermissionTarget> permissions(std::string_view region,
                                                            std::string_view account,
                                                            std::string_view operation,
                                                            const nlohmann::json& input);

}  // namespace quoravin::services::cloudwatch
