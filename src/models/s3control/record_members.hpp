// Readers of the members of a stored S3 Control record, which the typed records of
// models/s3control/ are read with: each reads one member into a typed field and tells whether
// the member had the form the record needs. Pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quoravin::models::s3control::record_members {

// Whether `stored` is an object whose "Kind" is the text `kind`.
bool of_kind(const nlohmann::json& stored, std::string_view kind);
// Reads the text member `name` into `out`; false when it is missing or not a text.
bool text_into(const nlohmann::json& stored, const char* name, std::string& out);
// Reads the member `name`, any JSON value, into `out`; false when it is missing.
bool value_into(const nlohmann::json& stored, const char* name, nlohmann::json& out);
// Reads the list member `name` into `out`; false when it is missing or not a list.
bool list_into(const nlohmann::json& stored, const char* name, nlohmann::json& out);
// Reads the optional text member `name`: true when it is missing or a text.
bool optional_text_into(const nlohmann::json& stored, const char* name,
                        std::optional<std::string>& out);
// Reads the optional member `name`, any JSON value, when it is there.
void optional_value_into(const nlohmann::json& stored, const char* name,
                         std::optional<nlohmann::json>& out);
// The members of the object `stored` whose names are not in `known`, as an object.
nlohmann::json others(const nlohmann::json& stored, std::span<const std::string_view> known);

}  // namespace quoravin::models::s3control::record_members
