// The Storage Lens family of S3 Control: the account's configurations and groups, their tags and
// listings. Records live in the `storage` member of the state under "<region>/configuration/<id>"
// and "<region>/group/<name>"; at most `max_records` of them, all regions and both kinds counted
// together. Stateless functions over the S3Control they are given; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/s3control/state.hpp"

namespace quoravin::services::s3control {
class S3Control;
}

namespace quoravin::services::s3control::lens {

inline constexpr std::size_t max_records = 1'000;

// The keys of a region's records, and their ARNs.
std::string configuration_key(std::string_view region, std::string_view id);
std::string group_key(std::string_view region, std::string_view name);
std::string configuration_arn(std::string_view region, std::string_view account,
                              std::string_view id);
std::string group_arn(std::string_view region, std::string_view account, std::string_view name);

// The records of `storage` whose keys begin with `prefix`, in key order.
std::vector<const nlohmann::json*> records_under(const models::s3control::ControlState& state,
                                                 const std::string& prefix);

// "NoSuchConfiguration" (404) "Storage Lens record does not exist".
AwsError no_record();

// Whether the family serves `operation` (names compared with their case).
bool serves(const std::string& operation);
// The answer to one of the family's operations in `region`; `unavailable()` for another name.
// Throws AwsError.
nlohmann::json lens_operation(S3Control& control, const std::string& operation,
                              const nlohmann::json& input, const std::string& region);
// One page of the region's records of `kind` ("configuration" or "group") under the reply member
// `list_member`, from the input's `NextToken` (a decimal offset) and `MaxResults` (1 to 1000,
// default 100). Throws "InvalidRequest" (400) "Invalid token".
nlohmann::json lens_list(const S3Control& control, std::string_view kind, const char* list_member,
                         const nlohmann::json& input, const std::string& region);

}  // namespace quoravin::services::s3control::lens
