// CopyObject: the source version read through a stream while the new version is written, so a
// copy of any size is never held in memory.
#include <algorithm>

#include "models/caller.hpp"
#include "models/date_time.hpp"
#include "models/query.hpp"
#include "models/xml.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3/objects.hpp"
#include "routes/s3/reads.hpp"
#include "routes/s3/tagging_header.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/components.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/stored_encryption/encryption.hpp"

namespace quoravin::routes::s3::objects {

namespace {

AwsError invalid_source() { return AwsError("InvalidArgument", "Invalid copy source", 400); }

// "COPY" when absent; "COPY" or "REPLACE" exactly, else `refusal`.
std::string directive(const AwsRequest& request, std::string_view header, const char* refusal) {
    auto value = request.header(header).value_or("COPY");
    if (value != "COPY" && value != "REPLACE") throw AwsError("InvalidArgument", refusal, 400);
    return value;
}

// The class of a copy whose request names none. It follows the target bucket, never the source. A
// bucket with both settings counts as a directory bucket, since that one is tested first.
std::string default_storage_class(const models::s3::Bucket& bucket) {
    if (bucket.settings.contains("x-quoravin-directory")) return "EXPRESS_ONEZONE";
    if (bucket.settings.contains("x-quoravin-outposts-arn")) return "OUTPOSTS";
    return "STANDARD";
}

}  // namespace

// Reads "bucket/key", with optional leading slashes and an optional "?versionId=...". The "?" is
// searched before decoding, so an encoded one stays part of the key. An absent header arrives as
// an empty string, has no slash and is refused.
CopySource copy_source(std::string_view header) {
    const auto mark = header.find('?');
    CopySource source;
    const auto path = decode::key(header.substr(0, mark));
    // A view into path, which must stay alive until bucket and key have been copied out.
    std::string_view rest = path;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) throw invalid_source();
    source.bucket = std::string(rest.substr(0, slash));
    // Only the first slash separates: "b/a/c" gives bucket "b" and key "a/c".
    source.key = std::string(rest.substr(slash + 1));
    const auto query =
        mark == std::string_view::npos ? std::string_view() : header.substr(mark + 1);
    // A bare "?" with nothing after it counts as no query.
    source.with_query = !query.empty();
    for (const auto& [name, value] : models::query::decode_form(query)) {
        if (name != "versionId") throw invalid_source();
        // The first versionId wins and repeats are ignored; a parameter of another name refuses
        // the source.
        if (!source.version) source.version = value;
    }
    return source;
}

// Reuses the conditions of a plain read by moving each x-amz-copy-source-if-* header to its if-*
// name on a copy of the request.
void copy_conditions(const AwsRequest& request, const models::s3::Object& source) {
    AwsRequest conditions = request;
    conditions.body = {};
    for (const char* name :
         {"if-match", "if-none-match", "if-modified-since", "if-unmodified-since"}) {
        // Erased even when no source header replaces it: the request's own if-* headers speak
        // about the target and must not be tested against the source.
        conditions.headers.erase(name);
        if (auto value = request.header(std::string("x-amz-copy-source-") + name)) {
            conditions.headers[name] = *value;
        }
    }
    // For a read, NotModified is an answer without a body; a copy then has nothing to write, so it
    // becomes a 412.
    if (reads::conditional(conditions, source) == reads::Precondition::NotModified) {
        throw AwsError("PreconditionFailed", "Copy condition failed", 412);
    }
}

// The new version is stored only by put_reader_context near the end, so a refusal thrown before
// that call stores nothing.
AwsResponse copy(services::s3::S3Components& s3, const AwsRequest& request, std::string_view bucket,
                 const std::string& key) {
    const auto source = copy_source(request.header("x-amz-copy-source").value_or(""));
    const auto metadata_directive =
        directive(request, "x-amz-metadata-directive", "Invalid metadata directive");
    // REPLACE changes the metadata and a version query may pick an older version, so either one
    // lets a copy onto the same key through.
    if (source.bucket == bucket && source.key == key && !source.with_query &&
        metadata_directive == "COPY") {
        throw AwsError("InvalidRequest", "Cannot copy object onto itself", 400);
    }

    const auto record = s3.objects().metadata(source.bucket, source.key, source.version);
    const auto caller = models::caller::Caller::request(request);
    // Size and blob come from the record just read, so that the bytes belong to the same version
    // as the headers and tags taken from it below.
    auto reader = s3.objects().open_object_reader_encrypted(
        source.bucket, source.key, source.version, 0, record->size, record->blob,
        services::s3::encryption::copy_source_headers(request.headers), caller);
    // Comes after the open, so a source that cannot be opened is reported before a failed
    // condition.
    copy_conditions(request, *record);

    // A copy of the record's headers, so the edits below leave the source version as it is.
    auto headers = metadata_directive == "COPY" ? record->headers : decode::headers(request);
    const auto tagging_directive =
        directive(request, "x-amz-tagging-directive", "Invalid tagging directive");
    auto tags = tagging_directive == "COPY" ? record->tags
                                            : tagging(request.header("x-amz-tagging").value_or(""));
    headers.erase("x-amz-restore");
    const auto target = s3.bucket(bucket);
    // Overwrites the class that COPY brought along: without a header, the target bucket's default
    // applies and not the source's class.
    headers["x-amz-storage-class"] =
        request.header("x-amz-storage-class").value_or(default_storage_class(*target));
    // These headers describe the source version. They must go before the loop below adds the
    // request's own; in the other order the requested encryption and lock would be erased too.
    std::erase_if(headers, [](const auto& entry) {
        return entry.first.starts_with("x-amz-server-side-encryption") ||
               entry.first.starts_with("x-quoravin-") ||
               entry.first.starts_with("x-amz-object-lock-");
    });
    // Under COPY only these headers are taken from the request, so a content type sent with it has
    // no effect.
    for (const auto& [name, value] : request.headers) {
        if (name.starts_with("x-amz-server-side-encryption") ||
            name.starts_with("x-amz-object-lock-") || name.starts_with("x-amz-grant-") ||
            name == "x-amz-acl" || name == "x-amz-storage-class") {
            headers[name] = value;
        }
    }

    // Needs the finished headers, and must come before the next call, which moves them away.
    const auto encryption = s3.encryption().encryption_write(bucket, headers, caller);
    // Here the request's own if-match and if-none-match guard the target key; copy_conditions
    // dealt with the source.
    const auto stored = s3.objects().put_reader_context(
        bucket, key, record->size, *reader, std::move(headers), std::move(tags),
        request.header("if-match"), request.header("if-none-match"), {}, std::nullopt, encryption);

    XmlNode root("CopyObjectResult");
    root.add_text("ETag", stored->etag);
    root.add_text("LastModified",
                  models::date_time::rfc3339(stored->modified, models::date_time::Zone::Numeric));
    auto reply = s3family::encode::xml(std::move(root))
                     .with_header("x-amz-version-id", stored->version_id.value_or("null"));
    // Read from the stored version, so the client learns the encryption that was recorded and not
    // merely what it asked for.
    for (const auto& [name, value] : stored->headers) {
        if (name.starts_with("x-amz-server-side-encryption")) reply.with_header(name, value);
    }
    return reply;
}

}  // namespace quoravin::routes::s3::objects
