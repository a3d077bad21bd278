// The object-level multipart routes: which request is which operation, the checksum negotiation
// recorded on the upload, the headers a part may carry, the copy source of UploadPartCopy, and
// the replies. Every refusal of this layer comes before the call that would store anything.
#include <algorithm>
#include <array>
#include <charconv>

#include "models/caller.hpp"
#include "models/date_time.hpp"
#include "models/internal_headers.hpp"
#include "models/query.hpp"
#include "models/s3/operation.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3/multipart/multipart.hpp"
#include "routes/s3/reads.hpp"
#include "routes/s3/tagging_header.hpp"
#include "routes/s3/transport.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/components.hpp"
#include "services/s3/multipart/negotiation.hpp"
#include "services/s3/multipart/uploads.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/stored_encryption/encryption.hpp"

namespace quoravin::routes::s3::multipart {

namespace {

using namespace std::string_view_literals;
using models::s3::operation::not_supported;
namespace negotiation = services::s3::multipart;

// Upper bound for the size a completion may announce. A larger one is an invalid argument, while a
// size within the bound is refused as unsupported.
constexpr std::uint64_t kMaxObjectSize = 5497558138880;  // 5 TiB
// A source must be larger than this to be copied by range; exactly 5242880 bytes is still refused.
constexpr std::uint64_t kMinRangedSource = 5242880;      // 5 MiB
// Parts are held in memory, so a copied range is bounded like an uploaded part's body.
constexpr std::uint64_t kMaxCopiedPart = 268435456;  // 256 MiB

// The checksum table of replies: header and element, in reply order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kReplyChecksums = {{
    {"x-amz-checksum-crc32", "ChecksumCRC32"},
    {"x-amz-checksum-sha256", "ChecksumSHA256"},
    {"x-amz-checksum-crc64nvme", "ChecksumCRC64NVME"},
}};

// The headers with the x-amz-checksum- prefix that a completion may carry; another one with that
// prefix gives 501. Names are compared exactly, so they have to arrive in lower case.
constexpr std::array kCompletionHeaders = {"x-amz-checksum-type"sv, "x-amz-checksum-crc32"sv,
                                           "x-amz-checksum-sha256"sv, "x-amz-checksum-algorithm"sv,
                                           "x-amz-checksum-crc64nvme"sv};

// Tests for the name alone, since "uploads" is normally sent without a value.
bool has_query(const AwsRequest& request, std::string_view name) {
    return std::any_of(request.query.begin(), request.query.end(),
                       [&](const auto& pair) { return pair.first == name; });
}

std::string timestamp(models::date_time::Instant instant) {
    return models::date_time::rfc3339(instant, models::date_time::Zone::Numeric);
}

// The reply's checksum elements for the table headers present in `headers`, in table order.
void add_checksums(XmlNode& node, const models::s3::Headers& headers) {
    for (const auto& [header, element] : kReplyChecksums) {
        const auto found = headers.find(std::string(header));
        if (found != headers.end()) node.add_text(std::string(element), found->second);
    }
}

// Stricter than part_number: from_chars takes no "+", and no "-" for an unsigned type. The whole
// text must be used up, so "12x" gives nothing, and neither does a number beyond 64 bits.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Tags and headers are decoded before the upload is started, so an error in either leaves no
// upload behind. The negotiated checksum and the creator travel as extra entries in the upload's
// headers, where part uploads, completion and the listings find them again.
AwsResponse create(services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket, const std::string& key) {
    auto tags = objects::tagging(request.header("x-amz-tagging").value_or(""));
    auto headers = decode::headers(request);
    const auto algorithm = request.header("x-amz-checksum-algorithm");
    const auto type = request.header("x-amz-checksum-type");
    if (algorithm) {
        // Overwrites an entry of the same name that came from the decoded headers. Without an
        // explicit type, CRC64NVME gets FULL_OBJECT and other algorithms get COMPOSITE, so SHA256
        // alone is recorded as COMPOSITE. Whether algorithm and type go together is not decided in
        // this function.
        headers.insert_or_assign(std::string(negotiation::algorithm_entry), *algorithm);
        headers.insert_or_assign(std::string(negotiation::type_entry),
                                 type                        ? *type
                                 : *algorithm == "CRC64NVME" ? std::string("FULL_OBJECT")
                                                             : std::string("COMPOSITE"));
    } else if (type) {
        // A type says nothing without the algorithm it belongs to.
        throw invalid_argument();
    }
    if (const auto caller = request.header(models::request::verified_arn_header)) {
        headers.insert_or_assign(std::string(negotiation::initiator_entry), *caller);
    }
    const auto upload =
        s3.uploads().initiate_upload(bucket, key, std::move(headers), std::move(tags));
    auto reply = s3family::encode::xml(XmlNode("InitiateMultipartUploadResult")
                                 .text("Bucket", std::string(bucket))
                                 .text("Key", key)
                                 .text("UploadId", upload->id));
    // Read back from the stored upload instead of the request, so the client is told what was
    // actually recorded.
    const auto negotiated = negotiation::negotiated(upload->headers);
    if (!negotiated.algorithm.empty()) {
        reply.with_header("x-amz-checksum-algorithm", negotiated.algorithm);
        reply.with_header("x-amz-checksum-type", negotiated.type);
    }
    return reply;
}

