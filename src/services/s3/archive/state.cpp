/*
 * Reads and writes the archive state kept in an object's headers and finds the record that a piece
 * of archive work belongs to. `restore` and `encode` are counterparts: what `save` writes under
 * the restore header is parsed back strictly, and a text that breaks the expected form raises one
 * internal error instead of giving a partial job. `pinned` looks through a bucket's current record
 * and then its versions. Nothing is cached, so each call reflects the headers as they are.
 */
#include "services/s3/archive/state.hpp"

#include <nlohmann/json.hpp>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"

namespace quoravin::services::s3::archive {

namespace {

using models::error::AwsError;
using models::s3::Instant;

constexpr std::size_t max_record_bytes = 4096;

AwsError invalid_state() { return AwsError("InternalFailure", "Invalid archive state", 500); }

// The view points into the object's header map, so it must not outlive the object or a change to
// that header. A header that is present but empty gives an empty view, not none.
std::optional<std::string_view> header(const models::s3::Object& object, std::string_view name) {
    const auto found = object.headers.find(std::string(name));
    if (found == object.headers.end()) return std::nullopt;
    return std::string_view(found->second);
}

Instant instant_of(const nlohmann::json& value) {
    if (!value.is_string()) throw invalid_state();
    const auto read = models::date_time::parse_rfc3339(value.get_ref<const std::string&>());
    if (!read) throw invalid_state();
    return *read;
}

std::uint32_t count_of(const nlohmann::json& value) {
    // Parsed JSON integers are unsigned only when not negative, so -1 and 1.5 are refused here.
    // The range is tested on 64 bits before narrowing, which would otherwise wrap 4294967296 to 0.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
        throw invalid_state();
    }
    return value.get<std::uint32_t>();
}

const std::string& text_of(const nlohmann::json& value) {
    if (!value.is_string()) throw invalid_state();
    return value.get_ref<const std::string&>();
}

// The null test comes first because the others dereference the record.
bool pins(const models::s3::ObjectPtr& record, const ArchiveWork& work) {
    return record && !record->delete_marker && record->blob == work.blob &&
           record->version_id == work.version_id;
}

}  // namespace

std::string storage_class(const models::s3::Object& object) {
    return std::string(header(object, "x-amz-storage-class").value_or("STANDARD"));
}

bool archived(const models::s3::Object& object) {
    const auto stored = storage_class(object);
    if (stored == "GLACIER" || stored == "DEEP_ARCHIVE") return true;
    const auto tier = header(object, tier_header);
    // A missing tier header compares unequal to both texts, so the result is then false.
    return tier == "ARCHIVE_ACCESS" || tier == "DEEP_ARCHIVE_ACCESS";
}

std::optional<Restore> restore(const models::s3::Object& object) {
    const auto text = header(object, restore_header);
    if (!text) return std::nullopt;
    // The record is one flat object; anything nested deeper is refused while it is read.
    if (text->size() > max_record_bytes) throw invalid_state();
    const auto parsed = models::json::parse_if(*text, {.max_depth = 2});
    if (!parsed || !parsed->is_object()) throw invalid_state();
    const auto& json = *parsed;
    // Must come before the reads below: indexing a const JSON object with an absent key is
    // undefined in nlohmann.
    for (const char* required : {"id", "state", "days", "tier", "requested"}) {
        if (!json.contains(required)) throw invalid_state();
    }
    Restore read;
    read.id = text_of(json["id"]);
    read.state = text_of(json["state"]);
    read.days = count_of(json["days"]);
    read.tier = text_of(json["tier"]);
    read.requested = instant_of(json["requested"]);
    // Absent and null both mean unset; `encode` writes null.
    if (const auto found = json.find("expires"); found != json.end() && !found->is_null()) {
        read.expires = instant_of(*found);
    }
    // Absent leaves 0, but a null is refused, unlike the two optional members around it.
    if (const auto found = json.find("attempts"); found != json.end()) {
        read.attempts = count_of(*found);
    }
    if (const auto found = json.find("error"); found != json.end() && !found->is_null()) {
        read.error = text_of(*found);
    }
    return read;
}

std::string encode(const Restore& restore) {
    // Keeps members in the order they are assigned, where plain `nlohmann::json` would sort them
    // by name.
    nlohmann::ordered_json json;
    json["id"] = restore.id;
    json["state"] = restore.state;
    json["days"] = restore.days;
    json["tier"] = restore.tier;
    json["requested"] = models::date_time::rfc3339(restore.requested);
    json["expires"] = restore.expires ? nlohmann::ordered_json(models::date_time::rfc3339(*restore.expires))
                                      : nlohmann::ordered_json(nullptr);
    json["attempts"] = restore.attempts;
    json["error"] = restore.error ? nlohmann::ordered_json(*restore.error)
                                  : nlohmann::ordered_json(nullptr);
    try {
        // `dump` throws on strings that are not valid UTF-8.
        return json.dump();
    } catch (const nlohmann::json::exception&) {
        throw AwsError("InternalFailure", "Archive encoding failed", 500);
    }
}

void save(models::s3::Object& object, const Restore& restore) {
    // The right side is evaluated first, so when encoding fails the stored job stays untouched.
    object.headers[std::string(restore_header)] = encode(restore);
}

Instant lease_end(Instant moment, std::uint32_t days) {
    const auto end = moment + std::chrono::days(days);
    // 2024-03-10T15:00 with 1 day gives 03-12T00:00. An end already at midnight still gains a day.
    return std::chrono::floor<std::chrono::days>(end) + std::chrono::days(1);
}

// `work.bucket` is not compared, so the caller must pass the bucket that the work names.
models::s3::ObjectPtr pinned(const models::s3::Bucket& bucket, const ArchiveWork& work) {
    if (const auto* current = bucket.objects.find(work.key); current && pins(*current, work)) {
        return *current;
    }
    if (const auto* list = bucket.versions.find(work.key)) {
        for (const auto& version : *list) {
            if (pins(version, work)) return version;
        }
    }
    return nullptr;
}

}  // namespace quoravin::services::s3::archive
