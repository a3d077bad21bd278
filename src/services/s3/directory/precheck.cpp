// The directory-bucket rules of the S3 service object: what every request on a directory bucket
// must satisfy before any operation runs, and the refusal of express addressing on
// general-purpose buckets. Reads afresh for every request; keeps no state.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "models/aws/text.hpp"
#include "models/request.hpp"
#include "models/s3/keys.hpp"
#include "models/s3/operation.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/components.hpp"
#include "services/s3/directory/call.hpp"
#include "services/s3/directory/completion.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/directory/records.hpp"
#include "services/s3/directory/validator.hpp"
#include "services/s3/object_versions.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

// Names are compared exactly and case-sensitively with the decoded operation's name. An operation
// missing here gets 501, but only after the host, region, tagging and header rules have passed, so
// a request that also breaks one of those gets that refusal instead.
constexpr std::array<std::string_view, 28> kSupported = {
    "HeadBucket", "DeleteBucket", "CreateSession", "GetBucketPolicy", "PutBucketPolicy",
    "DeleteBucketPolicy", "GetBucketEncryption", "PutBucketEncryption", "DeleteBucketEncryption",
    "GetBucketLifecycleConfiguration", "PutBucketLifecycleConfiguration", "DeleteBucketLifecycle",
    "GetObject", "HeadObject", "GetObjectAttributes", "PutObject", "CopyObject", "DeleteObject",
    "DeleteObjects", "ListObjectsV2", "CreateMultipartUpload", "UploadPart", "UploadPartCopy",
    "CompleteMultipartUpload", "AbortMultipartUpload", "ListMultipartUploads", "ListParts",
    "RenameObject"};

