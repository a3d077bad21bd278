// The S3 Access Grants family of S3 Control: instances and their resource policy, locations,
// grants and the Identity Center association. Records live in the `grants` member of the state
// under "<region>:instance", "<region>:policy", "<region>:location:<id>" and
// "<region>:grant:<id>"; there is at most one instance per region, with the id "default".
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/s3control/state.hpp"

namespace quoravin::services::s3control {
class S3Control;
}

namespace quoravin::services::s3control::grants {

// At most this many locations and grants in one region.
inline constexpr std::size_t max_locations = 1'000;
inline constexpr std::size_t max_grants = 100'000;

// The keys of a region's records.
std::string instance_key(std::string_view region);
std::string policy_key(std::string_view region);
std::string location_key(std::string_view region, std::string_view id);
std::string grant_key(std::string_view region, std::string_view id);
// "arn:aws:s3:<region>:<account>:access-grants/default".
std::string instance_arn(std::string_view region, std::string_view account);

// The text `member` of `record`; empty when it is not a text.
std::string text_member(const nlohmann::json& record, std::string_view member);
// Every record of `grants` in `state` under the key `prefix`, in key order, until `visit`
// answers true.
void each_under(const models::s3control::ControlState& state, const std::string& prefix,
                const std::function<bool(const std::string&, const nlohmann::json&)>& visit);

// Whether the family serves `operation` (names compared with their case).
bool serves(const std::string& operation);
// The family's answer to one of its operations in `region`. Throws AwsError.
nlohmann::json operation(S3Control& control, const std::string& operation,
                         const nlohmann::json& input, const std::string& region);

}  // namespace quoravin::services::s3control::grants
