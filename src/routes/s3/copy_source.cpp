/*
 * Turns the copy source of an Outposts copy into a plain bucket and key, once the source access
 * point has been admitted and the read through it checked. The rewritten request carries that
 * access point's ARN in copy_access_point_header, which marks the work as done and lets
 * copy_permission_targets name the permission the read needs. The rules run on the callbacks of
 * CopySourceLookups; control_lookups binds these to the services, and the overloads taking
 * S3Control are thin wrappers. Rewriting has to come before asking for permission targets, which
 * are empty until then.
 */
#include "routes/s3/copy_source.hpp"

#include <algorithm>
#include <utility>

#include "models/error.hpp"
#include "models/internal_headers.hpp"
#include "models/query.hpp"
#include "models/s3/keys.hpp"
#include "models/s3control/arns.hpp"
#include "models/utf8.hpp"
#include "routes/s3/control_facts.hpp"
#include "services/s3control/data_plane.hpp"
#include "services/s3control/refusals.hpp"
#include "services/s3control/regional/component.hpp"
#include "services/s3control/regional/outposts_storage.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::routes::s3::outposts {

using services::s3control::access_denied;
using services::s3control::invalid_request;
using services::s3control::regional_resource_missing;

namespace {

constexpr std::string_view copy_object_mark = "/object/";

// Drops all leading slashes. For empty or all-slash text the search gives npos, which min turns
// into the size, so substr returns an empty view instead of throwing.
std::string_view copy_path_start(std::string_view text) {
    return text.substr(std::min(text.find_first_not_of('/'), text.size()));
}

// The source path (decoded, without its leading "/") and the pairs of the source query.
struct CopySourceParts {
    std::string path;
    models::request::Pairs query;
};

// The "?" is searched in the raw header, before decoding, so an encoded one stays in the path. The
// query remains empty when there is no "?".
CopySourceParts read_copy_source(std::string_view header) {
    const auto mark = header.find('?');
    CopySourceParts out;
    out.path = std::string(copy_path_start(models::s3::keys::decode(header.substr(0, mark))));
    if (mark != std::string_view::npos) {
        out.query = models::query::decode_form(header.substr(mark + 1));
    }
    return out;
}

// Looks at names alone, so a versionId with an empty value counts as well.
bool copy_names_version(const models::request::Pairs& query) {
    return std::any_of(query.begin(), query.end(),
                       [](const auto& pair) { return pair.first == "versionId"; });
}

// Used for both the check and the permission targets, so the two ask for the same action.
std::string_view copy_read_action(const models::request::Pairs& query) {
    return copy_names_version(query) ? "s3-outposts:GetObjectVersion" : "s3-outposts:GetObject";
}

// For references that must be an access point. A plain source name is resolved without it, because
// there an unresolved name may be an ordinary bucket.
AccessPointResolution resolved_copy_access_point(const CopySourceLookups& lookups,
                                                 std::string_view reference) {
    auto found = lookups.resolve(reference);
    if (!found) throw regional_resource_missing();
    return std::move(*found);
}

// The destination's Outpost ARN: its marker up to the first "/bucket/".
std::optional<std::string_view> destination_outpost(const std::optional<std::string>& marker) {
    // A marker that is not valid UTF-8 is treated as absent, so no source can match it.
    if (!marker || !models::utf8::valid(*marker)) return std::nullopt;
    const std::string_view whole(*marker);
    // "arn:.../op-1/bucket/b" gives "arn:.../op-1"; without "/bucket/" the whole marker is
    // returned. The result views the caller's string and must not outlive it.
    return whole.substr(0, whole.find("/bucket/"));
}

}  // namespace

std::string encode_copy_key(std::string_view key) {
    return models::query::percent_encode(key, "*-._");
}

