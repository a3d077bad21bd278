// Object annotations (annotations.hpp): the document in the version's header, the seal of each
// payload, and the four operations.
#include "services/s3/reports/annotations.hpp"

#include "models/base64.hpp"
#include "models/date_time.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/s3/components.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/state.hpp"
#include "services/s3/reports/token.hpp"
#include "services/s3/reports/versions.hpp"

namespace quoravin::services::s3::reports {

namespace {

// Counts the bytes of the plain payload, before sealing. It is checked on writing and again after
// unsealing.
constexpr std::size_t kMostAnnotationBytes = 65536;
// Serves both as the cap on annotations per version and as the largest page that list_annotations
// accepts.
constexpr std::size_t kMostAnnotations = 100;
constexpr std::size_t kMostNameBytes = 256;

// The length is counted in bytes, so a name of two-byte characters reaches the limit at 128 of
// them. For the two-byte controls, "\xC2\x85" is refused because 0x85 lies in 0x80 to 0x9F, while
// "\xC2\xA0" passes.
void check_annotation_name(std::string_view name) {
    bool valid = !name.empty() && name.size() <= kMostNameBytes;
    // Control characters: below 32, 127, and U+0080 to U+009F (UTF-8 "\xC2\x80" to "\xC2\x9F").
    for (std::size_t n = 0; valid && n < name.size(); ++n) {
        // Where char is signed, bytes from 0x80 up are negative and would fall under the "below
        // 32" test, which would refuse each name with a non-ASCII character.
        const auto c = static_cast<unsigned char>(name[n]);
        if (c < 32 || c == 127) valid = false;
        if (c == 0xC2 && n + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[n + 1]);
            if (next >= 0x80 && next <= 0x9F) valid = false;
        }
    }
    if (!valid) throw AwsError("InvalidArgument", "Invalid annotation name", 400);
}

AwsError object_changed() { return AwsError("PreconditionFailed", "Object changed", 412); }

// "null" is the label S3 gives to a version without an id. The same text is used below to look
// such a version up again.
std::string version_label(const models::s3::Object& version) {
    return version.version_id.value_or("null");
}

// Writes the document back into the version (the header removed when it is empty).
models::s3::ObjectPtr with_document(const models::s3::Object& version,
                                    const nlohmann::json& document) {
    // The given version is not edited. A changed copy is sealed as a new object, which the caller
    // must then put in the bucket with replace.
    models::s3::Object changed = version;
    if (document.empty()) {
        changed.headers.erase(std::string(annotations_header));
    } else {
        // The json library throws from dump when a string is not valid UTF-8; here that is
        // reported as a bad request.
        try {
            changed.headers[std::string(annotations_header)] = document.dump();
        } catch (const nlohmann::json::exception&) {
            throw AwsError("InvalidArgument", "Invalid reporting configuration", 400);
        }
    }
    return models::s3::seal(std::move(changed));
}

// Follows configuration, AnnotationTableConfiguration and ConfigurationState. A missing or wrongly
// typed step counts as not enabled rather than as an error, and only the exact text "ENABLED"
// counts as on.
bool annotation_table_enabled(const models::s3::Bucket& bucket) {
    // Held by value, since the iterators below point into it.
    const auto metadata = state(bucket).metadata;
    if (!metadata.is_object()) return false;
    const auto configuration = metadata.find("configuration");
    if (configuration == metadata.end() || !configuration->is_object()) return false;
    const auto section = configuration->find("AnnotationTableConfiguration");
    if (section == configuration->end() || !section->is_object()) return false;
    const auto enabled = section->find("ConfigurationState");
    return enabled != section->end() && *enabled == "ENABLED";
}

}  // namespace

// A version without the header has no annotations, which is normal and gives an empty object. A
// header that does not hold a JSON object is an error instead: treated as empty, it would be
// overwritten by the next put and its annotations lost.
nlohmann::json annotations(const models::s3::Object& version) {
    const auto found = version.headers.find(std::string(annotations_header));
    if (found == version.headers.end()) return nlohmann::json::object();
    // Text that fails to parse becomes JSON null, so the object test below catches both cases.
    auto document = models::json::parse_if(found->second).value_or(nullptr);
    if (!document.is_object()) {
        throw AwsError("InternalFailure", "Invalid annotation state", 500);
    }
    return document;
}

