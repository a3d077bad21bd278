// The writer of the records' JSON form: compact, members in declared order, maps in key order.
#include "models/json/writer.hpp"

#include <fmt/format.h>

#include "models/decimal.hpp"
#include "models/s3/intent.hpp"
#include "models/s3/records.hpp"

namespace quoravin::models::s3 {

namespace {


// The text goes between the quotes unescaped, because an RFC 3339 time holds no character that
// JSON has to escape.
void write_instant(std::string& out, Instant instant) {
    out += '"';
    out += date_time::rfc3339(instant);
    out += '"';
}

void write_unsigned(std::string& out, std::uint64_t value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}

// Writes the members of one JSON object in the order they are named: the first opens the
// object, `close` ends it. Each call writes the member's name; the value follows it.
class Members {
  public:
    explicit Members(std::string& out) : out_(out) {}

    // The name and its colon; the caller writes the value next.
    std::string& name(std::string_view name) {
        // The first call writes {" and each later one ," so the separator always comes before a
        // member, never after it. The caller has to finish one value before naming the next. Names
        // are copied without escaping, so they must be plain literals.
        out_ += first_ ? R"({")" : R"(,")";
        first_ = false;
        out_ += name;
        out_ += R"(":)";
        return out_;
    }
    Members& text(std::string_view name, std::string_view value) {
        // `this->` is needed because the parameter `name` hides the method of that name.
        json::append_string(this->name(name), value);
        return *this;
    }
    // A missing text is written as null.
    Members& optional(std::string_view name, const std::optional<std::string>& value) {
        if (value) return text(name, *value);
        this->name(name) += "null";
        return *this;
    }
    Members& number(std::string_view name, std::uint64_t value) {
        write_unsigned(this->name(name), value);
        return *this;
    }
    Members& instant(std::string_view name, Instant value) {
        write_instant(this->name(name), value);
        return *this;
    }
    Members& flag(std::string_view name, bool value) {
        this->name(name) += value ? "true" : "false";
        return *this;
    }
    // Only the closing brace is written. The opening one comes from the first `name`, so at least
    // one member must be named before this.
    void close() { out_ += '}'; }

  private:
    // The text is shared with the caller, not copied: nested values written straight to the same
    // string land right after the last name.
    std::string& out_;
    bool first_ = true;
};

// The entries of a map in its order, separated by commas: each key as a JSON string, a colon
// and the value `write_value` writes.
template <class Map, class WriteValue>
void write_entries(std::string& out, const Map& map, WriteValue write_value) {
    // The surrounding braces are left to the caller, so an empty map adds nothing and comes out as
    // {}.
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out += ',';
        first = false;
        json::append_string(out, key);
        out += ':';
        write_value(value);
    }
}

void write_headers(std::string& out, const Headers& headers) {
    out += '{';
    write_entries(out, headers, [&](const auto& value) { json::append_string(out, value); });
    out += '}';
}

// Tags become a list of pairs, such as [["k","v"],["k2","v2"]], which keeps their order and any
// repeated key, as a JSON object would not.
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
    // Room for the worst case: two brackets, and three digits and a comma for each byte. The two
    // bytes of the example get 2 + 8 = 10 characters and use 8. The pointer is taken after the
    // resize, since growing may move the text.
    out.resize(start + 2 + bytes.size() * 4);
    char* at = out.data() + start;
    *at++ = '[';
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (k) *at++ = ',';
        // `char` may be signed. Without the cast a byte such as 255 could turn into a huge
        // unsigned value and break the digit arithmetic.
        unsigned value = static_cast<unsigned char>(bytes[k]);
        if (value >= 100) {
            *at++ = static_cast<char>('0' + value / 100);
            // The tens digit is written in this branch even when it is zero: 205 gives '2', leaves
            // 5, gives '0' and then '5'. Below 100 a leading zero is left out, so 7 is just '7'.
            value %= 100;
            *at++ = static_cast<char>('0' + value / 10);
        } else if (value >= 10) {
            *at++ = static_cast<char>('0' + value / 10);
        }
        *at++ = static_cast<char>('0' + value % 10);
    }
    *at++ = ']';
    // Cuts off the room that shorter numbers and the missing last comma left unused.
    out.resize(static_cast<std::size_t>(at - out.data()));
}

void write_settings(std::string& out, const Settings& settings) {
    out += '{';
    write_entries(out, settings, [&](const auto& bytes) { write_byte_list(out, bytes); });
    out += '}';
}