// Leaves the request as it is, rewrites it or throws. An ordinary bucket copied to an ordinary
// bucket passes through unchanged for the copy handler.
void normalize_copy_source(AwsRequest& request, const CopySourceLookups& lookups) {
    const auto header = request.header("x-amz-copy-source");
    // Rewritten already (clients cannot send the header: the gateway strips it).
    if (!header || request.header(copy_access_point_header)) return;
    const auto source = read_copy_source(*header);
    // Two versionId pairs are refused as well, so from here on the first pair is the whole query.
    if (source.query.size() > 1 ||
        (source.query.size() == 1 && source.query.front().first != "versionId")) {
        throw invalid_request("Copy source only supports versionId");
    }
    const auto path = copy_path_start(request.path);
    // "/b/k" gives "b". A marker found for it means that the destination is an Outposts bucket.
    const std::string destination(path.substr(0, path.find('/')));
    const auto marker = lookups.marker(destination);

    const std::string_view named(source.path);
    std::optional<AccessPointResolution> access_point;
    std::string key;
    if (const auto prefix = models::s3control::outposts_arn_prefix();
        named.size() >= prefix.size() && named.starts_with(prefix)) {
        // The first "/object/" separates: "arn:.../accesspoint/pics/object/a/b" gives the resource
        // up to "pics" and the key "a/b".
        const auto split = named.find(copy_object_mark);
        if (split == std::string_view::npos) {
            throw invalid_request("Outposts source must identify an object");
        }
        const auto resource = named.substr(0, split);
        key = std::string(named.substr(split + copy_object_mark.size()));
        if (resource.find("/accesspoint/") != std::string_view::npos) {
            access_point = resolved_copy_access_point(lookups, resource);
        } else {
            // A source ARN without an access point must name the destination's own Outpost. It is
            // then read through the access point the request itself came in by; without one there
            // is nothing to read through.
            const auto outpost = destination_outpost(marker);
            if (!outpost || resource != *outpost) {
                throw invalid_request(
                    "Outposts copy requires the same source and destination bucket");
            }
            const auto through = request.header(models::request::s3_access_point_header);
            if (!through) throw access_denied();
            access_point = resolved_copy_access_point(lookups, *through);
        }
    } else {
        const auto slash = named.find('/');
        if (slash == std::string_view::npos)
            throw invalid_request("Copy source requires bucket and key");
        const std::string name(named.substr(0, slash));
        key = std::string(named.substr(slash + 1));
        // A plain name may be an access point or a bucket. An access point whose ARN is not of
        // s3-outposts is handled like a bucket.
        auto found = lookups.resolve(name);
        if (found && found->arn.find(":s3-outposts:") != std::string::npos) {
            access_point = std::move(found);
        } else {
            // The source is no Outposts access point here. An Outposts destination refuses it, and
            // an Outposts bucket named directly is denied; the request is left alone only if no
            // marker is found on either side.
            if (marker)
                throw invalid_request("Outposts copies require an Outposts source access point");
            std::optional<std::string> source_marker;
            try {
                source_marker = lookups.marker(name);
            } catch (const AwsError&) {
                // A source bucket that cannot be read is the copy handler's to answer.
            }
            if (source_marker) throw access_denied();
            return;
        }
    }

    // Every branch that gets here has set access_point. The destination must be an Outposts bucket
    // and the very bucket behind that access point.
    if (!marker || access_point->bucket != destination) {
        throw invalid_request("Outposts copies are limited to the same bucket");
    }
    if (key.empty()) throw invalid_request("Copy source key is empty");
    // Takes the request as it was sent, while the check below takes the derived read of the
    // source.
    lookups.admit(request, *access_point);
    std::string encoded = "/" + access_point->bucket + "/" + encode_copy_key(key);
    // Describes the read of the source as a request of its own. The operation is cleared because
    // control_facts would otherwise reuse the one judged for the copy.
    AwsRequest read = request;
    read.path = encoded;
    read.query = source.query;
    read.operation.reset();
    read.headers[std::string(models::request::s3_access_point_header)] = access_point->arn;
    lookups.check(read, *access_point, key, copy_read_action(source.query));
    // Bucket "media", key "k" and version "3" give "/media/k?versionId=3".
    if (!source.query.empty()) {
        encoded += "?versionId=" + encode_copy_key(source.query.front().second);
    }
    // The request changes only now, so a refusal above leaves it as it came. The second header
    // makes a repeated call return at once, and the operation judged for the old headers is
    // dropped.
    request.headers["x-amz-copy-source"] = std::move(encoded);
    request.headers[std::string(copy_access_point_header)] = access_point->arn;
    request.operation.reset();
}

