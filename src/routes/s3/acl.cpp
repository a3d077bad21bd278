/*
 * Answers reads and writes of bucket and object ACLs and converts between requests, ACL values and
 * XML. `route` looks up the bucket, then either renders the stored ACL through `xml` or parses the
 * request's headers and body into a new one and stores it. `requested` is a separate entry that
 * only gathers what a request says about ACLs, without touching the service.
 */
#include "routes/s3/acl.hpp"

#include "models/s3/operation.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/access_control/headers.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/components.hpp"
#include "services/s3/object_versions.hpp"

namespace quoravin::routes::s3::acl {

namespace {

namespace acls = services::s3::acl;
using models::xml::XmlNode;

constexpr std::string_view instance_namespace = "http://www.w3.org/2001/XMLSchema-instance";

// A canonical user is written as an ID and any other kind as a group URI. The xsi prefix is
// declared on each Grantee because its xsi:type attribute depends on it.
XmlNode grantee(const acls::Grantee& who) {
    XmlNode node("Grantee");
    node.add_attr("xmlns:xsi", std::string(instance_namespace));
    if (who.kind == acls::Grantee::Kind::Canonical) {
        node.add_attr("xsi:type", "CanonicalUser");
        node.add_text("ID", who.value);
    } else {
        node.add_attr("xsi:type", "Group");
        node.add_text("URI", who.value);
    }
    return node;
}

}  // namespace

acls::RequestedAcl requested(const AwsRequest& request) {
    acls::RequestedAcl out;
    constexpr std::string_view grant_prefix = "x-amz-grant-";
    // Relies on the headers being an ordered map: names with a common prefix lie side by side, so
    // the walk starts at the first candidate and stops at the first name without the prefix.
    for (auto it = request.headers.lower_bound(std::string(grant_prefix));
         it != request.headers.end() && std::string_view(it->first).starts_with(grant_prefix);
         ++it) {
        out.headers.insert(*it);
    }
    if (const auto canned = request.headers.find("x-amz-acl"); canned != request.headers.end()) {
        out.headers.insert(*canned);
    }
    // With the outer slashes gone, a remaining slash separates bucket from key: "/b/" becomes "b"
    // and is a bucket, "/b/k" becomes "b/k" and is an object.
    std::string_view path = request.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    out.object = path.find('/') != std::string_view::npos;
    // In other requests the body is not an ACL document; for a plain PUT of an object it is the
    // object's content.
    if (request.method == "PUT" && request.query_value("acl").has_value()) {
        out.document = request.body.str();
    }
    return out;
}

// An ACL without grants still yields an AccessControlList element, just an empty one. DisplayName
// is the same fixed text for every owner.
XmlNode xml(const acls::Acl& acl) {
    XmlNode owner("Owner");
    owner.add_text("ID", acl.owner).add_text("DisplayName", "quoravin");
    XmlNode list("AccessControlList");
    for (const auto& grant : acl.grants) {
        list.add_child(
            XmlNode("Grant").child(grantee(grant.grantee)).text("Permission", grant.permission));
    }
    return XmlNode("AccessControlPolicy").child(std::move(owner)).child(std::move(list));
}

AwsResponse route(services::s3::S3Components& s3, const AwsRequest& request,
                  std::string_view bucket, const std::optional<std::string>& key) {
    const auto record = s3.bucket(bucket);
    const auto version = request.query_value("versionId");
    if (request.method == "GET") {
        if (!key) return s3family::encode::xml(xml(acls::bucket_acl(*record, s3.account())));
        auto reply = s3family::encode::xml(xml(acls::object_acl(s3, bucket, *key, version)));
        // The ACL carries no version, so the metadata is read as well, with the same `versionId`;
        // the header is left out when the object has no version id.
        if (const auto object = s3.objects().metadata(bucket, *key, version); object->version_id) {
            reply.with_header("x-amz-version-id", *object->version_id);
        }
        return reply;
    }
    if (request.method == "PUT") {
        const auto owner = acls::owner(*record, s3.account());
        // The arguments are evaluated before put_acl runs, so a request that fails to parse leaves
        // the stored ACL as it was.
        s3.bucket_settings().put_acl(
            bucket, key, version,
            acls::parse_request(request.headers, request.body.view(), owner, key.has_value()));
        return AwsResponse(200, "application/xml", std::string());
    }
    throw models::s3::operation::not_supported();
}

}  // namespace quoravin::routes::s3::acl
