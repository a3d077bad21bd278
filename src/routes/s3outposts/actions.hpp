// The IAM rows of the S3 on Outposts endpoint API: one target per call, the action
// "s3-outposts:" + the operation on the Outpost the call names
// ("arn:<partition>:s3-outposts:<region>:<account>:outpost/<id>", "*" when it names none). Pure
// functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"

namespace quoravin::routes::s3outposts {

std::vector<models::endpoint::PermissionTarget> operation_targets(std::string_view operation,
                                                                  const nlohmann::json& input,
                                                                  std::string_view region,
                                                                  std::string_view account);

}  // namespace quoravin::routes::s3outposts