// Source "/media/k" through "arn:.../accesspoint/pics" needs s3-outposts:GetObject on
// "arn:.../accesspoint/pics/object/k". A request that was not rewritten has no extra targets.
std::vector<models::endpoint::PermissionTarget> copy_permission_targets(
    const AwsRequest& request, const CopySourceLookups& lookups) {
    const auto through = request.header(copy_access_point_header);
    if (!through) return {};
    const auto access_point = resolved_copy_access_point(lookups, *through);
    const auto header = request.header("x-amz-copy-source");
    if (!header) throw access_denied();
    const auto source = read_copy_source(*header);
    const auto slash = source.path.find('/');
    // The two headers must still agree. A source outside the access point's bucket is denied
    // rather than turned into a permission on some other object.
    if (slash == std::string::npos || source.path.substr(0, slash) != access_point.bucket) {
        throw access_denied();
    }
    return {{std::string(copy_read_action(source.query)),
             *through + std::string(copy_object_mark) + source.path.substr(slash + 1)}};
}

// The callbacks hold references into control and s3 and must not outlive them.
CopySourceLookups control_lookups(const services::s3control::S3Control& control,
                                  const services::s3::S3Components& s3) {
    CopySourceLookups out;
    const auto& outposts = control.outposts();
    const auto& access_points = control.access_points();
    out.marker = [&outposts](const std::string& bucket) -> std::optional<std::string> {
        // No marker is an ordinary answer, different from an AwsError during the lookup, which
        // normalize_copy_source forgives for a source bucket but not for the destination.
        auto found = outposts.storage().marker(bucket);
        if (!found) return std::nullopt;
        return std::move(found->arn);
    };
    out.resolve = [&access_points](std::string_view reference) {
        return access_points.resolve(reference);
    };
    out.admit = [&outposts, &s3](const AwsRequest& request,
                                 const AccessPointResolution& access_point) {
        // The results of these calls and of the check below are not used, so a refusal can only
        // arrive as an exception.
        outposts.route_allowed(access_point.bucket, access_point.arn);
        outposts.network_authorize(control_facts(request, s3), access_point.bucket);
    };
    out.check = [&access_points, &s3](const AwsRequest& request,
                                      const AccessPointResolution& access_point,
                                      std::string_view key, std::string_view action) {
        access_points.check(control_facts(request, s3), access_point, key, action);
    };
    return out;
}

void normalize_copy_source(const services::s3control::S3Control& control,
                           const services::s3::S3Components& s3, AwsRequest& request) {
    // Without the S3 service there are no Outposts buckets, and no copy source to rewrite.
    if (!request.header("x-amz-copy-source") || !control.outposts().installed_storage()) return;
    normalize_copy_source(request, control_lookups(control, s3));
}

// Runs the rewrite on a copy that is then discarded, so only its refusals reach the caller. A
// request already rewritten went through the same checks at that time and is skipped.
void check_copy_source(const services::s3control::S3Control& control,
                       const services::s3::S3Components& s3, const AwsRequest& request) {
    if (!request.header("x-amz-copy-source") || request.header(copy_access_point_header)) return;
    AwsRequest copy = request;
    normalize_copy_source(control, s3, copy);
}

std::vector<models::endpoint::PermissionTarget> copy_permission_targets(
    const services::s3control::S3Control& control, const services::s3::S3Components& s3,
    const AwsRequest& request) {
    // Asked here too, so that requests without a rewritten source do not build the lookups.
    if (!request.header(copy_access_point_header)) return {};
    return copy_permission_targets(request, control_lookups(control, s3));
}

}  // namespace quoravin::routes::s3::outposts
