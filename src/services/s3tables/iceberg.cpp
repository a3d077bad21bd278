/*
 * Validates Iceberg table metadata held as JSON and splits S3 locations into bucket and key.
 * parse_document turns bytes into the JSON that check_document takes; the latter checks the
 * top-level members, then the schemas, then the snapshots. Each schema is walked by
 * validate_iceberg_type and check_struct, which call each other and gather field ids in a set made
 * anew for that schema. The highest id found returns to check_document, which holds
 * "last-column-id" against it. File references go to the caller's callback, and whatever it throws
 * ends the check.
 */
#include "services/s3tables/iceberg.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "models/aws/text.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "services/s3tables/checks.hpp"

namespace quoravin::services::s3tables::iceberg {

using nlohmann::json;

namespace {

// Names without parameters, compared exactly and with case. The decimal and fixed types carry
// numbers and are parsed in primitive_type.
constexpr std::array<std::string_view, 12> primitive_types = {
    "boolean", "int",       "long",        "float",  "double", "date",
    "time",    "timestamp", "timestamptz", "string", "uuid",   "binary"};

// The member `name` of the object `value`; null when absent.
const json* member(const json& value, const char* name) { return member_of(value, name); }

// The reference points into `value`, so it is valid only as long as that JSON lives unchanged.
const json& required_member(const json& value, const char* name) {
    const auto* found = member(value, name);
    if (found == nullptr) throw bad_request();
    return *found;
}

std::int64_t required_integer(const json& value, const char* name) {
    const auto held = models::json::integer_of(required_member(value, name));
    if (!held) throw bad_request();
    return *held;
}

bool required_boolean(const json& value, const char* name) {
    const auto& found = required_member(value, name);
    if (!found.is_boolean()) throw bad_request();
    return found.get<bool>();
}

// An unsigned decimal integer with an optional leading "+" and nothing else; none for any
// other text or a value past `largest`.
std::optional<std::uint64_t> unsigned_number(std::string_view text, std::uint64_t largest) {
    // One sign is dropped: "+7" reads as 7, "+" alone becomes empty and "++7" fails at its second
    // sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the next multiplication from overflowing: `number` never
        // exceeds `largest` when a step begins, and the callers' bounds, 1000 and 2^32-1, are far
        // below a tenth of the 64-bit range.
        if (number > largest) return std::nullopt;
    }
    return number;
}

bool primitive_type(std::string_view type) {
    for (const auto name : primitive_types) {
        if (type == name) return true;
    }
    // The prefix has 8 characters and the closing bracket 1, hence the 9. "decimal(10, 2)" has 14
    // characters, so the inner text is the 5 characters "10, 2", giving precision 10 and scale 2
    // after trimming. A second comma would fall into the scale and fail there as a non-digit.
    if (type.starts_with("decimal(") && type.ends_with(")")) {
        const auto inner = type.substr(8, type.size() - 9);
        const auto comma = inner.find(',');
        if (comma == std::string_view::npos) return false;
        const auto precision = unsigned_number(models::aws::trim(inner.substr(0, comma)), 1000);
        const auto scale = unsigned_number(models::aws::trim(inner.substr(comma + 1)), 1000);
        // The 1000 passed above merely bounds the parsing; the type's own limits are applied here,
        // so "decimal(5,5)" passes and "decimal(38,39)" does not.
        return precision && scale && *precision >= 1 && *precision <= 38 && *scale <= *precision;
    }
    // "fixed[16]" has 9 characters, and 9 - 7 leaves the 2 of "16". Nothing is trimmed, so spaces
    // inside the brackets are refused.
    if (type.starts_with("fixed[") && type.ends_with("]")) {
        const auto length = unsigned_number(type.substr(6, type.size() - 7),
                                            std::numeric_limits<std::uint32_t>::max());
        return length && *length >= 1;
    }
    return false;
}

void check_struct(const json& value, IdSet& ids, int depth) {
    const auto& fields = required_member(value, "fields");
    if (!fields.is_array()) throw bad_request();
    // Names must be unique among the fields of this struct only; a nested struct starts its own
    // set. The ids in `ids` are shared by the whole tree.
    std::set<std::string> names;
    for (const auto& field : fields) {
        const auto* name = member(field, "name");
        // The order matters: the name is read as a string only once it is known to be one, and the
        // insertion comes last, both recording the name and detecting a duplicate.
        if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty() ||
            !names.insert(name->get<std::string>()).second) {
            throw bad_request();
        }
        required_boolean(field, "required");
        // The field's id joins the set before its type is entered, so a nested field that reuses
        // it is refused.
        if (!add_field_id(required_member(field, "id"), ids)) throw bad_request();
        validate_iceberg_type(required_member(field, "type"), ids, depth + 1);
    }
}

