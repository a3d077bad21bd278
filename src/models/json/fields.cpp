/*
 * Reads typed members out of one JSON object and throws RecordError as soon as one is absent or of
 * the wrong kind. Required members go through member(), which throws on absence, and those that
 * may be missing through optional(), which gives a null pointer instead. The type checks come
 * after that lookup, and each failure passes through fail(), which puts the record's place in
 * front of the problem.
 */
#include "models/json/fields.hpp"

#include <limits>

namespace quoravin::models::json {

using nlohmann::json;

Fields::Fields(const json& value, std::string where) : value_(value), where_(std::move(where)) {
    if (!value_.is_object()) fail("is not an object");
}

// Always throws, so callers use their value unguarded after a check. With where_ "row 3", a
// missing id reads "row 3 has no member id".
void Fields::fail(const std::string& problem) const { throw RecordError{where_ + " " + problem}; }

const json& Fields::member(const char* name) const {
    const auto found = value_.find(name);
    if (found == value_.end()) fail(std::string("has no member ") + name);
    return *found;
}

const json* Fields::optional(const char* name) const {
    const auto found = value_.find(name);
    // An explicit null counts as absent here, whereas member() returns it and leaves the type
    // check to refuse it.
    if (found == value_.end() || found->is_null()) return nullptr;
    return &*found;
}

std::optional<std::string> Fields::optional_text(const char* name) const {
    const auto* found = optional(name);
    if (found == nullptr) return std::nullopt;
    return text_of(*found, name);
}

bool Fields::flag(const char* name) const {
    const auto& value = member(name);
    if (!value.is_boolean()) fail(std::string("member ") + name + " is not a boolean");
    return value.get<bool>();
}

std::optional<std::int64_t> Fields::optional_time(const char* name) const {
    const auto* found = optional(name);
    if (found == nullptr) return std::nullopt;
    return time_of(*found, name);
}

std::uint64_t Fields::counter(const char* name) const {
    const auto& value = member(name);
    // A non-negative number may also be stored as signed, as when the value was built from an int,
    // so both forms pass. -1 and 5.0 are refused.
    if (!value.is_number_unsigned() &&
        !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        fail(std::string("member ") + name + " is not an unsigned 64-bit integer");
    }
    return value.get<std::uint64_t>();
}

std::vector<std::string> Fields::strings(const char* name) const {
    std::vector<std::string> out;
    // One item that is not a string fails the whole list; an empty array gives an empty list.
    for (const auto& item : array(name)) out.push_back(text_of(item, name));
    return out;
}

const json& Fields::object(const char* name) const {
    const auto& value = member(name);
    if (!value.is_object()) fail(std::string("member ") + name + " is not an object");
    return value;
}

const json& Fields::array(const char* name) const {
    const auto& value = member(name);
    if (!value.is_array()) fail(std::string("member ") + name + " is not an array");
    return value;
}

std::pair<std::int64_t, const json*> Fields::timed(const json& entry, const char* name) const {
    if (!entry.is_array() || entry.size() != 2) {
        fail(std::string("member ") + name + " holds an entry that is not a pair");
    }
    // For an entry [17, "x"] this gives 17 and a pointer to "x" inside the entry, valid only while
    // the entry is. The second item's type is left to the caller.
    return {time_of(entry[0], name), &entry[1]};
}

std::string Fields::text_of(const json& value, const char* name) const {
    if (!value.is_string()) fail(std::string("member ") + name + " is not a string");
    return value.get<std::string>();
}

std::int64_t Fields::time_of(const json& value, const char* name) const {
    // This test must precede the conversion, since is_number_integer() is also true for unsigned
    // numbers: 9223372036854775808 would pass it and come out negative.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail(std::string("member ") + name + " is out of range");
    }
    if (!value.is_number_integer()) fail(std::string("member ") + name + " is not an integer");
    return value.get<std::int64_t>();
}

}  // namespace quoravin::models::json