// The version is the one of the record that was read, not the one asked for, so a copy of the
// current version can still report which version it took.
struct CopiedSource {
    std::string bytes;
    std::optional<std::string> version_id;
};

// The bytes UploadPartCopy copies: the source version after its copy conditions, the
// "x-amz-copy-source-range" when one is given, read through a range reader.
CopiedSource read_source(services::s3::S3Components& s3, const AwsRequest& request,
                         std::string_view header) {
    // Split at the first "?" before decoding, so a question mark that is percent-encoded in the
    // key stays part of the key.
    const auto question = header.find('?');
    std::string path = decode::key(header.substr(0, question));
    // Drops all leading slashes: "/bkt/dir%2Fsrc" becomes "bkt/dir/src", then bucket "bkt" and key
    // "dir/src". The key keeps its later slashes because the split is at the first one. A path of
    // slashes alone becomes empty and is refused below.
    const auto start = path.find_first_not_of('/');
    path.erase(0, start == std::string::npos ? path.size() : start);
    const auto slash = path.find('/');
    if (slash == std::string::npos) throw invalid_argument();
    const std::string source_bucket = path.substr(0, slash);
    const std::string source_key = path.substr(slash + 1);
    std::optional<std::string> version;
    if (question != std::string_view::npos) {
        const auto pairs = models::query::decode_form(header.substr(question + 1));
        // At most one pair is accepted and it must be versionId, so neither "?partNumber=1" nor
        // two versions get through.
        if (pairs.size() > 1) throw invalid_argument();
        for (const auto& [name, value] : pairs) {
            if (name != "versionId") throw invalid_argument();
            version = value;
        }
    }
    const auto record = s3.objects().metadata(source_bucket, source_key, version);
    const auto failed = [] {
        return AwsError("PreconditionFailed", "Copy source precondition failed", 412);
    };
    const auto if_match = request.header("x-amz-copy-source-if-match");
    const auto if_none_match = request.header("x-amz-copy-source-if-none-match");
    // HTTP dates have whole seconds, so the fraction is cut off. Otherwise an object modified at
    // 10.4 s would count as newer than its own date of 10 s.
    const auto modified =
        std::chrono::duration_cast<std::chrono::seconds>(record->modified.time_since_epoch())
            .count();
    // An ETag condition outranks its date counterpart: with if-match present, if-unmodified-since
    // is not looked at. A date that cannot be parsed is ignored and does not fail the copy.
    if (if_match && !reads::etag_matches(*if_match, record->etag)) throw failed();
    if (!if_match) {
        if (const auto value = request.header("x-amz-copy-source-if-unmodified-since")) {
            const auto date = reads::parse_date(*value);
            if (date && modified > *date) throw failed();
        }
    }
    if (if_none_match && reads::etag_matches(*if_none_match, record->etag)) throw failed();
    // The same precedence for the opposite pair. An object modified in the very second of the date
    // counts as unmodified, hence the "<=".
    if (!if_none_match) {
        if (const auto value = request.header("x-amz-copy-source-if-modified-since")) {
            const auto date = reads::parse_date(*value);
            if (date && modified <= *date) throw failed();
        }
    }
    // Kept as a half-open range, while the header includes its last byte: "bytes=5242882-5242885"
    // gives first 5242882 and end 5242886, four bytes.
    std::uint64_t first = 0, end = record->size;
    if (const auto range = request.header("x-amz-copy-source-range")) {
        const std::string_view text = *range;
        const auto dash = text.find('-');
        if (record->size <= kMinRangedSource || !text.starts_with("bytes=") ||
            dash == std::string_view::npos) {
            throw invalid_argument();
        }
        // The prefix "bytes=" has six characters and no dash, so the dash found is at position 6
        // or later and the length cannot wrap. Open forms such as "bytes=5-" or "bytes=-5" leave
        // one side empty and are refused.
        const auto from = unsigned_decimal(text.substr(6, dash - 6));
        const auto to = unsigned_decimal(text.substr(dash + 1));
        // The two empty checks must come first, as the comparisons dereference both values. An end
        // beyond the object is an error, not shortened to the object's size.
        if (!from || !to || *to < *from || *to >= record->size) throw invalid_argument();
        first = *from;
        end = *to + 1;
    }
    // Checked before the buffer is sized, so a huge source is refused without allocating memory
    // for it. It applies to whole-object copies too.
    if (end - first > kMaxCopiedPart) {
        throw AwsError("EntityTooLarge", "Copied range exceeds limit", 413);
    }
    CopiedSource copied;
    copied.version_id = record->version_id;
    copied.bytes.resize(end - first);
    auto reader = s3.objects().open_object_reader_encrypted(
        source_bucket, source_key, version, first, end, record->blob,
        services::s3::encryption::copy_source_headers(request.headers),
        models::caller::Caller::request(request));
    const auto read =
        clients::objects::read_fully(*reader, copied.bytes.data(), copied.bytes.size());
    // A short read becomes a server error, because the part would otherwise be stored with the
    // unread tail of the buffer as zero bytes.
    if (read != copied.bytes.size()) throw AwsError::internal("Copy source read failed");
    return copied;
}

