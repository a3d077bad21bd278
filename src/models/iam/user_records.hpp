// The typed IAM records of users, groups and user credentials. Plain values (copies are deep).
// Their JSON form is the stored one: an object with every member present (a credential's
// optional members only when set), read back strictly: a member of the wrong type, or a missing
// required one, refuses the whole record with UnreadableRecord. Written back, a record read from
// its JSON form gives the same JSON value.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/iam/records.hpp"
#include "models/tag.hpp"

namespace quoravin::models::iam {

// What users and groups share: who they are and the policies they hold.
struct PrincipalRecord {
    std::string name;
    std::string id;  // "AIDA…" for a user, "AGPA…" for a group
    std::string arn;
    std::string path;
    std::string created;  // RFC 3339 text, kept as written
    std::vector<Tag> tags;
    std::vector<std::string> attached;                   // managed policy ARNs
    std::map<std::string, std::string> inline_policies;  // "inline": name → document

    bool operator==(const PrincipalRecord&) const = default;
};

struct User : PrincipalRecord {
    std::vector<std::string> groups;                  // group names, byte order
    std::optional<std::string> permissions_boundary;  // managed policy ARN; null when none

    bool operator==(const User&) const = default;
};

struct Group : PrincipalRecord {
    std::vector<std::string> users;  // member user names, byte order

    bool operator==(const Group&) const = default;
};

// What an access key last served: {"ServiceName", "Region", "LastUsedDate"}, the date only once
// it was used.
struct LastUsed {
    std::string service_name;
    std::string region;
    std::optional<std::string> date;

    bool operator==(const LastUsed&) const = default;
};

// One long-term credential of a user, tagged by `kind` ("access" for an access key). The
// optional members are stored only when set. A virtual MFA device (kind "mfa") belongs to no
// user until it is enabled: it stores no "status", and "user_name" and "user_id" only while
// "enabled" is true.
struct Credential {
    std::string kind;
    std::string id;
    std::string user_name;
    std::string user_id;
    std::string status;                  // "Active" or "Inactive"
    std::optional<std::string> created;  // RFC 3339 text, kept as written
    std::optional<std::string> secret;   // sealed, never in clear
    std::optional<LastUsed> last_used;
    std::optional<std::string> fingerprint;  // of a public key or certificate
    std::optional<std::string> body;         // SSH key (one-line form) or certificate text
    std::optional<std::string> binary;       // SSH key: base64 of the wire blob
    std::optional<std::string> service;      // of a service-specific credential
    std::optional<std::string> service_user;  // the name it signs in with
    std::optional<std::string> expiration;    // when a credential age was given
    // A login profile's: Argon2id PHC hashes only (the current one and the earlier ones,
    // newest first), never a password.
    std::optional<std::string> password_hash;
    std::optional<std::vector<std::string>> history;
    std::optional<std::string> password_changed;
    std::optional<bool> password_reset_required;
    // A virtual MFA device's: its serial (also its id), name and path, its tags ordered by key,
    // whether it is bound to a user and since when, and the TOTP step of the last code accepted.
    std::optional<std::string> serial;
    std::optional<std::string> name;
    std::optional<std::string> path;
    std::optional<std::vector<Tag>> tags;
    std::optional<bool> enabled;
    std::optional<std::string> enable_date;
    std::optional<std::uint64_t> last_counter;

    bool operator==(const Credential&) const = default;
};

void to_json(nlohmann::json& j, const User& user);
void to_json(nlohmann::json& j, const Group& group);
void to_json(nlohmann::json& j, const LastUsed& used);
void to_json(nlohmann::json& j, const Credential& credential);

// Throw UnreadableRecord.
User user_from_json(const nlohmann::json& j);
Group group_from_json(const nlohmann::json& j);
Credential credential_from_json(const nlohmann::json& j);

}  // namespace quoravin::models::iam
