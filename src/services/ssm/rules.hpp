// The shared rules of the Parameter Store: parameter ARNs, the name and label rules, parameter
// policies (parsing, expiry, rendering) and the filter rules of the listings. Pure functions,
// safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ssm/requests.hpp"

namespace quoravin::services::ssm {

// The three kinds of parameter and the tiers a version is stored under.
inline constexpr std::string_view string_kind = "String";
inline constexpr std::string_view string_list_kind = "StringList";
inline constexpr std::string_view secure_kind = "SecureString";
inline constexpr std::string_view standard_tier = "Standard";
inline constexpr std::string_view advanced_tier = "Advanced";
inline constexpr std::string_view intelligent_tier = "Intelligent-Tiering";
// The versions a parameter keeps.
inline constexpr std::size_t max_versions = 100;
// The key a SecureString is shown under when no KMS key was named.
inline constexpr std::string_view default_key = "alias/aws/ssm";
// Names under this prefix are answered from Secrets Manager.
inline constexpr std::string_view reference_prefix = "/aws/reference/secretsmanager/";

// models::ssm::parameter_arn_prefix.
std::string arn_prefix(std::string_view region, std::string_view account);
// The prefix followed by `name` without its leading "/" characters.
std::string parameter_arn(std::string_view region, std::string_view account, std::string_view name);
// `name` without its leading "/" characters.
std::string_view unslashed(std::string_view name);

// Throws "ValidationException" "Invalid parameter name or hierarchy" unless `name` is a valid
// parameter name whose ARN (`arn_length` bytes) fits.
void validate_name(std::string_view name, std::size_t arn_length);
bool valid_label(std::string_view label);

// The policies a Policies text gives: empty, or one Expiration policy as written. Throws the
// policy errors ("ValidationException", "PoliciesLimitExceededException",
// "InvalidPolicyTypeException", "UnsupportedOperation", "InvalidPolicyAttributeException",
// "IncompatiblePolicyException").
nlohmann::json parse_policies(std::string_view text);
// The expiry instant (seconds since the epoch, from whole milliseconds) of the first Expiration
// policy; none without one or when its timestamp does not read.
std::optional<double> expiration(const nlohmann::json& policies);
// [{"PolicyStatus": "Pending", "PolicyText": ..., "PolicyType": ...}] for each policy.
nlohmann::json encoded_policies(const nlohmann::json& policies);

// Throws "InvalidFilterKey" "Unsupported parameter filter or option" for a filter the by-path
// listing (`by_path`) or DescribeParameters does not take.
void validate_filters(const std::vector<models::ssm::ParameterFilter>& filters, bool by_path);
// A filter's option, "Equals" when it gives none.
std::string_view option_of(const models::ssm::ParameterFilter& filter);

}  // namespace quoravin::services::ssm
