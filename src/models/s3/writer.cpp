// The writer of the records' JSON form: compact, members in declared order, maps in key order.
#include <fmt/format.h>

#include "models/json/writer.hpp"
#include "models/s3/intent.hpp"
#include "models/s3/records.hpp"

namespace quoravin::models::s3 {

namespace {


void write_instant(std::string& out, Instant instant) {
    out += '"';
    out += date_time::rfc3339(instant);
    out += '"';
}

void write_unsigned(std::string& out, std::uint64_t value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}

void write_headers(std::string& out, const Headers& headers) {
    out += '{';
    bool first = true;
    for (const auto& [name, value] : headers) {
        if (!first) out += ',';
        first = false;
        json::append_string(out, name);
        out += ':';
        json::append_string(out, value);
    }
    out += '}';
}

void write_tags(std::string& out, const std::vector<Tag>& tags) {
    out += '[';
    for (std::size_t k = 0; k < tags.size(); ++k) {
        if (k) out += ',';
        out += '[';
        json::append_string(out, tags[k].key);
        out += ',';
        json::append_string(out, tags[k].value);
        out += ']';
    }
    out += ']';
}

// A byte string as the JSON list of its values ("[123,34]"). Every commit of a bucket writes its
// settings so, the reports state among them, so the digits are written straight into room made
// once instead of formatting each byte.
void write_byte_list(std::string& out, std::string_view bytes) {
    const auto start = out.size();
    out.resize(start + 2 + bytes.size() * 4);
    char* at = out.data() + start;
    *at++ = '[';
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (k) *at++ = ',';
        unsigned value = static_cast<unsigned char>(bytes[k]);
        if (value >= 100) {
            *at++ = static_cast<char>('0' + value / 100);
            value %= 100;
            *at++ = static_cast<char>('0' + value / 10);
        } else if (value >= 10) {
            *at++ = static_cast<char>('0' + value / 10);
        }
        *at++ = static_cast<char>('0' + value % 10);
    }
    *at++ = ']';
    out.resize(static_cast<std::size_t>(at - out.data()));
}

void write_settings(std::string& out, const Settings& settings) {
    out += '{';
    bool first = true;
    for (const auto& [name, bytes] : settings) {
        if (!first) out += ',';
        first = false;
        json::append_string(out, name);
        out += ':';
        write_byte_list(out, bytes);
    }
    out += '}';
}

void write_object(std::string& out, const Object& object) {
    out += R"({"blob":)";
    json::append_string(out, object.blob);
    out += R"(,"etag":)";
    json::append_string(out, object.etag);
    out += R"(,"size":)";
    write_unsigned(out, object.size);
    out += R"(,"modified":)";
    write_instant(out, object.modified);
    out += R"(,"headers":)";
    write_headers(out, object.headers);
    out += R"(,"tags":)";
    write_tags(out, object.tags);
    out += R"(,"version_id":)";
    if (object.version_id) {
        json::append_string(out, *object.version_id);
    } else {
        out += "null";
    }
    out += object.delete_marker ? R"(,"delete_marker":true)" : R"(,"delete_marker":false)";
    out += R"(,"sequence":)";
    write_unsigned(out, object.sequence);
    out += R"(,"retention_mode":)";
    if (object.retention_mode) {
        json::append_string(out, *object.retention_mode);
    } else {
        out += "null";
    }
    out += R"(,"retain_until":)";
    if (object.retain_until) {
        write_instant(out, *object.retain_until);
    } else {
        out += "null";
    }
    out += object.legal_hold ? R"(,"legal_hold":true})" : R"(,"legal_hold":false})";
}

// A sealed record writes the text it was sealed with.
void write_object(std::string& out, const ObjectPtr& object) { out += object->encoded(); }

void write_upload(std::string& out, const MultipartUpload& upload, bool with_parts) {
    out += R"({"id":)";
    json::append_string(out, upload.id);
    out += R"(,"key":)";
    json::append_string(out, upload.key);
    out += R"(,"initiated":)";
    write_instant(out, upload.initiated);
    out += R"(,"headers":)";
    write_headers(out, upload.headers);
    out += R"(,"tags":)";
    write_tags(out, upload.tags);
    out += R"(,"parts":{)";
    if (with_parts) {
        bool first = true;
        for (const auto& [number, part] : upload.parts) {
            if (!first) out += ',';
            first = false;
            out += '"';
            write_unsigned(out, number);
            out += "\":";
            write_object(out, part);
        }
    }
    out += "}}";
}

void write_bucket(std::string& out, const Bucket& bucket, bool with_entries) {
    out += R"({"name":)";
    json::append_string(out, bucket.name);
    out += R"(,"region":)";
    json::append_string(out, bucket.region);
    out += R"(,"created":)";
    write_instant(out, bucket.created);
    out += R"(,"settings":)";
    write_settings(out, bucket.settings);
    out += R"(,"objects":{)";
    if (with_entries) {
        bool first = true;
        for (const auto& [key, object] : bucket.objects) {
            if (!first) out += ',';
            first = false;
            json::append_string(out, key);
            out += ':';
            write_object(out, object);
        }
    }
    out += R"(},"versions":{)";
    if (with_entries) {
        bool first = true;
        for (const auto& [key, versions] : bucket.versions) {
            if (!first) out += ',';
            first = false;
            json::append_string(out, key);
            out += ":[";
            for (std::size_t k = 0; k < versions.size(); ++k) {
                if (k) out += ',';
                write_object(out, versions[k]);
            }
            out += ']';
        }
    }
    out += R"(},"uploads":{)";
    if (with_entries) {
        bool first = true;
        for (const auto& [id, upload] : bucket.uploads) {
            if (!first) out += ',';
            first = false;
            json::append_string(out, id);
            out += ':';
            write_upload(out, *upload, true);
        }
    }
    out += "}}";
}

void write_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        json::append_string(out, *text);
    } else {
        out += "null";
    }
}