// Empty text counts as hexadecimal, so callers must settle the length first, as uuid_text does.
bool hex_digits(std::string_view text) {
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// The highest id of `ids`, 0 when empty.
std::int64_t highest_id(const IdSet& ids) { return ids.empty() ? 0 : *ids.rbegin(); }

void check_schemas(const json& document, std::int64_t& highest) {
    const auto& schemas = required_member(document, "schemas");
    if (!schemas.is_array()) throw bad_request();
    const auto& current = required_member(document, "current-schema-id");
    bool found_current = false;
    // A first pass looks for the current schema before any schema is checked in detail; an entry
    // with the right id but no array of fields does not count.
    for (const auto& schema : schemas) {
        const auto* id = member(schema, "schema-id");
        const auto* fields = member(schema, "fields");
        if (id != nullptr && *id == current && fields != nullptr && fields->is_array())
            found_current = true;
    }
    if (!found_current) throw bad_request();
    std::set<std::int64_t> schema_ids;
    for (const auto& schema : schemas) {
        const auto id = required_integer(schema, "schema-id");
        // Schema ids may start at 0, but each must be distinct.
        if (id < 0 || !schema_ids.insert(id).second) throw bad_request();
        const auto* type = member(schema, "type");
        if (type == nullptr || *type != "struct") throw bad_request();
        // A new set for each schema lets the same field id appear in several schemas, as it does
        // when a column is kept through a schema change.
        IdSet ids;
        // A schema is itself a struct type, so it goes in as the outermost type at depth 0. This
        // call also fills `ids`, which the identifier check below needs.
        validate_iceberg_type(schema, ids, 0);
        if (const auto* identifiers = member(schema, "identifier-field-ids");
            identifiers != nullptr && identifiers->is_array()) {
            for (const auto& identifier : *identifiers) {
                const auto held = models::json::integer_of(identifier);
                if (!held || !ids.contains(*held)) throw bad_request();
            }
        }
        // The maximum runs over all schemas, not just the current one: highest ids of 5 and 3 give
        // 5.
        highest = std::max(highest, highest_id(ids));
    }
}

void check_snapshots(const json& document, const ReferenceCheck& reference) {
    const auto& snapshots = required_member(document, "snapshots");
    if (!snapshots.is_array()) throw bad_request();
    // The ids of all snapshots are gathered first, because the current snapshot and the refs are
    // looked up in this set afterwards.
    std::set<std::int64_t> snapshot_ids;
    for (const auto& snapshot : snapshots) {
        if (!snapshot_ids.insert(required_integer(snapshot, "snapshot-id")).second)
            throw bad_request();
        required_integer(snapshot, "timestamp-ms");
        if (const auto* list = member(snapshot, "manifest-list"); list && list->is_string())
            reference(list->get<std::string>());
        if (const auto* manifests = member(snapshot, "manifests");
            manifests && manifests->is_array()) {
            // Every entry is checked to be a string before the first goes to the callback, so the
            // callback sees nothing of a list with a malformed entry.
            for (const auto& manifest : *manifests) {
                if (!manifest.is_string()) throw bad_request();
            }
            for (const auto& manifest : *manifests) reference(manifest.get<std::string>());
        }
    }
    if (const auto* current = member(document, "current-snapshot-id")) {
        const auto held = models::json::integer_of(*current);
        // In Iceberg -1 stands for no current snapshot, so it is not looked up, and neither is a
        // value that does not read as an integer.
        if (held && *held != -1 && !snapshot_ids.contains(*held)) throw bad_request();
    }
    if (const auto* refs = member(document, "refs"); refs && refs->is_object()) {
        for (const auto& [name, ref] : refs->items()) {
            const auto held = models::json::integer_of(required_member(ref, "snapshot-id"));
            // A ref has no such exception: it must name a snapshot listed in this document.
            if (!held || !snapshot_ids.contains(*held)) throw bad_request();
        }
    }
    if (const auto* log = member(document, "metadata-log"); log && log->is_array()) {
        for (const auto& entry : *log) {
            if (const auto* file = member(entry, "metadata-file"); file && file->is_string())
                reference(file->get<std::string>());
        }
    }
}

}  // namespace

std::pair<std::string, std::string> s3_location(std::string_view location) {
    if (location.size() < 5 || !location.starts_with("s3://")) throw bad_request();
    const auto rest = location.substr(5);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) throw bad_request();
    const auto key = rest.substr(slash + 1);
    // The key is taken as written, without decoding, so "%2e%2e" would not look like ".." to the
    // segment loop below; refusing "%" rules that out.
    if (key.empty() || key.find('\\') != std::string_view::npos ||
        key.find('%') != std::string_view::npos) {
        throw bad_request();
    }
    // The bound includes key.size() so that the segment after a final slash is visited too. For
    // "a/" the starts are 0 and 2, the second segment is empty, and start = 3 ends the loop.
    for (std::size_t start = 0; start <= key.size();) {
        auto end = key.find('/', start);
        if (end == std::string_view::npos) end = key.size();
        const auto segment = key.substr(start, end - start);
        if (segment == "." || segment == "..") throw bad_request();
        start = end + 1;
    }
    return {std::string(rest.substr(0, slash)), std::string(key)};
}