// A part of a negotiated upload carries no checksum of another algorithm.
void check_part_checksums(const AwsRequest& request, const models::s3::Headers& upload_headers) {
    const auto negotiated = negotiation::negotiated(upload_headers);
    // An upload created without an algorithm puts no limits on the checksum headers of its parts.
    if (negotiated.algorithm.empty()) return;
    // The comparison is exact, so "crc32" does not match a negotiated "CRC32".
    if (const auto sdk = request.header("x-amz-sdk-checksum-algorithm");
        sdk && *sdk != negotiated.algorithm) {
        throw invalid_argument();
    }
    const auto expected = negotiation::checksum_header(negotiated.algorithm);
    for (const auto& [name, value] : request.headers) {
        if (!name.starts_with("x-amz-checksum-")) continue;
        // For CRC32 the one value header allowed is x-amz-checksum-crc32. The type and algorithm
        // headers are let through without being compared.
        if (name != expected && name != "x-amz-checksum-type" &&
            name != "x-amz-checksum-algorithm") {
            throw invalid_argument();
        }
    }
}

// Serves both UploadPart and UploadPartCopy, which differ in where the bytes come from and in the
// form of the reply. A copy reads its source before the upload is looked up, so a problem with the
// source is reported first.
AwsResponse part(services::s3::S3Components& s3, const AwsRequest& request, std::string_view bucket,
                 const std::string& key, const std::string& upload_id) {
    const auto number_text = request.query_value("partNumber");
    // A missing and a malformed number end in the same error. Numbers that parse but lie outside
    // the valid range, such as 0, are left to upload_part.
    const auto number = number_text ? part_number(*number_text) : std::nullopt;
    if (!number) throw invalid_argument();
    const auto source = request.header("x-amz-copy-source");
    std::optional<CopiedSource> copied;
    if (source) copied = read_source(s3, request, *source);
    check_part_checksums(request, s3.uploads().upload(bucket, key, upload_id)->headers);
    // A view, not a copy: the copied bytes or the request must outlive the upload_part call, which
    // is why the copied source is declared at function level.
    const std::string_view body = copied ? std::string_view(copied->bytes) : request.body.view();
    const auto stored = s3.uploads().upload_part(bucket, key, upload_id, *number, body);
    AwsResponse reply;
    // A copy answers its ETag in an XML document, a plain upload in the etag header of an empty
    // reply.
    if (copied) {
        XmlNode result("CopyPartResult");
        result.add_text("LastModified", timestamp(stored->modified));
        result.add_text("ETag", stored->etag);
        add_checksums(result, stored->headers);
        reply = s3family::encode::xml(std::move(result));
    } else {
        reply = s3family::encode::empty(200).with_header("etag", stored->etag);
    }
    for (const auto& [name, value] : stored->headers) reply.with_header(name, value);
    if (copied && copied->version_id) {
        reply.with_header("x-amz-copy-source-version-id", *copied->version_id);
    }
    return reply;
}

// The object's absolute URL as a completion answers it: the request's scheme and host, then the
// bucket unless the host is a virtual host (of the bucket or of an access point), then the key with
// every byte but letters, digits and "-._~" percent-encoded ("/" too, as S3 writes it). Only the
// path for a request without a host.
std::string object_location(const AwsRequest& request, std::string_view bucket,
                            std::string_view key) {
    const auto encoded = models::query::percent_encode(key, models::query::unreserved_marks);
    const auto host = request.header("host");
    // An empty host header is treated like a missing one; the result would otherwise be a URL
    // without a host.
    if (!host || host->empty()) return "/" + std::string(bucket) + "/" + encoded;
    // Comparing the optional with "true" is false when the header is absent, so the scheme falls
    // back to http.
    const bool secure = request.header(models::request::secure_transport_header) == "true";
    std::string location = (secure ? "https://" : "http://") + *host + "/";
    if (!transport::virtual_bucket(*host)) location.append(bucket).append("/");
    return location + encoded;
}

