// The credential report: one CSV line for the account root and one per IAM user with the state and
// last use of their console password, MFA, access keys and signing certificates. The report
// record lives in the account settings under "credential_report"; generation runs as a background
// task. Stateless functions, safe from any thread; the state functions run inside an IAM catalog
// read or transaction.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::authentication::reports {

inline constexpr std::string_view report_key = "credential_report";
// A report this many seconds old or older has expired.
inline constexpr std::int64_t report_lifetime = 14400;

struct CredentialReport {
    std::string state;      // "STARTED" or "COMPLETE"
    std::string generated;  // RFC 3339, offset +00:00
    std::string content;    // the CSV; empty while "STARTED"

    bool operator==(const CredentialReport&) const = default;
};

nlohmann::json to_json(const CredentialReport& report);
// The stored record: an object with the three texts, or an array of exactly three texts in field
// order; nothing for anything else.
std::optional<CredentialReport> read_report(const nlohmann::json& stored);

// The CSV of the account: the header, the root row, then a row per user in name order; every
// value quoted (quotes doubled), every line ending in a line feed.
std::string credential_csv(const catalog::IamState& state, std::string_view account,
                           bool root_configured);

}  // namespace quoravin::services::iam::authentication::reports