void write_object(std::string& out, const Object& object) {
    Members members(out);
    members.text("blob", object.blob)
        .text("etag", object.etag)
        .number("size", object.size)
        .instant("modified", object.modified);
    // Headers and tags are written by their own functions between two chained runs of members;
    // `name` has already placed the comma and the colon.
    write_headers(members.name("headers"), object.headers);
    write_tags(members.name("tags"), object.tags);
    members.optional("version_id", object.version_id)
        .flag("delete_marker", object.delete_marker)
        .number("sequence", object.sequence)
        .optional("retention_mode", object.retention_mode);
    if (object.retain_until) {
        members.instant("retain_until", *object.retain_until);
    } else {
        members.name("retain_until") += "null";
    }
    members.flag("legal_hold", object.legal_hold).close();
}

// A sealed record writes the text it was sealed with.
void write_object(std::string& out, const ObjectPtr& object) { out += object->encoded(); }

// Without parts the member is still written, as "parts":{}, so the control form differs from the
// full one only by what stands between those braces. `upload_entry_length` counts on this.
void write_upload(std::string& out, const MultipartUpload& upload, bool with_parts) {
    Members members(out);
    members.text("id", upload.id).text("key", upload.key).instant("initiated", upload.initiated);
    write_headers(members.name("headers"), upload.headers);
    write_tags(members.name("tags"), upload.tags);
    members.name("parts") += '{';
    if (with_parts) {
        bool first = true;
        for (const auto& [number, part] : upload.parts) {
            if (!first) out += ',';
            first = false;
            // JSON member names must be strings, so the part number is quoted.
            out += '"';
            write_unsigned(out, number);
            out += "\":";
            write_object(out, part);
        }
    }
    out += '}';
    members.close();
}

// Without entries the three maps stay in place as {}, which lets `encoded_length` start from the
// control form and add the entries alone. The intents, sequences and receipts of the bucket are
// written in neither form.
void write_bucket(std::string& out, const Bucket& bucket, bool with_entries) {
    Members members(out);
    members.text("name", bucket.name)
        .text("region", bucket.region)
        .instant("created", bucket.created);
    write_settings(members.name("settings"), bucket.settings);
    members.name("objects") += '{';
    if (with_entries) {
        write_entries(out, bucket.objects, [&](const auto& object) { write_object(out, object); });
    }
    out += '}';
    members.name("versions") += '{';
    if (with_entries) {
        write_entries(out, bucket.versions, [&](const auto& versions) {
            out += '[';
            for (std::size_t k = 0; k < versions.size(); ++k) {
                if (k) out += ',';
                write_object(out, versions[k]);
            }
            out += ']';
        });
    }
    out += '}';
    members.name("uploads") += '{';
    if (with_entries) {
        // An upload is written afresh here, since its sealed text is the control form and would
        // lose the parts.
        write_entries(out, bucket.uploads,
                      [&](const auto& upload) { write_upload(out, *upload, true); });
    }
    out += '}';
    members.close();
}

void write_target(std::string& out, const Target& target) {
    // Each kind but EventBridge is an object of one member named after the kind.
    const auto kind = [&](std::string_view name) {
        // Opens the outer object and returns the writer of the inner one. The `close` in each
        // branch ends the inner object and the last line of the function ends the outer:
        // {"Log":{"bucket":"b","prefix":"p","line":"l"}}.
        out += R"({")";
        out += name;
        out += R"(":)";
        return Members(out);
    };
    if (const auto* notification = std::get_if<target::Notification>(&target)) {
        kind("Notification")
            .text("kind", notification->kind)
            .text("arn", notification->arn)
            .close();
    } else if (std::holds_alternative<target::EventBridge>(target)) {
        // A bare string with no outer object, so it returns before the closing brace below.
        out += R"("EventBridge")";
        return;
    } else if (const auto* replication = std::get_if<target::Replication>(&target)) {
        kind("Replication")
            .text("bucket", replication->bucket)
            .text("role", replication->role)
            .optional("source_access_point", replication->source_access_point)
            .optional("target_access_point", replication->target_access_point)
            .close();
    } else {
        // The last case is taken without a test. A kind added to the variant without its own
        // branch would arrive here and make `std::get` throw `std::bad_variant_access`.
        const auto& log = std::get<target::Log>(target);
        kind("Log")
            .text("bucket", log.bucket)
            .text("prefix", log.prefix)
            .text("line", log.line)
            .close();
    }
    out += '}';
}

void write_intent(std::string& out, const Intent& intent) {
    Members members(out);
    members.text("id", intent.id).text("region", intent.region).text("key", intent.key);
    auto& event = members.name("event");
    // The strict handler makes `dump` throw on text that is not valid UTF-8. The error is passed
    // on as `std::invalid_argument`, so callers need not know the JSON library.
    try {
        // nlohmann's objects keep their members in byte order of the names.
        event += intent.event.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        throw std::invalid_argument(error.what());
    }
    if (intent.object) {
        write_object(members.name("object"), *intent.object);
    } else {
        members.name("object") += "null";
    }
    write_target(members.name("target"), intent.target);
    members.number("attempts", intent.attempts)
        .number("next_attempt", intent.next_attempt)
        .optional("error", intent.error)
        .close();
}

