/*
 * Converts a Cursor to its stored JSON object and back, and defines the one error shared by guest
 * log collection. Reading accepts an object or a six-value array; both routes pass through the
 * same typed helpers, so a value of the wrong type fails alike in either form. Parsing fills a
 * local Cursor that is returned once the checks have passed, so a failure leaves no partly read
 * position behind.
 */
#include "services/observability/guest/cursor.hpp"

namespace quoravin::services::observability::guest {

namespace {

// The type is checked first because get would convert other numbers silently: 1.5 would become 1
// and -1 would wrap to a huge offset.
std::uint64_t cursor_number(const nlohmann::json& value) {
    if (!value.is_number_unsigned()) throw collection_failure();
    return value.get<std::uint64_t>();
}

std::string cursor_text(const nlohmann::json& value) {
    if (!value.is_string()) throw collection_failure();
    return value.get<std::string>();
}

bool cursor_flag(const nlohmann::json& value) {
    if (!value.is_boolean()) throw collection_failure();
    return value.get<bool>();
}

std::optional<std::string> cursor_journal(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    return cursor_text(value);
}

const nlohmann::json& required_member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) throw collection_failure();
    return *found;
}

}  // namespace

AwsError collection_failure() { return AwsError::internal("Guest log collection failure"); }

nlohmann::json to_json(const Cursor& cursor) {
    // An nlohmann object keeps its members sorted by name, so equal cursors produce the same text.
    return nlohmann::json{
        {"dropping_line", cursor.dropping_line},
        {"gaps", cursor.gaps},
        {"generation", cursor.generation},
        {"identity", cursor.identity},
        {"journal_cursor",
         cursor.journal_cursor ? nlohmann::json(*cursor.journal_cursor) : nlohmann::json()},
        {"offset", cursor.offset},
    };
}

Cursor cursor_from_json(const nlohmann::json& value) {
    Cursor cursor;
    // The array is positional, as in ["1000","5:7",42,null,false,0]; its order differs from the
    // name order of the object form.
    if (value.is_array()) {
        if (value.size() != 6) throw collection_failure();
        cursor.generation = cursor_text(value[0]);
        cursor.identity = cursor_text(value[1]);
        cursor.offset = cursor_number(value[2]);
        cursor.journal_cursor = cursor_journal(value[3]);
        cursor.dropping_line = cursor_flag(value[4]);
        cursor.gaps = cursor_number(value[5]);
        return cursor;
    }
    if (!value.is_object()) throw collection_failure();
    cursor.generation = cursor_text(required_member(value, "generation"));
    cursor.identity = cursor_text(required_member(value, "identity"));
    cursor.offset = cursor_number(required_member(value, "offset"));
    // A missing member and an explicit null both leave the journal cursor empty, while any other
    // non-text value fails.
    const auto journal = value.find("journal_cursor");
    if (journal != value.end()) cursor.journal_cursor = cursor_journal(*journal);
    cursor.dropping_line = cursor_flag(required_member(value, "dropping_line"));
    cursor.gaps = cursor_number(required_member(value, "gaps"));
    return cursor;
}

}  // namespace quoravin::services::observability::guest