AwsResponse complete(services::s3::S3Components& s3, const AwsRequest& request,
                     std::string_view bucket, const std::string& key,
                     const std::string& upload_id) {
    // The header checks run before the document is read, so a refused header is reported even when
    // the body is malformed too.
    for (const auto& [name, value] : request.headers) {
        if (name.starts_with("x-amz-checksum-") &&
            std::find(kCompletionHeaders.begin(), kCompletionHeaders.end(), name) ==
                kCompletionHeaders.end()) {
            throw not_supported();
        }
    }
    const auto upload = s3.uploads().upload(bucket, key, upload_id);
    // The type must equal the one recorded at creation. An upload that negotiated none has no
    // entry, so whatever type is sent is refused.
    if (const auto type = request.header("x-amz-checksum-type")) {
        const auto stored = upload->headers.find(std::string(negotiation::type_entry));
        if (stored == upload->headers.end() || stored->second != *type) throw invalid_argument();
    }
    // A completion with this header does not get past this block: a bad or too large number gives
    // 400, a valid one 501.
    if (const auto size = request.header("x-amz-mp-object-size")) {
        const auto value = unsigned_decimal(*size);
        if (!value || *value > kMaxObjectSize) throw invalid_argument();
        throw not_supported();
    }
    auto completion = read_completion(request.body.view());
    // Collects checksums of the whole object from the headers; those of single parts come from the
    // document.
    for (const auto& [header, element] : kReplyChecksums) {
        if (const auto value = request.header(header)) {
            completion.object_checksums.emplace(std::string(header), *value);
        }
    }
    // The conditions are handed on with the completion and are not evaluated here.
    completion.if_match = request.header("if-match");
    completion.if_none_match = request.header("if-none-match");
    services::s3::ObjectPtr stored;
    // Just the storing call is guarded. Errors thrown before it keep their own status, and so do
    // failures below 500 from the call itself, which are rethrown unchanged.
    try {
        stored = s3.uploads().complete_upload_checked(bucket, key, upload_id, completion);
    } catch (const AwsError& error) {
        if (error.status < 500) throw;
        // A completion that fails on the server's side is reported in a 200 reply, as S3 does
        // once it has begun to answer; clients read the Error document and retry.
        auto reply = s3family::encode::error(error, request, key);
        // The document is built from the original error and then the status alone is replaced, so
        // the body still carries a code such as InternalFailure.
        reply.status = 200;
        return reply;
    }
    XmlNode result("CompleteMultipartUploadResult");
    result.add_text("Location", object_location(request, bucket, key));
    result.add_text("Bucket", std::string(bucket));
    result.add_text("Key", key);
    result.add_text("ETag", stored->etag);
    add_checksums(result, stored->headers);
    if (const auto type = stored->headers.find("x-amz-checksum-type");
        type != stored->headers.end()) {
        result.add_text("ChecksumType", type->second);
    }
    auto reply = s3family::encode::xml(std::move(result));
    // Repeats just the checksum entries of the object's headers, whereas a part's reply repeats
    // all headers stored with the part.
    for (const auto& [name, value] : stored->headers) {
        if (name.starts_with("x-amz-checksum-")) reply.with_header(name, value);
    }
    if (stored->version_id) reply.with_header("x-amz-version-id", *stored->version_id);
    return reply;
}

}  // namespace

AwsError invalid_argument() {
    return AwsError("InvalidArgument", "Invalid multipart argument", 400);
}

AwsResponse route(services::s3::S3Components& s3, const AwsRequest& request,
                  std::string_view bucket, const std::string& key) {
    // Stands before the dispatch, so a customer-provided encryption key is refused for each
    // operation here, including abort and listing.
    if (request.headers.contains("x-amz-server-side-encryption-customer-algorithm")) {
        throw not_supported();
    }
    const auto& method = request.method;
    // Tested before "uploadId", so a POST that carries both names starts a new upload. Other
    // methods with "uploads" alone fall to the next check and get 501.
    if (method == "POST" && has_query(request, "uploads")) return create(s3, request, bucket, key);
    if (!has_query(request, "uploadId")) throw not_supported();
    // The name is known to be present, but it may have no value; the id is then empty and the
    // lookup has to deal with it.
    const std::string upload_id = request.query_value("uploadId").value_or("");
    if (method == "DELETE") {
        s3.uploads().abort_upload(bucket, key, upload_id);
        return s3family::encode::empty(204);
    }
    if (method == "PUT") return part(s3, request, bucket, key, upload_id);
    if (method == "GET") return list_parts(s3, request.query, bucket, key, upload_id);
    // DELETE, PUT and GET have returned by now, so this turns away HEAD and other methods, and
    // POST is left for completion.
    if (method != "POST") throw not_supported();
    return complete(s3, request, bucket, key, upload_id);
}

}  // namespace quoravin::routes::s3::multipart
