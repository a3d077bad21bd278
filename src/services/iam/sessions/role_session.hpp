// RoleSession: one temporary credential that the emulator issued (an assumed role, a service or
// workload session, an S3 Express directory session or an S3 Access Grants session), with its
// JSON form and the check of a presented session token. A plain value that owns all its texts;
// copies are independent and may be shared between threads. It holds a secret and a token:
// there is deliberately no formatter, and it must never be logged.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"
#include "models/workload.hpp"

namespace quoravin::services::iam::sessions {

using Instant = models::date_time::Instant;

struct RoleSession {
    std::optional<nlohmann::json> directory_binding;  // S3 Express directory sessions only
    std::string key;                                  // access key id, "ASIA…"
    std::string secret;
    std::string token;
    std::string arn;       // the session principal (models::iam::assumed_role_arn)
    std::string role_arn;  // the role whose permissions the session carries
    std::string role_id;   // that role's unique id
    std::string user_id;   // the session's unique user id ("AROA…:name")
    Instant expires;
    std::vector<std::string> policies;            // session policy documents, in order
    std::optional<nlohmann::json> grant_binding;  // S3 Access Grants sessions only
    std::optional<models::workload::WorkloadBinding> workload;  // workload sessions only
    std::optional<Instant> issued;

    bool operator==(const RoleSession&) const = default;

    // Refuses a presented token (absent counts as empty) that differs from `token` with
    // "InvalidClientTokenId" (403) "Invalid session token", comparing every byte whatever the
    // first difference; then a session whose expiry is not after `now` with "ExpiredToken".
    void verify_token(const std::optional<std::string>& presented, Instant now) const;
};

// The record as one compact JSON object, members in field order, absent optionals as null.
std::string to_json_text(const RoleSession& session);

// The refusal of a text that is not a record.
struct UnreadableSession : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a record: members in any order, unknown members skipped, missing or null optionals
// absent, times from any RFC 3339 text. Throws UnreadableSession for a missing required
// member, a repeated member, a value of the wrong type or anything after the object.
RoleSession from_json_text(std::string_view text);

}  // namespace quoravin::services::iam::sessions