bool add_field_id(const json& value, IdSet& ids) {
    const auto held = models::json::integer_of(value);
    if (!held || *held < 1) return false;
    // The insertion fails for an id already present, so one call both tests and records it; a
    // refused value leaves the set as it was.
    return ids.insert(*held).second;
}

void validate_iceberg_type(const json& value, IdSet& ids, int depth) {
    // Depth 64 passes and 65 throws, which also bounds the recursion on a deeply nested document.
    if (depth > deepest_type) throw bad_request();
    if (value.is_string()) {
        if (!primitive_type(value.get_ref<const std::string&>())) throw bad_request();
        return;
    }
    const auto* kind = member(value, "type");
    if (kind == nullptr || !kind->is_string()) throw bad_request();
    const auto& name = kind->get_ref<const std::string&>();
    if (name == "struct") {
        check_struct(value, ids, depth);
    } else if (name == "list") {
        if (!add_field_id(required_member(value, "element-id"), ids)) throw bad_request();
        required_boolean(value, "element-required");
        validate_iceberg_type(required_member(value, "element"), ids, depth + 1);
    } else if (name == "map") {
        // The key's id is added first, so a value id equal to it is refused as a duplicate.
        if (!add_field_id(required_member(value, "key-id"), ids) ||
            !add_field_id(required_member(value, "value-id"), ids)) {
            throw bad_request();
        }
        required_boolean(value, "value-required");
        validate_iceberg_type(required_member(value, "key"), ids, depth + 1);
        validate_iceberg_type(required_member(value, "value"), ids, depth + 1);
    } else {
        throw bad_request();
    }
}

bool uuid_text(std::string_view text) {
    // Only one wrapping is removed: braces after "urn:uuid:" stay in the text and make its length
    // wrong. Either wrapping may hold the hyphenated or the plain 32-digit form.
    if (text.starts_with("urn:uuid:")) {
        text.remove_prefix(9);
    } else if (text.starts_with('{') && text.ends_with('}') && text.size() >= 2) {
        text = text.substr(1, text.size() - 2);
    }
    if (text.size() == 32) return hex_digits(text);
    if (text.size() != 36) return false;
    // Hyphens at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12, which
    // are checked for digits below.
    for (const std::size_t at : {8u, 13u, 18u, 23u}) {
        if (text[at] != '-') return false;
    }
    return hex_digits(text.substr(0, 8)) && hex_digits(text.substr(9, 4)) &&
           hex_digits(text.substr(14, 4)) && hex_digits(text.substr(19, 4)) &&
           hex_digits(text.substr(24));
}

json parse_document(std::string_view bytes) {
    try {
        return models::json::parse(bytes);
    } catch (const std::exception&) {
        // Whatever standard exception the reader throws becomes the one request error, so callers
        // need not know the reader's own types.
        throw bad_request();
    }
}

void check_document(const json& document, const std::string& warehouse,
                    const ReferenceCheck& reference) {
    if (!document.is_object()) throw bad_request();
    if (const auto version = models::json::integer_of(required_member(document, "format-version"));
        !version || *version != 2) {
        throw bad_request();
    }
    const auto& uuid = required_member(document, "table-uuid");
    if (!uuid.is_string()) throw bad_request();
    const auto& location = required_member(document, "location");
    // The comparison is exact, so even a trailing slash after the warehouse is refused.
    if (!location.is_string() || location.get_ref<const std::string&>() != warehouse)
        throw bad_request();
    if (const auto sequence =
            models::json::integer_of(required_member(document, "last-sequence-number"));
        !sequence || *sequence < 0) {
        throw bad_request();
    }
    // Called for its check alone: the member must be an integer, and its value is not used.
    required_integer(document, "last-updated-ms");
    if (!uuid_text(uuid.get_ref<const std::string&>())) throw bad_request();
    std::int64_t highest = 0;
    check_schemas(document, highest);
    // The last column id may exceed the highest id found, as after dropped columns, but not fall
    // below it. With no fields at all the highest stays 0, so 0 passes and -1 does not.
    if (const auto last = models::json::integer_of(required_member(document, "last-column-id"));
        !last || *last < highest) {
        throw bad_request();
    }
    // Partition specs and sort orders need only be arrays; their entries are not examined here.
    if (!required_member(document, "partition-specs").is_array() ||
        !required_member(document, "sort-orders").is_array()) {
        throw bad_request();
    }
    // This runs last, so the callback gets no reference until the checks above have passed. It may
    // still have received some before a later snapshot or ref is refused.
    check_snapshots(document, reference);
}

}  // namespace quoravin::services::s3tables::iceberg