// The operations that need a session binding. Each name here must also stand in kSupported, which
// is checked first. CopyObject and UploadPartCopy are left out on purpose: they refuse a binding,
// so listing them would make them impossible to call.
constexpr std::array<std::string_view, 14> kData = {
    "GetObject", "HeadObject", "GetObjectAttributes", "PutObject", "DeleteObject",
    "DeleteObjects", "ListObjectsV2", "CreateMultipartUpload", "UploadPart",
    "CompleteMultipartUpload", "AbortMultipartUpload", "ListMultipartUploads", "ListParts",
    "RenameObject"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

AwsError refused(std::string message) { return AwsError("InvalidRequest", std::move(message), 400); }

// The binding's member `name` when it is a string; else none (never equal to anything).
std::optional<std::string> member(const nlohmann::json& binding, const char* name) {
    if (!binding.is_object()) return std::nullopt;
    const auto found = binding.find(name);
    if (found == binding.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Drops the port and folds case, so "Bucket.Example:9000" becomes "bucket.example". Without a
// colon, find gives npos and the whole host is kept.
std::string lower_host(std::string_view host) {
    return models::aws::lower(host.substr(0, host.find(':')));
}

// Rule 5: a host naming ".s3express-<zone>.<region>" must name the bucket's zone and region.
void check_zonal_host(const directory::DirectoryCall& request,
                      const directory::DirectoryBucket& facts, const Bucket& bucket) {
    const auto& header = request.host;
    if (!header) return;
    const auto host = lower_host(*header);
    constexpr std::string_view marker = ".s3express-";
    const auto at = host.find(marker);
    // A host without the marker makes no claim about a zone and passes, as does a request with no
    // host at all.
    if (at == std::string::npos) return;
    // For "b.s3express-z1.us-east-1.localhost" the rest is "z1.us-east-1.localhost", which gives
    // the zone "z1" and the region "us-east-1". If the marker occurs again, the next line cuts the
    // rest there, so the first occurrence decides.
    std::string_view rest = std::string_view(host).substr(at + marker.size());
    rest = rest.substr(0, rest.find(marker));
    const auto dot = rest.find('.');
    // The zone is compared before the missing dot is noticed. With no dot the whole rest counts as
    // the zone, so "b.s3express-z1" on a bucket in z1 passes here and fails on the region below.
    if (rest.substr(0, dot) != facts.zone) throw refused("Wrong directory zonal endpoint");
    if (dot == std::string_view::npos) throw refused("Wrong directory endpoint region");
    const auto region = rest.substr(dot + 1);
    if (region.substr(0, region.find('.')) != bucket.region) {
        throw refused("Wrong directory endpoint region");
    }
}

// Rule 15: the bucket encryption and lifecycle documents a directory bucket accepts.
void check_configuration(std::string_view operation, std::string_view body) {
    const bool encryption = operation == "PutBucketEncryption";
    // Any other operation leaves before its body is parsed, so an object body or an empty one is
    // never refused as bad XML here.
    if (!encryption && operation != "PutBucketLifecycleConfiguration") return;
    const auto document = models::xml_reader::read(body);
    if (!document) throw refused("Invalid XML");
    models::xml_reader::for_each_element(*document, [&](const pugi::xml_node& element) {
        const auto name = models::xml_reader::local_name(element);
        // An element without text yields none, which differs from "AES256", so it is refused as
        // well.
        if (encryption && name == "SSEAlgorithm" && models::xml_reader::text(element) != "AES256") {
            throw AwsError("NotImplemented", "Local directory sessions currently support AES256",
                           501);
        }
        // The element's name alone decides: an empty Tag or Transition is refused just like a
        // filled one.
        if (!encryption && (name == "Tag" || name == "Transition" ||
                            name == "ExpiredObjectDeleteMarker" ||
                            name == "NoncurrentVersionTransition" ||
                            name == "NoncurrentVersionExpiration")) {
            throw refused("Directory lifecycle supports expiration and abort; not versions, "
                          "tags, or transitions");
        }
    });
}

}  // namespace

namespace directory {

// Requires the PartNumber elements to read 1, 2, 3 and so on in document order. A body that is XML
// but has no PartNumber passes; this function does not demand at least one part.
void check_completion(std::string_view body) {
    const auto document = models::xml_reader::read(body);
    if (!document) throw AwsError("InvalidRequest", "Invalid complete XML", 400);
    std::uint64_t expected = 1;
    bool misordered = false;
    models::xml_reader::for_each_element(*document, [&](const pugi::xml_node& element) {
        if (models::xml_reader::local_name(element) != "PartNumber") return;
        auto text = models::xml_reader::text(element).value_or("");
        // One leading plus sign is accepted, so "+2" counts as 2 while "++2" is invalid.
        if (text.starts_with('+')) text.remove_prefix(1);
        std::uint64_t number = 0;
        // The limit of six characters keeps stoull from overflowing. Leading zeros count towards
        // it: "000001" is part 1, "0000001" is invalid. The test for empty text is needed because
        // all_of is true for an empty range.
        const bool digits = !text.empty() && text.size() <= 6 &&
                            std::all_of(text.begin(), text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        if (digits) number = std::stoull(std::string(text));
        if (!digits || number > 65535) throw AwsError("InvalidRequest", "Invalid part number", 400);
        // Only remembered, not thrown, so that an unreadable number further on takes precedence:
        // 1, 3, "x" answers "Invalid part number", while 1, 3 answers InvalidPartOrder. Number 0
        // passes the range test and ends up here, since counting starts at 1.
        if (number != expected) misordered = true;
        ++expected;
    });
    if (misordered) {
        throw AwsError("InvalidPartOrder", "Directory multipart parts must be consecutive from 1",
                       400);
    }
}

}  // namespace directory

// Returns when the request may go on and throws the refusal otherwise. The first broken rule
// decides the answer, so moving a check changes which error a client sees when several rules are
// broken.
void directory::DirectoryBuckets::directory_precheck(const directory::DirectoryCall& request,
                                                     std::string_view bucket_name,
                                                     std::string_view key,
                                                     const nlohmann::json* binding) const {
    const auto& self = s3();
    const BucketPtr record = self.bucket(bucket_name);
    const auto facts = directory::metadata(*record);
    if (!facts) {
        // On a general-purpose bucket a missing host counts as empty, which leaves the signing
        // service alone to reveal express addressing.
        const auto host = request.host.value_or("");
        if (request.service == "s3express" || host.find(".s3express-") != std::string::npos ||
            host.starts_with("s3express-control.")) {
            throw refused("Express endpoint requires a directory bucket");
        }
        return;
    }
    if (!directory_zone_enabled(facts->zone, record->region)) throw refused("Local zone is unavailable");
    // A refusal found while decoding is held back until here, so it is raised only for a directory
    // bucket whose zone is enabled.
    if (request.refusal) throw *request.refusal;
    // A call decoded for a general-purpose bucket that became a directory bucket meanwhile.
    if (!request.operation) throw AwsError("InternalError", "Directory bucket changed kind", 500);
    const auto& operation = *request.operation;
    check_zonal_host(request, *facts, *record);
    if (request.region != record->region) throw refused("Wrong directory region");
    if (request.tagging_or_md5) {
        throw refused("Directory objects do not support tags or Content-MD5");
    }
    // Copies are not in kData, so their credential rules stand here: no session binding, and a
    // verified request.
    if (operation.name == "CopyObject" || operation.name == "UploadPartCopy") {
        if (binding != nullptr) {
            throw AwsError("AccessDenied", "Directory copy operations require original IAM credentials",
                           403);
        }
        if (!request.verified) throw AwsError("AccessDenied", "Access Denied", 403);
        const auto& source = request.copy_source;
        // With REPLACE the source's tags are not carried over, so the source need not be looked
        // up.
        if (request.tagging_directive != "REPLACE" && source) {
            // The query is cut off before decoding, so a question mark that decoding produces
            // stays part of the key.
            auto path =
                models::s3::keys::decode(std::string_view(*source).substr(0, source->find('?')));
            const auto start = path.find_first_not_of('/');
            // "/src/dir/a.txt" has start 1 and slash 4, giving bucket "src" and key "dir/a.txt". A
            // path of slashes only, or without a key separator, skips the tag lookup.
            const auto slash = start == std::string::npos ? start : path.find('/', start);
            if (slash != std::string::npos) {
                const auto object = self.objects().metadata(path.substr(start, slash - start),
                                             path.substr(slash + 1), std::nullopt);
                if (!object->tags.empty()) {
                    throw refused("Directory copy requires replacing source tags with an empty set");
                }
            }
        }
    }
    if (operation.name == "CompleteMultipartUpload") directory::check_completion(request.body.view());
    if (const auto& version = request.version_id; version && *version != "null") {
        throw refused("Unsupported directory bucket feature");
    }
    if (request.unsupported_header) throw refused("Unsupported directory bucket feature");
    if (const auto& storage = request.storage_class; storage && *storage != "EXPRESS_ONEZONE") {
        throw refused("Directory bucket requires EXPRESS_ONEZONE");
    }
    if (!among(kSupported, operation.name)) {
        throw AwsError("NotImplemented", "Operation not supported for local directory buckets", 501);
    }
    if (operation.name == "ListObjectsV2") {
        const auto& delimiter = request.delimiter;
        const auto prefix = request.prefix.value_or("");
        // The prefix "logs/" passes and "logs" does not. A delimiter may be absent, but one that
        // is sent must be exactly a slash, so an empty one is refused.
        if (request.start_after || (delimiter && *delimiter != "/") ||
            (!prefix.empty() && !prefix.ends_with('/'))) {
            throw refused("Directory listing requires slash delimiter and slash-terminated "
                          "prefixes; StartAfter is unsupported");
        }
    }
    if (among(kData, operation.name)) {
        if (binding == nullptr) {
            throw AwsError("AccessDenied", "Directory data operations require CreateSession credentials",
                           403);
        }
        const auto token = directory::scope_token(*binding, *facts);
        // A member missing from the binding compares unequal and so refuses the request. The test
        // of the token must stay ahead of its dereference on the next line.
        if (member(*binding, "bucket") != bucket_name || !token ||
            member(*binding, "incarnation") != *token ||
            member(*binding, "zone") != facts->zone) {
            throw AwsError("AccessDenied", "Directory session scope mismatch", 403);
        }
        if (member(*binding, "mode") == "ReadOnly" && !operation.read_only) {
            throw AwsError("AccessDenied", "ReadOnly directory session", 403);
        }
        // A session without an encryption member counts as AES256. A request that names no
        // encryption passes.
        if (const auto& sse = request.encryption;
            sse && *sse != member(*binding, "encryption").value_or("AES256")) {
            throw refused("Encryption must match CreateSession");
        }
    }
    // An empty key means a request on the bucket itself, the only kind that carries these
    // documents.
    if (key.empty()) check_configuration(operation.name, request.body.view());
}

}  // namespace quoravin::services::s3
