// The activity reports. The credential report: one CSV line for the account root and one per IAM
// user with the state and last use of their console password, MFA, access keys and signing
// certificates, kept in the account settings under "credential_report". The service-last-accessed
// jobs: the last accesses of the principals an entity stands for, each job kept under
// "activity_job:" + its id. Both are filled in by background tasks. Stateless functions, safe
// from any thread; the state functions run inside an IAM catalog read or transaction.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/iam/authentication/activity.hpp"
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

// The account setting of a service-last-accessed job is this prefix followed by the job's id.
inline constexpr std::string_view job_prefix = "activity_job:";

// A service-last-accessed job: "IN_PROGRESS" until its task stores the outcome, then "COMPLETED"
// with the collected records or "FAILED" with the code of the error that stopped it.
// What EntityInfo tells of the principal behind a record's ARN.
struct EntityDetails {
    std::string type = "USER";
    std::string id;
    std::string path = "/";
};

struct AccessJob {
    std::string id;
    std::string status;
    std::string started;                   // RFC 3339, offset +00:00
    std::optional<std::string> completed;  // set once the task ended
    std::string arn;                       // the entity, as the caller named it
    std::string granularity;               // "SERVICE_LEVEL" or "ACTION_LEVEL"
    std::vector<activity::ServiceAccess> records;
    std::optional<std::string> error;  // an AWS error code, on a failed job only

    bool operator==(const AccessJob&) const = default;
};

// All eight members; an absent completion time or error as null.
nlohmann::json to_json(const AccessJob& job);
// The stored job; nothing when a required member is missing, a member has the wrong type or a
// record does not read. Missing and null optional members read alike; other members are ignored.
std::optional<AccessJob> read_job(const nlohmann::json& stored);

// True when `arn` names a user, group or role (by its stored ARN) or a managed policy (by its
// key): what a job can report on.
bool access_entity_exists(const catalog::IamState& state, std::string_view arn);
// The last-access records of the principals that the entity `arn` stands for (the user, the
// role, a group's members, or the users holding a managed policy directly or through a group),
// in the key order of the records. Throws "NoSuchEntity" (404) "Activity principal does not
// exist" when `arn` names no such entity. Reads only the records' key range of the settings.
std::vector<activity::ServiceAccess> access_records(const catalog::IamState& state,
                                                    std::string_view arn);

}  // namespace quoravin::services::iam::authentication::reports
