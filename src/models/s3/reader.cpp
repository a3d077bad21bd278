// The strict reader of the records' JSON form, straight from the text (no DOM in between).
#include <fmt/format.h>

#include <array>
#include <bitset>
#include <limits>

#include "models/config/record_reader.hpp"
#include "models/s3/intent.hpp"
#include "models/s3/records.hpp"

namespace quoravin::models::s3 {

namespace {

using config::RecordFailure;
using config::RecordReader;
using json::Kind;

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

void expect(RecordReader& reader, Kind kind, std::string_view expected) {
    Kind found = reader.cursor().peek_kind();
    if (found == Kind::End) reader.cursor().place().fail_peek(json::fault::eof_value);
    if (found != kind) reader.invalid_type(expected);
}

// Reads the members of an object whose names are `names`, calling read(index) for each listed
// one and skipping the others; refuses a repeated member and a missing required one.
template <std::size_t N, class Read>
void members(RecordReader& reader, std::string_view record,
             const std::array<std::string_view, N>& names, std::size_t required, Read&& read) {
    expect(reader, Kind::Object, record);
    json::Cursor& cursor = reader.cursor();
    cursor.begin_object();
    reader.settled(true, [&] {
        std::bitset<N> seen;
        bool first = true;
        while (auto key = reader.next_key(first)) {
            std::size_t index = 0;
            while (index < N && names[index] != *key) ++index;
            cursor.expect_colon();
            if (index == N) {
                cursor.skip_value();
                continue;
            }
            if (seen[index]) throw RecordFailure{fmt::format("duplicate field `{}`", *key)};
            seen[index] = true;
            reader.push(*key);
            read(index);
            reader.pop();
        }
        // The first `required` members are the required ones.
        for (std::size_t index = 0; index < required; ++index) {
            if (!seen[index]) throw RecordFailure{fmt::format("missing field `{}`", names[index])};
        }
        cursor.end_object();
    });
}

// Reads a JSON object member by member: read(key) reads the value after the colon. A later
// duplicate key is read again and replaces the earlier entry.
template <class Read>
void map_entries(RecordReader& reader, Read&& read) {
    expect(reader, Kind::Object, "a map");
    json::Cursor& cursor = reader.cursor();
    cursor.begin_object();
    reader.settled(true, [&] {
        bool first = true;
        while (auto key = reader.next_key(first)) {
            cursor.expect_colon();
            reader.push(*key);
            read(*key);
            reader.pop();
        }
        cursor.end_object();
    });
}

template <class Read>
void array_elements(RecordReader& reader, std::string_view expected, Read&& read) {
    expect(reader, Kind::Array, expected);
    json::Cursor& cursor = reader.cursor();
    cursor.begin_array();
    reader.settled(false, [&] {
        bool first = true;
        for (std::size_t index = 0; cursor.next_element(first); ++index) {
            reader.push(index);
            read();
            reader.pop();
        }
        cursor.end_array();
    });
}

template <class Read>
auto optional(RecordReader& reader, Read&& read) -> std::optional<decltype(read())> {
    if (reader.cursor().peek_kind() == Kind::Null) {
        reader.cursor().read_null();
        return std::nullopt;
    }
    return read();
}

Instant instant(RecordReader& reader) {
    std::string text = reader.string();
    auto value = date_time::parse_rfc3339(text);
    if (!value) reader.fail_here("invalid RFC 3339 date-time \"" + text + "\"");
    return *value;
}

Headers headers(RecordReader& reader) {
    Headers value;
    map_entries(reader,
                [&](const std::string& name) { value.insert_or_assign(name, reader.string()); });
    return value;
}

std::vector<Tag> tags(RecordReader& reader) {
    std::vector<Tag> value;
    array_elements(reader, "a sequence", [&] {
        expect(reader, Kind::Array, "a tag pair of key and value");
        json::Cursor& cursor = reader.cursor();
        cursor.begin_array();
        reader.settled(false, [&] {
            Tag tag;
            std::size_t count = 0;
            bool first = true;
            while (cursor.next_element(first)) {
                reader.push(count);
                if (count < 2) {
                    (count == 0 ? tag.key : tag.value) = reader.string();
                } else {
                    cursor.skip_value();
                }
                reader.pop();
                ++count;
            }
            if (count != 2) {
                throw RecordFailure{
                    fmt::format("invalid length {}, expected a tag pair of key and value", count)};
            }
            cursor.end_array();
            value.push_back(std::move(tag));
        });
    });
    return value;
}

Settings settings(RecordReader& reader) {
    Settings value;
    map_entries(reader, [&](const std::string& name) {
        std::string bytes;
        array_elements(reader, "a byte array",
                       [&] { bytes += static_cast<char>(reader.unsigned_integer(255, "u8")); });
        value.insert_or_assign(name, std::move(bytes));
    });
    return value;
}

// A part number as a map key: a JSON integer from 0 to 65535 in its plain decimal form.
std::uint16_t part_number(RecordReader& reader, const std::string& key) {
    bool digits = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos &&
                  (key.size() == 1 || key[0] != '0');
    if (!digits) reader.fail_here("invalid part number \"" + key + "\", expected u16");
    if (key.size() > 5 || std::stoul(key) > 65535) {
        reader.fail_here(fmt::format("invalid value: integer `{}`, expected u16", key));
    }
    return static_cast<std::uint16_t>(std::stoul(key));
}

constexpr std::array<std::string_view, 12> object_members = {
    "blob",       "etag",          "size",     "modified",       "headers",      "tags",
    "version_id", "delete_marker", "sequence", "retention_mode", "retain_until", "legal_hold"};

Object object(RecordReader& reader) {
    Object value;
    members(reader, "struct Object", object_members, 6, [&](std::size_t index) {
        switch (index) {
            case 0:
                value.blob = reader.string();
                break;
            case 1:
                value.etag = reader.string();
                break;
            case 2:
                value.size = reader.unsigned_integer(max_u64, "u64");
                break;
            case 3:
                value.modified = instant(reader);
                break;
            case 4:
                value.headers = headers(reader);
                break;
            case 5:
                value.tags = tags(reader);
                break;
            case 6:
                value.version_id = optional(reader, [&] { return reader.string(); });
                break;
            case 7:
                value.delete_marker = reader.boolean();
                break;
            case 8:
                value.sequence = reader.unsigned_integer(max_u64, "u64");
                break;
            case 9:
                value.retention_mode = optional(reader, [&] { return reader.string(); });
                break;
            case 10:
                value.retain_until = optional(reader, [&] { return instant(reader); });
                break;
            default:
                value.legal_hold = reader.boolean();
        }
    });
    return value;
}

constexpr std::array<std::string_view, 6> upload_members = {"id",      "key",  "initiated",
                                                            "headers", "tags", "parts"};

MultipartUpload upload(RecordReader& reader) {
    MultipartUpload value;
    members(reader, "struct MultipartUpload", upload_members, 6, [&](std::size_t index) {
        switch (index) {
            case 0:
                value.id = reader.string();
                break;
            case 1:
                value.key = reader.string();
                break;
            case 2:
                value.initiated = instant(reader);
                break;
            case 3:
                value.headers = headers(reader);
                break;
            case 4:
                value.tags = tags(reader);
                break;
            default:
                std::vector<std::pair<std::uint16_t, ObjectPtr>> parts;
                map_entries(reader, [&](const std::string& key) {
                    std::uint16_t number = part_number(reader, key);
                    parts.emplace_back(number, seal(object(reader)));
                });
                value.parts = decltype(value.parts)::from_sorted(std::move(parts));
        }
    });
    return value;
}

// A map of records by text key; the writer's key order lets it be built in one pass.
template <class Read>
auto record_map(RecordReader& reader, Read&& read) {
    using Value = decltype(read());
    std::vector<std::pair<std::string, Value>> entries;
    map_entries(reader, [&](const std::string& key) { entries.emplace_back(key, read()); });
    return PersistentMap<std::string, Value>::from_sorted(std::move(entries));
}

constexpr std::array<std::string_view, 7> bucket_members = {
    "name", "region", "created", "settings", "objects", "versions", "uploads"};

Bucket bucket(RecordReader& reader) {
    Bucket value;
    members(reader, "struct Bucket", bucket_members, 5, [&](std::size_t index) {
        switch (index) {
            case 0:
                value.name = reader.string();
                break;
            case 1:
                value.region = reader.string();
                break;
            case 2:
                value.created = instant(reader);
                break;
            case 3:
                value.settings = settings(reader);
                break;
            case 4:
                value.objects = record_map(reader, [&] { return seal(object(reader)); });
                break;
            case 5:
                value.versions = record_map(reader, [&] {
                    VersionList versions;
                    array_elements(reader, "a sequence",
                                   [&] { versions.push_back(seal(object(reader))); });
                    return versions;
                });
                break;
            default:
                value.uploads = record_map(reader, [&] { return seal(upload(reader)); });
        }
    });
    return value;
}

// A text member of a record read through a RecordSpec.
template <class T>
config::Member<T> text_member(std::string_view name, std::string T::*member) {
    return {name, true, [member](RecordReader& r, T& value) { value.*member = r.string(); }};
}

template <class T>
config::Member<T> optional_text_member(std::string_view name,
                                       std::optional<std::string> T::*member) {
    return {name, false, [member](RecordReader& r, T& value) {
                value.*member = optional(r, [&] { return r.string(); });
            }};
}

const std::vector<std::string_view> target_variants = {"Notification", "EventBridge",
                                                       "Replication", "Log"};

// The members of one variant of a target, as a record (object or array form).
Target variant_members(RecordReader& reader, std::size_t variant) {
    using config::RecordSpec;
    switch (variant) {
        case 0: {
            static const RecordSpec<target::Notification> spec{
                "Notification",
                false,
                {text_member("kind", &target::Notification::kind),
                 text_member("arn", &target::Notification::arn)}};
            return reader.record(spec);
        }
        case 2: {
            static const RecordSpec<target::Replication> spec{
                "Replication",
                false,
                {text_member("bucket", &target::Replication::bucket),
                 text_member("role", &target::Replication::role),
                 optional_text_member("source_access_point",
                                      &target::Replication::source_access_point),
                 optional_text_member("target_access_point",
                                      &target::Replication::target_access_point)}};
            return reader.record(spec);
        }
        default: {
            static const RecordSpec<target::Log> spec{"Log",
                                                      false,
                                                      {text_member("bucket", &target::Log::bucket),
                                                       text_member("prefix", &target::Log::prefix),
                                                       text_member("line", &target::Log::line)}};
            return reader.record(spec);
        }
    }
}

// Externally tagged: the unit variant as its name, or an object of exactly one member named
// after the variant (null for the unit variant).
Target target_value(RecordReader& reader) {
    json::Cursor& cursor = reader.cursor();
    switch (cursor.peek_kind()) {
        case Kind::End:
            cursor.place().fail_peek(json::fault::eof_value);
        case Kind::String: {
            const std::size_t variant = reader.variant_identifier(target_variants);
            if (variant != 1) reader.fail_here("invalid type: unit variant, expected struct variant");
            return target::EventBridge{};
        }
        case Kind::Object:
            break;
        default:
            reader.invalid_type("enum Target");
    }
    cursor.begin_object();
    Target value;
    reader.settled(true, [&] {
        bool first = true;
        const auto name = reader.next_key(first);
        if (!name) throw RecordFailure{"expected one variant of enum Target"};
        std::size_t variant = 0;
        while (variant < target_variants.size() && target_variants[variant] != *name) ++variant;
        if (variant == target_variants.size()) {
            throw RecordFailure{fmt::format("unknown variant `{}`, expected {}", *name,
                                            config::expected_list(target_variants))};
        }
        cursor.expect_colon();
        reader.push(*name);
        if (variant == 1) {
            if (cursor.peek_kind() != Kind::Null) reader.invalid_type("unit");
            cursor.read_null();
            value = target::EventBridge{};
        } else {
            value = variant_members(reader, variant);
        }
        reader.pop();
        if (reader.next_key(first)) throw RecordFailure{"expected one variant of enum Target"};
        cursor.end_object();
    });
    return value;
}

Intent intent(RecordReader& reader) {
    using config::Member;
    static const config::RecordSpec<Intent> spec{
        "Intent",
        false,
        {text_member("id", &Intent::id),
         text_member("region", &Intent::region),
         text_member("key", &Intent::key),
         Member<Intent>{"event", true, [](RecordReader& r, Intent& v) { v.event = r.any(); }},
         Member<Intent>{"object", false,
                        [](RecordReader& r, Intent& v) {
                            v.object = optional(r, [&] { return object(r); });
                        }},
         Member<Intent>{"target", true,
                        [](RecordReader& r, Intent& v) { v.target = target_value(r); }},
         Member<Intent>{"attempts", true,
                        [](RecordReader& r, Intent& v) {
                            v.attempts = static_cast<std::uint32_t>(
                                r.unsigned_integer(std::numeric_limits<std::uint32_t>::max(),
                                                   "u32"));
                        }},
         Member<Intent>{"next_attempt", true,
                        [](RecordReader& r, Intent& v) {
                            v.next_attempt = r.unsigned_integer(max_u64, "u64");
                        }},
         optional_text_member("error", &Intent::error)}};
    return reader.record(spec);
}

// The failure names where in the record it happened ("objects.a.size: …"), unless it
// concerns the record as a whole.
template <class Read>
auto read_record(std::string_view text, Read&& read) {
    json::Cursor cursor(text);
    RecordReader reader(cursor);
    auto located = [&](const std::string& failure) {
        std::string path = reader.path_text();
        return UnreadableRecord(path == "." ? failure : path + ": " + failure);
    };
    try {
        auto value = read(reader);
        cursor.finish();
        return value;
    } catch (const json::SyntaxError& error) {
        throw located(error.text());
    } catch (const config::ReadFailure& failure) {
        throw located(failure.text);
    }
}

}  // namespace

Object read_object(std::string_view text) { return read_record(text, object); }

MultipartUpload read_upload(std::string_view text) { return read_record(text, upload); }

Bucket read_bucket(std::string_view text) { return read_record(text, bucket); }

Intent read_intent(std::string_view text) { return read_record(text, intent); }

Target read_target(std::string_view text) { return read_record(text, target_value); }

std::uint64_t read_sequence(std::string_view text) {
    return read_record(text, [](RecordReader& reader) {
        return reader.unsigned_integer(max_u64, "u64");
    });
}

}  // namespace quoravin::models::s3