// Ties a sealed payload to its place: put_annotation seals with this text and annotation_plaintext
// must rebuild it from the same five values. As a JSON array it keeps the borders between fields,
// so bucket "a" with key "bc" differs from "ab" with "c". A missing version id is written as JSON
// null, which stays apart from the string "null".
std::string annotation_context(std::string_view bucket, std::string_view key,
                               const models::s3::Object& version, std::string_view name) {
    nlohmann::json context = nlohmann::json::array(
        {"s3-annotation-v1", bucket, key, version.blob,
         version.version_id ? nlohmann::json(*version.version_id) : nlohmann::json(), name});
    return context.dump();
}

// No encryption header or "AES256" passes; another value, or a customer key header, is refused.
// Reading, writing and listing call this, while delete_annotation does not.
void validate_annotation_parent(const models::s3::Object& version) {
    const auto sse = version.headers.find("x-amz-server-side-encryption");
    if ((sse != version.headers.end() && sse->second != "AES256") ||
        version.headers.contains("x-amz-server-side-encryption-customer-algorithm")) {
        throw AwsError("NotImplemented",
                       "Annotations currently support SSE-S3 parent objects only; parent-key "
                       "encryption inheritance is unavailable",
                       501);
    }
}

std::string annotation_plaintext(const S3Components& s3, std::string_view bucket,
                                 std::string_view key, const models::s3::Object& version,
                                 std::string_view name, const nlohmann::json& record) {
    // For a record that is not an object, end() is just a placeholder; the test below stops at
    // is_object before it is looked at.
    const auto sealed = record.is_object() ? record.find("sealed") : record.end();
    if (!record.is_object() || sealed == record.end() || !sealed->is_string()) {
        throw AwsError("InternalFailure", "Invalid sealed annotation state", 500);
    }
    auto plain = s3.blob_store().unprotect_metadata(sealed->get_ref<const std::string&>(),
                                                    annotation_context(bucket, key, version, name));
    // The size recorded at writing must equal the unsealed length: 5 bytes under a recorded size
    // of 6 give the 500. The type is tested before get, so a text or negative size takes the same
    // path.
    const auto size = record.find("size");
    if (plain.size() > kMostAnnotationBytes || size == record.end() ||
        !size->is_number_unsigned() || size->get<std::size_t>() != plain.size()) {
        throw AwsError("InternalFailure", "Invalid sealed annotation length", 500);
    }
    return plain;
}

nlohmann::json ReportConfigurations::annotation(std::string_view bucket, const std::string& key,
                                                const std::optional<std::string>& version,
                                                std::string_view name) {
    check_annotation_name(name);
    const auto record = s3().objects().metadata(bucket, key, version);
    validate_annotation_parent(*record);
    const auto document = annotations(*record);
    const auto found = document.find(std::string(name));
    if (found == document.end()) {
        throw AwsError("NoSuchAnnotation", "Annotation does not exist", 404);
    }
    // A copy, so adding the payload leaves the document read from the version alone. The payload
    // is base64 because it may be arbitrary bytes, which a JSON string cannot carry.
    auto out = *found;
    out["payload"] =
        models::base64::encode(annotation_plaintext(s3(), bucket, key, *record, name, *found));
    return out;
}