// What `write` appends to an empty text.
template <class Write>
std::string written(Write write) {
    // The text is local, so when a writer throws midway the half-written record is dropped with
    // it.
    std::string out;
    write(out);
    return out;
}

}  // namespace

std::string encode(const Object& object) {
    return written([&](std::string& out) { write_object(out, object); });
}

std::string encode(const MultipartUpload& upload) {
    return written([&](std::string& out) { write_upload(out, upload, true); });
}

std::string encode(const Bucket& bucket) {
    return written([&](std::string& out) { write_bucket(out, bucket, true); });
}

std::string encode(const Intent& intent) {
    return written([&](std::string& out) { write_intent(out, intent); });
}

std::string encode(const Target& target) {
    return written([&](std::string& out) { write_target(out, target); });
}

std::string encode_sequence(std::uint64_t counter) { return std::to_string(counter); }

// Twenty digits hold the greatest 64-bit value, and the zero padding makes the byte order of ids
// the numeric order: 9 sorts before 10, which it would not do unpadded.
std::string intent_row_id(std::uint64_t position) { return fmt::format("{:020}", position); }

std::optional<std::uint64_t> parse_intent_row_id(std::string_view id) {
    // Accepts just the form `intent_row_id` writes; an empty id, a sign, a space or a shorter
    // number gives nullopt.
    if (id.size() != 20 || id.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // Twenty digits may pass 2^64 - 1.
    if (id > "18446744073709551615") return std::nullopt;
    // Both texts compared above have twenty digits, so their byte order is their numeric order,
    // and the loop cannot overflow.
    std::uint64_t value = 0;
    for (char c : id) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

std::string encode_control(const MultipartUpload& upload) {
    return written([&](std::string& out) { write_upload(out, upload, false); });
}

std::string encode_control(const Bucket& bucket) {
    return written([&](std::string& out) { write_bucket(out, bucket, false); });
}

// `string_length` covers the quotes and escapes, then come the colon, the sealed text and a
// trailing comma. Key a with a 50-byte object counts 3 + 1 + 50 + 1 = 55.
std::size_t object_entry_length(std::string_view key, const Sealed<Object>& object) {
    // "key":{…},
    return json::string_length(key) + 1 + object.encoded().size() + 1;
}

std::size_t versions_entry_length(std::string_view key, const VersionList& versions) {
    // "key":[{…},{…}],
    std::size_t length = json::string_length(key) + 1 + 2 + 1;
    // Two versions of 50 and 60 bytes under key a make 7 + 110 and one comma between them, 118 in
    // all. The test for an empty list keeps `size() - 1` from wrapping around.
    for (const auto& version : versions) length += version->encoded().size();
    if (!versions.empty()) length += versions.size() - 1;
    return length;
}

std::size_t upload_entry_length(std::string_view id, const Sealed<MultipartUpload>& upload) {
    // "id":{…"parts":{"1":{…},"2":{…}}},
    std::size_t length = json::string_length(id) + 1 + upload.encoded().size() + 1;
    // The sealed text already holds the empty braces of "parts", so each part adds its number, two
    // quotes and a colon, its text and a comma. The last part has no comma, hence the one taken
    // off after the loop.
    for (const auto& [number, part] : upload.parts)
        length += decimal::written_length(number) + 3 + part->encoded().size() + 1;
    if (!upload.parts.empty()) length -= 1;
    return length;
}

// Gives the size of `encode(bucket)` without building the entries' text. Each entry was counted
// with a trailing comma, so every map that is not empty has one too many: with two objects, one
// upload and no versions, `filled` is 2. A change to the form in `write_bucket` or `write_upload`
// must be matched in these length functions.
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

std::size_t sequence_length(std::uint64_t counter) { return decimal::written_length(counter); }

std::size_t receipt_length(std::string_view name) { return name.size() + 1; }

// Adds up the delivery state that `encoded_length` leaves out. Intents and sequences count by
// their values, without their keys, while receipts count by name.
std::size_t delivery_length(const Bucket& bucket) {
    std::size_t length = bucket.journal.text_length();
    for (const auto& [position, intent] : bucket.intents) length += intent->encoded().size();
    for (const auto& [key, counter] : bucket.sequences) length += sequence_length(counter);
    for (const auto& [name, held] : bucket.receipts) length += receipt_length(name);
    return length;
}

}  // namespace quoravin::models::s3
