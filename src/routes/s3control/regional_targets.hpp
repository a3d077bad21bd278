// The permission targets of regional S3 Control requests: multi-region access points (actions
// "s3:…" on the MRAP's ARN) and S3 on Outposts resources (actions "s3-outposts:…" on Outposts
// buckets and access points). A pure function of the operation, its input, the region, the
// installed regional configuration and one published state; safe from any thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/config/local_regional_config.hpp"
#include "models/endpoint.hpp"
#include "models/s3control/state.hpp"
#include "services/s3control/resolution.hpp"

namespace quoravin::routes::s3control {

using RegionalTargets = std::vector<models::endpoint::PermissionTarget>;
// The "Arn" text of the MRAP named `name` (its name, alias or ARN); none when there is no such
// MRAP or its "Arn" is no text.
using MrapArn = std::function<std::optional<std::string>(const std::string& name)>;

// What a regional request needs, in order; none when it is no regional request (the general
// table of S3 Control decides then, actions.hpp). `config` is null without a regional
// configuration; `access_points` is the resolution index of the published state. Ill-typed or
// missing input members only change which rule applies.
std::optional<RegionalTargets> regional_targets(
    std::string_view operation, const nlohmann::json& input, std::string_view region,
    std::string_view account, const models::config::LocalRegionalConfig* config,
    const services::s3control::resolution::Index& access_points, const MrapArn& mrap_arn);

// Whether `value` is an Outposts bucket ARN: a text of at least 20 bytes beginning
// "arn:<partition>:s3-outposts:".
bool outposts_bucket_arn(const nlohmann::json& value);

}  // namespace quoravin::routes::s3control
