// The operation tables of the IAM user and group actions: creation, reading, renaming and
// deletion (lifecycle), group membership (here), inline and attached policies (policies), user
// tags and permissions boundaries (tags).
// Also the XML element of a user or group record, which other IAM routes reuse. Stateless
// functions over the shared IAM directory; safe from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "routes/iam/iam.hpp"

namespace quoravin::routes::iam::principals {

// GetGroup, AddUserToGroup, RemoveUserFromGroup and ListGroupsForUser.
std::span<const Operation> operations();

// What the one of the area's actions (lifecycle, membership, policies, tags) named `action`
// answers; nothing for any other action.
Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params);

// The element `element` ("User", "Group" or "member") of a record of `kind`: UserName/GroupName,
// UserId/GroupId, Arn, Path and CreateDate, always written; for the kind "user" also Tags
// (always), PermissionsBoundary and PasswordLastUsed (when set).
XmlNode node(std::string element, std::string_view kind, const nlohmann::json& record);

// The `member` element of each record, of one kind, in order.
Nodes members(const std::vector<nlohmann::json>& records, std::string_view kind);

// The record's text under `key`; empty when it is missing or not text.
std::string field(const nlohmann::json& record, std::string_view key);

// The record's "tags" in stored order, each {"key", "value"} or [key, value]; none when the
// member does not read as such a list.
std::vector<models::tag::Tag> tags_of(const nlohmann::json& record);

}  // namespace quoravin::routes::iam::principals

namespace quoravin::routes::iam::principals::lifecycle {
std::span<const Operation> operations();
}

namespace quoravin::routes::iam::principals::policies {
std::span<const Operation> operations();
// GetUserPolicy and GetGroupPolicy: the name as sent, PolicyName and the percent-encoded
// PolicyDocument.
Nodes get_inline(IamComponents& iam, std::string_view kind, const std::string& name,
                 const QueryParams& params);
}  // namespace quoravin::routes::iam::principals::policies

namespace quoravin::routes::iam::principals::tags {
std::span<const Operation> operations();
}
