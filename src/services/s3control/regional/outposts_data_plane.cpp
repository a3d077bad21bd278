// The S3 data plane's questions about Outposts buckets: whether a request may reach a backing
// bucket on the route it came by and whether the request itself is admitted (signing scope,
// operation, headers, client network), and the mapping between backing buckets and Outposts
// ARNs. Read-only; a bucket without the marker passes at once. Route probes run with no lock of
// S3 Control held, once per request (reachable.hpp).
#include <algorithm>
#include <array>

#include "models/utf8.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/refusals.hpp"
#include "services/s3control/regional/component.hpp"
#include "services/s3control/regional/config.hpp"
#include "services/s3control/regional/helpers.hpp"
#include "services/s3control/regional/outposts_storage.hpp"
#include "services/s3control/regional/reachable.hpp"

namespace quoravin::services::s3control {

namespace {

using nlohmann::json;

// network_authorize searches this list by exact operation name, and a name that is absent gets 501
// even where S3 itself would serve it: PutObjectTagging passes, PutObjectAcl does not. The array
// size must follow the list: a 21st name does not compile, while a removed name with the size left
// at 20 leaves an empty entry that would match an empty operation name.
constexpr std::array<std::string_view, 20> outposts_admitted_operations{"GetObject",
                                                                        "PutObject",
                                                                        "CopyObject",
                                                                        "HeadObject",
                                                                        "DeleteObject",
                                                                        "DeleteObjects",
                                                                        "HeadBucket",
                                                                        "ListObjects",
                                                                        "ListObjectsV2",
                                                                        "ListObjectVersions",
                                                                        "GetObjectTagging",
                                                                        "PutObjectTagging",
                                                                        "DeleteObjectTagging",
                                                                        "CreateMultipartUpload",
                                                                        "UploadPart",
                                                                        "UploadPartCopy",
                                                                        "CompleteMultipartUpload",
                                                                        "AbortMultipartUpload",
                                                                        "ListParts",
                                                                        "ListMultipartUploads"};

// The backing bucket's marker and region; none for a bucket without the marker (or without
// the S3 service). The bucket's own error when it is missing.
std::optional<regional::BackingMarker> marked_bucket(const invocation::OutpostsStorage* storage,
                                                     std::string_view bucket) {
    if (!storage) return std::nullopt;
    return storage->marker(bucket);
}

// The marker is stored state and not request input, so bytes that are not UTF-8 are answered with
// 500 and not with a 4xx. The callers that look up a record run this first, before the ARN is used
// as a key or put into an answer.
void valid_outposts_marker(const regional::BackingMarker& found) {
    if (!models::utf8::valid(found.arn)) {
        throw AwsError("InternalFailure", "Invalid Outposts marker", 500);
    }
}

}  // namespace

// Narrows step by step: marker, bucket record, Outpost, access point, endpoint. The first step
// that fails decides the error, so reordering them changes what a client sees.
void regional::Outposts::route_allowed(std::string_view bucket,
                                       std::optional<std::string_view> access_point) const {
    const auto found = marked_bucket(installed_storage(), bucket);
    if (!found) return;
    valid_outposts_marker(*found);
    const auto record = typed_bucket_record(found->arn);
    if (!record) throw AwsError("NoSuchBucket", "Outposts bucket does not exist", 404);
    const auto& outpost_id = record->outpost_id;
    // The result is unused here; the call matters only for what it throws about the Outpost in the
    // marker's region.
    outpost(outpost_id, found->region);
    // No access point means the request named the backing bucket directly, a route that a marked
    // bucket does not accept.
    if (!access_point) throw access_denied();
    // `entry` below is a plain pointer obtained through `indexed`, so `indexed` has to stay in
    // scope for as long as `entry` is read.
    const auto indexed = access_points_.index();
    const json* entry = indexed->outposts_access_point(found->region, *access_point);
    // The entry must agree on three points: its ARN is the text the request came by, its bucket is
    // this backing bucket and its Outpost is the one in the bucket's record. An access point of
    // another bucket may well be indexed and still fails on "Bucket". An absent "OutpostId" reads
    // as null, which equals no id.
    if (entry == nullptr || !regional::text_is(*entry, "AccessPointArn", *access_point) ||
        !regional::text_is(*entry, "Bucket", bucket) ||
        entry->value("OutpostId", json()) != json(outpost_id)) {
        throw access_denied();
    }
    // Comes last, so a request already refused with 403 never gets as far as the endpoint.
    active_endpoint(outpost_id, found->region);
}

// Tests only that a marker is present. Neither the ARN's bytes nor the bucket record is checked,
// so this can be true for a bucket that route_allowed then refuses.
bool regional::Outposts::marks(std::string_view bucket) const {
    return marked_bucket(installed_storage(), bucket).has_value();
}

// The checks run as signing scope, operation, headers, network, and the first failure is the
// answer. A GetObject signed for "s3" from an outside address therefore gets 400 and not 403.
void regional::Outposts::network_authorize(const models::s3control::DataRequest& request,
                                           std::string_view bucket) const {
    const auto found = marked_bucket(installed_storage(), bucket);
    if (!found) return;
    if (request.service != "s3-outposts") {
        throw AwsError("AuthorizationHeaderMalformed",
                       "Outposts data requests require s3-outposts signing scope", 400);
    }
    // A refusal already attached to the operation is thrown as it stands and takes precedence over
    // the 501 of the list below.
    if (request.operation.refusal) throw *request.operation.refusal;
    if (std::find(outposts_admitted_operations.begin(), outposts_admitted_operations.end(),
                  request.operation.name) == outposts_admitted_operations.end()) {
        throw AwsError("NotImplemented",
                       "This operation is unavailable for Outposts data; use model-specific "
                       "bucket controls",
                       501);
    }
    if (request.acl_condition_or_lock) {
        throw AwsError("NotImplemented",
                       "Outposts ACLs, conditional requests and Object Lock are unavailable", 501);
    }
    valid_outposts_marker(*found);
    const auto record = typed_bucket_record(found->arn);
    if (!record) {
        throw AwsError("NoSuchMultiRegionAccessPoint", "Regional resource does not exist", 404);
    }
    const auto& configured = outpost(record->outpost_id, found->region);
    if (!request.source_ip || !regional::peer_allowed(configured.cidr_block, *request.source_ip)) {
        throw access_denied();
    }
}

std::optional<std::string> regional::Outposts::dataplane_resource(std::string_view bucket,
                                                                  std::string_view key) const {
    const auto found = marked_bucket(installed_storage(), bucket);
    if (!found) return std::nullopt;
    valid_outposts_marker(*found);
    const auto record = typed_bucket_record(found->arn);
    if (!record) {
        throw AwsError("NoSuchMultiRegionAccessPoint", "Regional resource does not exist", 404);
    }
    // The route is probed even though only a name is wanted, so for a marked bucket this method
    // throws while the Outpost's origin does not answer.
    regional::reachable(outpost(record->outpost_id, found->region).route.origin);
    // An empty key names the bucket itself. Otherwise the key is appended as given, without
    // escaping: "a/b c/%2F" ends up as "/object/a/b c/%2F" after the ARN.
    if (key.empty()) return found->arn;
    return found->arn + "/object/" + std::string(key);
}

std::optional<std::pair<std::string, std::string>> regional::Outposts::backing_resource(
    std::string_view resource) const {
    // Splits at the first "/object/", whose 8 characters are skipped, so a key may contain that
    // text again: "<arn>/object/x/object/y" gives the key "x/object/y". Without the separator the
    // whole text is taken as the ARN and the key is empty.
    const auto cut = resource.find("/object/");
    const auto arn = resource.substr(0, cut);
    const auto key = cut == std::string_view::npos ? std::string_view() : resource.substr(cut + 8);
    const auto record = typed_bucket_record(arn);
    if (!record) return std::nullopt;
    // Once a record is found, problems with the backing bucket or the Outpost are thrown and no
    // longer reported as nullopt. The region comes from the record, as no marker has been read on
    // this path.
    storage().require_bucket(record->backing_bucket);
    outpost(record->outpost_id, record->region);
    return std::pair{record->backing_bucket, std::string(key)};
}

}  // namespace quoravin::services::s3control
