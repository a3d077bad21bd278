// The strict readers shared by the typed IAM records' JSON forms: each refuses a missing
// required member or a member of the wrong type with UnreadableRecord. Free functions without
// state; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "models/iam/records.hpp"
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

}  // namespace quoravin::models::iam::record_json
