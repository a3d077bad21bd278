// The strict readers shared by the typed IAM records' JSON forms: each refuses a missing
// required member or a member of the wrong type with UnreadableRecord. Free functions without
// state; safe from any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "models/iam/unreadable_record.hpp"
#include "models/tag.hpp"

namespace quoravin::models::iam::record_json {

// Refuses anything but an object.
void require_object(const nlohmann::json& j);
// The member under `name`; refused when missing.
const nlohmann::json& member(const nlohmann::json& j, const char* name);
// The text under `name`; refused when missing or not text.
std::string text(const nlohmann::json& j, const char* name);
// The text under `name`; nothing when missing or null, refused when of another type.
std::optional<std::string> optional_text(const nlohmann::json& j, const char* name);
// The boolean under `name`; nothing when missing, refused when of another type (null included).
std::optional<bool> present_flag(const nlohmann::json& j, const char* name);
// The RFC 3339 date-time under `name`.
date_time::Instant instant(const nlohmann::json& j, const char* name);
// A list of {"key", "value"} texts.
std::vector<tag::Tag> tags(const nlohmann::json& value);
// A list of texts; `what` names it in the refusal.
std::vector<std::string> texts(const nlohmann::json& value, const char* what);
// An object of texts by name; `what` names it in the refusal.
std::map<std::string, std::string> text_map(const nlohmann::json& value, const char* what);

// The text, or null.
nlohmann::json optional_json(const std::optional<std::string>& value);
// The tags as a list, [] when there are none.
nlohmann::json tags_json(const std::vector<tag::Tag>& tags);
// The texts as a list, [] when there are none.
nlohmann::json texts_json(const std::vector<std::string>& texts);
// The texts by name as an object, {} when there are none.
nlohmann::json text_map_json(const std::map<std::string, std::string>& texts);

// The members every named record starts with: "name", "id", "arn" and "path", as text.
template <class Record>
nlohmann::json names_json(const Record& record) {
    return nlohmann::json{
        {"name", record.name}, {"id", record.id}, {"arn", record.arn}, {"path", record.path}};
}
// A record of type Record read from `j`, which must be an object, with those members set.
template <class Record>
Record read_named(const nlohmann::json& j) {
    require_object(j);
    Record record;
    record.name = text(j, "name");
    record.id = text(j, "id");
    record.arn = text(j, "arn");
    record.path = text(j, "path");
    return record;
}

// The policies of a role, user or group: "tags", "attached" (managed policy ARNs) and "inline"
// (documents by name), added to `j`.
template <class Holder>
void add_policies_json(nlohmann::json& j, const Holder& holder) {
    j["tags"] = tags_json(holder.tags);
    j["attached"] = texts_json(holder.attached);
    j["inline"] = text_map_json(holder.inline_policies);
}
template <class Holder>
void read_policies(const nlohmann::json& j, Holder& holder) {
    holder.tags = tags(member(j, "tags"));
    holder.attached = texts(member(j, "attached"), "attached");
    holder.inline_policies = text_map(member(j, "inline"), "inline");
}

}  // namespace quoravin::models::iam::record_json
