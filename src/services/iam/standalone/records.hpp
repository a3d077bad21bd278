// The records of the standalone-account area of the IAM state: delegation requests (a partner's
// request for time-limited permissions built from a policy template), the checks of their input,
// the account properties, and the keys under which `account_settings` keeps them all. Records
// are plain values written as JSON objects whose members stand in byte order of their names,
// absent optional members as null. Stateless functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"
#include "models/error.hpp"

namespace quoravin::services::iam::standalone {

using Instant = models::date_time::Instant;

// Keys of `account_settings`.
inline constexpr std::string_view request_prefix = "standalone/request/";
inline constexpr std::string_view template_prefix = "standalone/template/";
inline constexpr std::string_view notification_prefix = "standalone/notification/";
inline constexpr std::string_view federation_key = "standalone/federation";
inline constexpr std::string_view properties_key = "standalone/properties";

struct DelegationParameter {
    std::string name;
    std::string kind;  // "string" or "stringList"
    std::vector<std::string> values;
    bool operator==(const DelegationParameter&) const = default;
};

struct DelegationPermission {
    std::string template_arn;  // member "template"
    std::vector<DelegationParameter> parameters;
    bool operator==(const DelegationPermission&) const = default;
};

struct NewDelegation {
    std::string description;
    std::string notification;  // the SNS topic ARN of the request's state changes
    std::string workflow;
    std::int64_t duration = 0;  // seconds
    DelegationPermission permissions;
    bool only_owner = false;
    std::optional<std::string> owner_account;
    std::optional<std::string> redirect;
    std::optional<std::string> message;
    bool operator==(const NewDelegation&) const = default;
};

struct DelegationRequest {
    std::string id;
    NewDelegation input;
    std::string state;
    std::string requestor;
    std::optional<std::string> owner;
    std::optional<std::string> approver;
    std::optional<std::string> notes;
    std::optional<std::string> rejection;
    std::string policy;
    Instant created;
    Instant updated;
    Instant expires;
    bool operator==(const DelegationRequest&) const = default;
};

// The account properties, key to value, in byte order of the keys.
using Properties = std::map<std::string, std::string>;

nlohmann::json to_json(const DelegationParameter& parameter);
nlohmann::json to_json(const DelegationPermission& permission);
nlohmann::json to_json(const NewDelegation& delegation);
nlohmann::json to_json(const DelegationRequest& request);

// A stored entry read back as its record: other members ignored, null and missing optional
// members alike. Anything else is "ServiceFailure" (500) "Invalid standalone catalog record".
template <class Record>
Record decode(const nlohmann::json& stored);
template <>
DelegationRequest decode<DelegationRequest>(const nlohmann::json& stored);
template <>
Properties decode<Properties>(const nlohmann::json& stored);

// Every refusal below is "InvalidInput" (400) unless said otherwise.

// 0 to `maximum` characters (Unicode scalar values), each TAB, LF, CR, U+0020..U+007E or
// U+00A1..U+00FF: "Text is outside the supported character or length constraints".
void validate_text(std::string_view text, std::size_t minimum, std::size_t maximum);
// "arn:<partition>:iam::<account>:<prefix><more>", 20 to 2048 bytes: "Invalid IAM entity ARN".
void validate_arn(std::string_view arn, std::string_view prefix);
// The input of CreateDelegationRequest, checked in a fixed order; the first failure is thrown.
void validate_delegation(const NewDelegation& delegation, std::string_view account);
// The properties of one PutAccountProperties: one namespace, "Namespace/Name" keys.
void validate_properties(const Properties& properties);

// 20 to 2048 bytes beginning "arn:", each a letter, a digit or one of ":/+=,.@_-".
bool identity_arn(std::string_view arn);

}  // namespace quoravin::services::iam::standalone