void write_target(std::string& out, const Target& target) {
    if (const auto* notification = std::get_if<target::Notification>(&target)) {
        out += R"({"Notification":{"kind":)";
        json::append_string(out, notification->kind);
        out += R"(,"arn":)";
        json::append_string(out, notification->arn);
        out += "}}";
    } else if (std::holds_alternative<target::EventBridge>(target)) {
        out += R"("EventBridge")";
    } else if (const auto* replication = std::get_if<target::Replication>(&target)) {
        out += R"({"Replication":{"bucket":)";
        json::append_string(out, replication->bucket);
        out += R"(,"role":)";
        json::append_string(out, replication->role);
        out += R"(,"source_access_point":)";
        write_optional(out, replication->source_access_point);
        out += R"(,"target_access_point":)";
        write_optional(out, replication->target_access_point);
        out += "}}";
    } else {
        const auto& log = std::get<target::Log>(target);
        out += R"({"Log":{"bucket":)";
        json::append_string(out, log.bucket);
        out += R"(,"prefix":)";
        json::append_string(out, log.prefix);
        out += R"(,"line":)";
        json::append_string(out, log.line);
        out += "}}";
    }
}

void write_intent(std::string& out, const Intent& intent) {
    out += R"({"id":)";
    json::append_string(out, intent.id);
    out += R"(,"region":)";
    json::append_string(out, intent.region);
    out += R"(,"key":)";
    json::append_string(out, intent.key);
    out += R"(,"event":)";
    try {
        // nlohmann's objects keep their members in byte order of the names.
        out += intent.event.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        throw std::invalid_argument(error.what());
    }
    out += R"(,"object":)";
    if (intent.object) {
        write_object(out, *intent.object);
    } else {
        out += "null";
    }
    out += R"(,"target":)";
    write_target(out, intent.target);
    out += R"(,"attempts":)";
    write_unsigned(out, intent.attempts);
    out += R"(,"next_attempt":)";
    write_unsigned(out, intent.next_attempt);
    out += R"(,"error":)";
    write_optional(out, intent.error);
    out += '}';
}

std::size_t digits(std::uint64_t value) {
    std::size_t count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

}  // namespace

std::string encode(const Object& object) {
    std::string out;
    write_object(out, object);
    return out;
}

std::string encode(const MultipartUpload& upload) {
    std::string out;
    write_upload(out, upload, true);
    return out;
}

std::string encode(const Bucket& bucket) {
    std::string out;
    write_bucket(out, bucket, true);
    return out;
}

std::string encode(const Intent& intent) {
    std::string out;
    write_intent(out, intent);
    return out;
}

std::string encode(const Target& target) {
    std::string out;
    write_target(out, target);
    return out;
}

std::string encode_sequence(std::uint64_t counter) { return std::to_string(counter); }

std::string intent_row_id(std::uint64_t position) { return fmt::format("{:020}", position); }

std::optional<std::uint64_t> parse_intent_row_id(std::string_view id) {
    if (id.size() != 20 || id.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // Twenty digits may pass 2^64 - 1.
    if (id > "18446744073709551615") return std::nullopt;
    std::uint64_t value = 0;
    for (char c : id) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

std::string encode_control(const MultipartUpload& upload) {
    std::string out;
    write_upload(out, upload, false);
    return out;
}

std::string encode_control(const Bucket& bucket) {
    std::string out;
    write_bucket(out, bucket, false);
    return out;
}

std::size_t object_entry_length(std::string_view key, const Sealed<Object>& object) {
    // "key":{…},
    return json::string_length(key) + 1 + object.encoded().size() + 1;
}

std::size_t versions_entry_length(std::string_view key, const VersionList& versions) {
    // "key":[{…},{…}],
    std::size_t length = json::string_length(key) + 1 + 2 + 1;
    for (const auto& version : versions) length += version->encoded().size();
    if (!versions.empty()) length += versions.size() - 1;
    return length;
}

std::size_t upload_entry_length(std::string_view id, const Sealed<MultipartUpload>& upload) {
    // "id":{…"parts":{"1":{…},"2":{…}}},
    std::size_t length = json::string_length(id) + 1 + upload.encoded().size() + 1;
    for (const auto& [number, part] : upload.parts)
        length += digits(number) + 3 + part->encoded().size() + 1;
    if (!upload.parts.empty()) length -= 1;
    return length;
}

std::size_t encoded_length(const Bucket& bucket) {
    std::size_t length = encode_control(bucket).size();
    std::size_t filled = 0;
    for (const auto& [key, object] : bucket.objects) length += object_entry_length(key, *object);
    for (const auto& [key, versions] : bucket.versions)
        length += versions_entry_length(key, versions);
    for (const auto& [id, upload] : bucket.uploads) length += upload_entry_length(id, *upload);
    filled += !bucket.objects.empty();
    filled += !bucket.versions.empty();
    filled += !bucket.uploads.empty();
    return length - filled;
}

std::size_t sequence_length(std::uint64_t counter) { return digits(counter); }

std::size_t receipt_length(std::string_view name) { return name.size() + 1; }

std::size_t delivery_length(const Bucket& bucket) {
    std::size_t length = bucket.journal.text_length();
    for (const auto& [position, intent] : bucket.intents) length += intent->encoded().size();
    for (const auto& [key, counter] : bucket.sequences) length += sequence_length(counter);
    for (const auto& [name, held] : bucket.receipts) length += receipt_length(name);
    return length;
}

}  // namespace quoravin::models::s3
