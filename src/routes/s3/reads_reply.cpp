// GetObject and HeadObject: the version's record, the read's keys for a body sealed under an
// encryption context, its preconditions and range, then the bytes (decrypted on the way)
// through a reader opened without a gate.
#include <array>
#include <vector>

#include "models/caller.hpp"
#include "routes/s3family/encode.hpp"
#include "routes/s3/reads.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/components.hpp"
#include "services/s3/stored_encryption/encryption.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/object_versions.hpp"

namespace quoravin::routes::s3::reads {

namespace {

// The query parameters that override a reply's headers, in the order they are applied.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kOverrides = {{
    {"response-content-type", "content-type"},
    {"response-content-language", "content-language"},
    {"response-cache-control", "cache-control"},
    {"response-content-disposition", "content-disposition"},
    {"response-content-encoding", "content-encoding"},
    {"response-expires", "expires"},
}};

// Reads the whole interval into memory; `length` must be the size of the interval the reader was
// opened for.
std::string read_all(clients::objects::ByteReader& reader, std::uint64_t length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    const std::size_t got = clients::objects::read_fully(reader, bytes.data(), bytes.size());
    // A short read becomes an internal error, because the zero-filled rest of the buffer would
    // otherwise go out as object data.
    if (got != bytes.size()) throw AwsError::internal("S3 object read ended early");
    return bytes;
}

// The reply of a read that met a delete marker: the error document with the marker's version
// headers, answered as it is.
std::optional<AwsResponse> marker_reply(services::s3::S3Components& s3, const AwsRequest& request,
                                        std::string_view bucket, const std::string& key,
                                        const std::optional<std::string>& version,
                                        const AwsError& error) {
    // Declared outside the try because the version list below is reached through it.
    services::s3::BucketPtr record;
    try {
        record = s3.bucket(bucket);
    } catch (const AwsError&) {
        // A failed bucket lookup must not replace the error being answered: with none returned,
        // `get` rethrows the first one.
        return std::nullopt;
    }
    const auto* list = record->versions.find(key);
    if (!list || list->empty()) return std::nullopt;
    models::s3::ObjectPtr chosen;
    if (version) {
        for (const auto& candidate : *list) {
            // Versions are compared by the label clients see, the same one that goes into the
            // reply's version header.
            if (services::s3::objects::version_label(candidate->version_id) == *version) {
                chosen = candidate;
                break;
            }
        }
    } else {
        // Without a "versionId" the front of the list stands for the version the read met.
        chosen = list->front();
    }
    // This separates a marker from other failures: a 412 or 416 on an ordinary version comes
    // through here too, and is left for `get` to rethrow.
    if (!chosen || !chosen->delete_marker) return std::nullopt;
    auto reply = s3family::encode::error(error, request, key);
    std::erase_if(reply.headers,
                  [](const auto& entry) { return entry.first == "x-amz-request-id"; });
    reply.with_header("x-amz-delete-marker", "true");
    reply.with_header("x-amz-version-id",
                      std::string(services::s3::objects::version_label(chosen->version_id)));
    reply.with_header("last-modified", models::date_time::http_date(chosen->modified));
    return reply;
}

// The steps run in the order in which their errors should win: record, keys, archive state,
// preconditions, range, then the bytes. Moving one changes which error a client sees when several
// apply.
AwsResponse read(services::s3::S3Components& s3, const AwsRequest& request, std::string_view bucket,
                 const std::string& key, const std::optional<std::string>& version) {
    const auto record = s3.objects().metadata(bucket, key, version);
    // The read's keys are checked before anything is answered, HEAD and 304 included.
    const auto encryption = s3.encryption().encryption_read(
        *record, services::s3::encryption::read_headers(request.headers),
        models::caller::Caller::request(request));
    const bool head = request.method == "HEAD";
    // HEAD skips this check, so it can still describe an object whose bytes `check_object_read`
    // refuses. For GET it comes before the preconditions, so its refusal wins over a 304.
    if (!head) s3.archive().check_object_read(*record);
    // The reply shows the restore status; the stored record keeps only its internal state.
    models::s3::Object shown = *record;
    // Works on the copy; preconditions, sizes and the blob keep coming from `record`.
    s3.archive().archive_response(shown);
    // `conditional` throws for 412, so this branch handles 304 alone. It returns before the range
    // is parsed and before the query overrides are applied.
    if (conditional(request, *record) == Precondition::NotModified) {
        auto reply = shown.response(Body(), 304);
        drop_checksums(reply);
        return reply;
    }
    std::optional<Range> range;
    if (const auto value = request.header("range")) range = parse_range(*value, record->size);
    // An ignored or absent range becomes the full interval, so the code below needs one path for
    // both.
    const Range served = range.value_or(Range{0, record->size});
    std::string body;
    // HEAD and empty objects open no reader: for size 0 the interval is [0, 0) and the body stays
    // empty.
    if (!head && served.end > served.start) {
        auto reader = s3.objects().open_object_reader_settled(bucket, key, version, served.start,
                                                              served.end, record->blob, encryption);
        body = read_all(*reader, served.end - served.start);
    }
    // The status follows from a range having been accepted, not from its length: "bytes=0-" covers
    // the whole object and still answers 206.
    auto reply = shown.response(Body(std::move(body)), range ? 206 : 200);
    // Taken from the interval and not from the body, which is empty for HEAD.
    reply.with_header("content-length", std::to_string(served.end - served.start));
    if (range) {
        drop_checksums(reply);
        // The header names the last byte inclusively: [7, 10) of 10 bytes is "bytes 7-9/10".
        // Subtracting 1 cannot wrap, since `parse_range` refuses empty intervals.
        reply.with_header("content-range", "bytes " + std::to_string(served.start) + "-" +
                                               std::to_string(served.end - 1) + "/" +
                                               std::to_string(record->size));
    }
    if (record->version_id) reply.with_header("x-amz-version-id", *record->version_id);
    // Applied last, so that the query parameters win over the headers taken from the record.
    apply_overrides(request, reply);
    return reply;
}

}  // namespace

void apply_overrides(const AwsRequest& request, AwsResponse& reply) {
    for (const auto& [parameter, header] : kOverrides) {
        const auto value = request.query_value(parameter);
        if (!value) continue;
        // The content type is a field of its own in the reply, so it is assigned and not added to
        // the header list.
        if (header == "content-type") {
            reply.content_type = *value;
            continue;
        }
        // Names are compared byte for byte, so the reply's headers must be in lower case to be
        // found. The init-capture gives the lambda a plain variable in place of the structured
        // binding.
        std::erase_if(reply.headers,
                      [header = header](const auto& entry) { return entry.first == header; });
        reply.with_header(std::string(header), *value);
    }
}

void drop_checksums(AwsResponse& reply) {
    std::erase_if(reply.headers,
                  [](const auto& entry) { return entry.first.starts_with("x-amz-checksum-"); });
}

// An `AwsError` from any step of `read` gets one chance to become a delete-marker reply. The bare
// `throw` passes on the original exception, with its code and status untouched.
AwsResponse get(services::s3::S3Components& s3, const AwsRequest& request, std::string_view bucket,
                const std::string& key) {
    const auto version = request.query_value("versionId");
    try {
        return read(s3, request, bucket, key, version);
    } catch (const AwsError& error) {
        if (auto reply = marker_reply(s3, request, bucket, key, version, error)) return *reply;
        throw;
    }
}

}  // namespace quoravin::routes::s3::reads