nlohmann::json ReportConfigurations::put_annotation(
    std::string_view bucket, const std::string& key, const std::optional<std::string>& version,
    std::string_view name, std::string_view payload,
    const std::optional<std::string>& expected_etag) {
    check_annotation_name(name);
    if (payload.empty() || payload.size() > kMostAnnotationBytes) {
        throw AwsError("InvalidArgument", "Annotation payload must contain 1 to 65536 bytes", 400);
    }
    // Tested once, before the payload is sealed; the update below does not look at the table's
    // state again.
    if (!annotation_table_enabled(*s3().bucket(bucket))) {
        throw AwsError("InvalidBucketState",
                       "Enable the metadata annotation table before writing annotations", 400);
    }
    // Read outside the update, so that sealing happens before the bucket is being changed. The
    // version may be replaced in the meantime, which is why the update compares it again.
    const auto read = s3().objects().metadata(bucket, key, version);
    validate_annotation_parent(*read);
    // This etag is the quoted SHA-256 of the payload and belongs to the annotation. expected_etag
    // is something else: it is compared with the etag of the parent object.
    nlohmann::json record = {
        {"etag", "\"" + models::digest::sha256_hex(payload) + "\""},
        {"modified",
         models::date_time::rfc3339(s3().clock().now(), models::date_time::Zone::Numeric)},
        {"sealed",
         s3().blob_store().protect_metadata(payload, annotation_context(bucket, key, *read, name))},
        {"size", payload.size()},
        {"version", version_label(*read)}};
    update_bucket(changes_, bucket, [&](models::s3::Bucket& working) {
        // Looks up the version that was read, not the caller's version argument. With no version
        // given, a newer upload could otherwise have become the current one in between.
        const auto found = find(working, key, read->version_id.value_or("null"));
        // The label alone is not enough: an unversioned object overwritten in between is still
        // "null" but has another blob. The payload was sealed against the old blob, so storing it
        // would leave an annotation that no longer matches its context.
        if (found->blob != read->blob || found->version_id != read->version_id ||
            (expected_etag && *expected_etag != found->etag)) {
            throw object_changed();
        }
        auto document = annotations(*found);
        // Only a new name counts against the limit. With 100 annotations stored, replacing one of
        // them still works and a 101st name is refused.
        if (!document.contains(std::string(name)) && document.size() >= kMostAnnotations) {
            throw AwsError("TooManyAnnotations", "At most 100 annotations per version", 400);
        }
        document[std::string(name)] = record;
        replace(working, key, with_document(*found, document));
    });
    return record;
}

nlohmann::json ReportConfigurations::list_annotations(std::string_view bucket,
                                                      const std::string& key,
                                                      const std::optional<std::string>& version,
                                                      std::string_view prefix, std::size_t most,
                                                      const std::optional<std::string>& token) {
    if (most < 1 || most > kMostAnnotations) {
        throw AwsError("InvalidArgument", "Invalid reporting configuration", 400);
    }
    const auto record = s3().objects().metadata(bucket, key, version);
    validate_annotation_parent(*record);
    const auto document = annotations(*record);
    // The scope covers the whole annotation document as well as the version and the prefix, so a
    // change to an annotation between two pages gives a different scope from the one the token was
    // made with.
    const auto scope = digest(nlohmann::json::array(
        {bucket, key, record->blob,
         record->version_id ? nlohmann::json(*record->version_id) : nlohmann::json(), prefix,
         document}));
    const auto after = decode_token(token, scope);
    auto names = nlohmann::json::array();
    bool more = false;
    // The json object iterates its keys in sorted order, so the last name of a page is enough to
    // resume from.
    for (const auto& [name, value] : document.items()) {
        if (!std::string_view(name).starts_with(prefix)) continue;
        if (token && !(name > after)) continue;
        // The flag is set only when a further matching name turns up. With names a, b, c and a
        // page of 2, c sets it and the token carries b, so the next page starts at c; with only a
        // and b it stays false.
        if (names.size() == most) {
            more = true;
            break;
        }
        names.push_back(name);
    }
    // Stays JSON null when the listing is complete.
    nlohmann::json next;
    if (more) next = encode_token(scope, names.back().get<std::string>());
    return {{"names", std::move(names)},
            {"next", std::move(next)},
            {"version", version_label(*record)}};
}

// Lookup, etag comparison and removal all happen inside one update, so no earlier read has to be
// checked again. Erasing a name that is not there does nothing, so deleting a missing annotation
// succeeds.
void ReportConfigurations::delete_annotation(std::string_view bucket, const std::string& key,
                                             const std::optional<std::string>& version,
                                             std::string_view name,
                                             const std::optional<std::string>& expected_etag) {
    check_annotation_name(name);
    update_bucket(changes_, bucket, [&](models::s3::Bucket& working) {
        const auto found = find(working, key, version);
        if (expected_etag && *expected_etag != found->etag) throw object_changed();
        auto document = annotations(*found);
        document.erase(std::string(name));
        // Once the last annotation is gone the document is empty, and with_document drops the
        // header altogether.
        replace(working, key, with_document(*found, document));
    });
}

}  // namespace quoravin::services::s3::reports
