/*
 * Turns users, groups and credentials into their stored JSON form and back. The two writers of
 * principals start from the shared members of principal_json and add their own; the two readers do
 * the reverse through principal_from_json. Credentials have one flat form in which `kind` decides
 * the required members: "mfa" relaxes the owner and the status. An unset optional is left out when
 * written and comes back unset when read, so a new member needs a line on both sides.
 */
#include "models/iam/user_records.hpp"

#include <nlohmann/json.hpp>

#include "models/iam/record_json.hpp"

namespace quoravin::models::iam {

using nlohmann::json;

namespace {

// The members users and groups share.
template <class Principal>
json principal_json(const Principal& record) {
    using namespace record_json;
    json j = names_json(record);
    j["created"] = record.created;
    add_policies_json(j, record);
    return j;
}

// Reads back what principal_json wrote. `Principal` appears only in the return type, so callers
// must name it, as in principal_from_json<User>(j).
template <class Principal>
Principal principal_from_json(const json& j) {
    using namespace record_json;
    auto record = read_named<Principal>(j);
    record.created = text(j, "created");
    read_policies(j, record);
    return record;
}

}  // namespace

// nlohmann finds the to_json overloads by argument-dependent lookup, which is why they must stay
// in the namespace of the records: `json(user)` then works without naming them.
void to_json(json& j, const User& user) {
    j = principal_json(user);
    j["groups"] = record_json::texts_json(user.groups);
    // Written for each user, also when there is no boundary, because user_from_json insists that
    // the member is there.
    j["permissions_boundary"] = record_json::optional_json(user.permissions_boundary);
}

void to_json(json& j, const Group& group) {
    j = principal_json(group);
    j["users"] = record_json::texts_json(group.users);
}

void to_json(json& j, const LastUsed& used) {
    j = json{{"ServiceName", used.service_name}, {"Region", used.region}};
    // Left out rather than written as null: the reader takes an absent date as unset but refuses a
    // null one.
    if (used.date) j["LastUsedDate"] = *used.date;
}

void to_json(json& j, const Credential& credential) {
    // The kind decides the fixed members. A device without `enabled`, or with `enabled` false,
    // gets only "kind" and "id" here; one with `enabled` true gets its user too; another kind gets
    // the user and the status, whatever `enabled` holds.
    const bool device = credential.kind == "mfa";
    j = json{{"kind", credential.kind}, {"id", credential.id}};
    if (!device || credential.enabled.value_or(false)) {
        j["user_name"] = credential.user_name;
        j["user_id"] = credential.user_id;
    }
    if (!device) j["status"] = credential.status;
    if (credential.created) j["created"] = *credential.created;
    if (credential.secret) j["secret"] = *credential.secret;
    // Goes through the to_json of LastUsed above.
    if (credential.last_used) j["last_used"] = *credential.last_used;
    if (credential.fingerprint) j["fingerprint"] = *credential.fingerprint;
    if (credential.body) j["body"] = *credential.body;
    if (credential.binary) j["binary"] = *credential.binary;
    if (credential.service) j["service"] = *credential.service;
    if (credential.service_user) j["service_user"] = *credential.service_user;
    if (credential.expiration) j["expiration"] = *credential.expiration;
    if (credential.password_hash) j["password_hash"] = *credential.password_hash;
    // A history that is set but empty is written as [], which stays distinct from no history at
    // all.
    if (credential.history) j["history"] = *credential.history;
    if (credential.password_changed) j["password_changed"] = *credential.password_changed;
    if (credential.password_reset_required) {
        j["password_reset_required"] = *credential.password_reset_required;
    }
    if (credential.serial) j["serial"] = *credential.serial;
    if (credential.name) j["name"] = *credential.name;
    if (credential.path) j["path"] = *credential.path;
    if (credential.tags) j["tags"] = record_json::tags_json(*credential.tags);
    // Written for false as well as true, so a device that is switched off keeps the member.
    if (credential.enabled) j["enabled"] = *credential.enabled;
    if (credential.enable_date) j["enable_date"] = *credential.enable_date;
    if (credential.last_counter) j["last_counter"] = *credential.last_counter;
}

User user_from_json(const json& j) {
    auto user = principal_from_json<User>(j);
    user.groups = record_json::texts(record_json::member(j, "groups"), "groups");
    // Called only for its refusal of a missing member; the value itself is read on the next line.
    record_json::member(j, "permissions_boundary");  // present, even when null
    user.permissions_boundary = record_json::optional_text(j, "permissions_boundary");
    return user;
}

Group group_from_json(const json& j) {
    auto group = principal_from_json<Group>(j);
    group.users = record_json::texts(record_json::member(j, "users"), "users");
    return group;
}

namespace {

// Present members must be text; a null counts as absent only where the stored form never
// writes one, so it is refused like any other non-text.
std::optional<std::string> present_text(const json& j, const char* name) {
    // Checks presence first, so only an absent member gives nullopt. For {"secret": null} the
    // member is present, text() is asked for it and the record is refused.
    if (!j.contains(name)) return std::nullopt;
    return record_json::text(j, name);
}

}  // namespace

// Reads the members one by one into a fresh record, so a refusal midway throws without handing the
// caller a half-filled credential.
Credential credential_from_json(const json& j) {
    using namespace record_json;
    require_object(j);
    Credential credential;
    // Must be read before the owner and the status, since it decides whether they may be absent.
    credential.kind = text(j, "kind");
    credential.id = text(j, "id");
    if (credential.kind == "mfa") {
        // A device names its user only while it is bound to one.
        credential.user_name = present_text(j, "user_name").value_or("");
        credential.user_id = present_text(j, "user_id").value_or("");
        // An absent member becomes an empty string, as these fields are not optionals. to_json
        // never writes a device's status back.
        credential.status = present_text(j, "status").value_or("");
    } else {
        credential.user_name = text(j, "user_name");
        credential.user_id = text(j, "user_id");
        credential.status = text(j, "status");
    }
    credential.created = present_text(j, "created");
    credential.secret = present_text(j, "secret");
    if (const auto found = j.find("last_used"); found != j.end()) {
        require_object(*found);
        // The braces fill LastUsed in the order its fields are declared; service_name and region
        // are both strings, so swapping them would still compile.
        credential.last_used = LastUsed{text(*found, "ServiceName"), text(*found, "Region"),
                                        present_text(*found, "LastUsedDate")};
    }
    credential.fingerprint = present_text(j, "fingerprint");
    credential.body = present_text(j, "body");
    credential.binary = present_text(j, "binary");
    credential.service = present_text(j, "service");
    credential.service_user = present_text(j, "service_user");
    credential.expiration = present_text(j, "expiration");
    credential.password_hash = present_text(j, "password_hash");
    if (j.contains("history")) credential.history = texts(member(j, "history"), "history");
    credential.password_changed = present_text(j, "password_changed");
    if (const auto flag = present_flag(j, "password_reset_required")) {
        credential.password_reset_required = *flag;
    }
    credential.serial = present_text(j, "serial");
    credential.name = present_text(j, "name");
    credential.path = present_text(j, "path");
    if (j.contains("tags")) credential.tags = tags(member(j, "tags"));
    if (const auto flag = present_flag(j, "enabled")) credential.enabled = *flag;
    credential.enable_date = present_text(j, "enable_date");
    if (const auto found = j.find("last_counter"); found != j.end()) {
        // nlohmann parses 7 as unsigned, -7 as signed and 7.0 as a float, so only the first
        // passes. A json value built in code from a plain int counts as signed and is refused too;
        // the writer assigns a std::uint64_t, which is unsigned.
        if (!found->is_number_unsigned()) {
            throw UnreadableRecord("last_counter is not an unsigned integer");
        }
        credential.last_counter = found->get<std::uint64_t>();
    }
    return credential;
}

}  // namespace quoravin::models::iam
