#include "routes/s3/buckets.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "models/date_time.hpp"
#include "models/s3/operation.hpp"
#include "models/xml.hpp"
#include "routes/s3/acl.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3family/encode.hpp"
#include "routes/s3/listing.hpp"
#include "routes/s3/multipart/multipart.hpp"
#include "routes/s3/objects.hpp"
#include "services/s3/access_control/acl.hpp"
#include "services/s3/access_control/headers.hpp"
#include "services/s3/access_control/store.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/components.hpp"
#include "services/s3/access_control/access_control.hpp"

namespace quoravin::routes::s3::buckets {

namespace {

using namespace std::string_view_literals;
using models::s3::operation::not_supported;

constexpr std::array sub_resources = {"acl"sv,
                                      "cors"sv,
                                      "abac"sv,
                                      "policy"sv,
                                      "delete"sv,
                                      "website"sv,
                                      "tagging"sv,
                                      "logging"sv,
                                      "uploads"sv,
                                      "location"sv,
                                      "versions"sv,
                                      "lifecycle"sv,
                                      "versioning"sv,
                                      "encryption"sv,
                                      "accelerate"sv,
                                      "object-lock"sv,
                                      "replication"sv,
                                      "policyStatus"sv,
                                      "notification"sv,
                                      "requestPayment"sv,
                                      "ownershipControls"sv,
                                      "publicAccessBlock"sv};

template <std::size_t N>
bool member(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The query name that decides the dispatch: the first sub-resource; none for a plain request.
std::optional<std::string> selected_key(const AwsRequest& request) {
    // Any other name is signed but selects nothing, as S3 ignores it.
    for (const auto& [name, value] : request.query) {
        if (member(sub_resources, name)) return name;
    }
    return std::nullopt;
}

// The constraint of a CreateBucketConfiguration body; none for an empty body.
std::optional<std::string> location_constraint(const AwsRequest& request) {
    if (request.body.empty()) return std::nullopt;
    const auto document = decode::xml(request.body.view());
    std::string_view root = document->document_element().name();
    if (auto colon = root.find(':'); colon != std::string_view::npos) root.remove_prefix(colon + 1);
    auto constraint = decode::text(*document, "LocationConstraint");
    if (root != "CreateBucketConfiguration" || !constraint) {
        throw AwsError("MalformedXML", "Malformed XML", 400);
    }
    return constraint;
}

AwsResponse create(services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket) {
    auto constraint = location_constraint(request);
    const auto lock = request.header("x-amz-bucket-object-lock-enabled");
    if (lock && *lock != "true" && *lock != "false") {
        throw AwsError("InvalidArgument", "Invalid Object Lock flag", 400);
    }
    std::optional<std::string> stored;
    if (const auto acl = services::s3::acl::parse_headers(
            request.headers, services::s3::acl::canonical_id(s3.account()), false)) {
        services::s3::acl::validate_bucket_creation(
            *acl, s3.account(), s3.access_control().account_public_flag("BlockPublicAcls"));
        stored = acl->bytes();
    }
    s3.bucket_settings().create_bucket_with_acl(bucket, request.region.name(), constraint,
                                                lock == "true", std::move(stored));
    return s3family::encode::empty(200).with_header("location", "/" + std::string(bucket));
}

AwsResponse location(const services::s3::Bucket& bucket) {
    const std::string text = bucket.region == "us-east-1" ? std::string() : bucket.region;
    return s3family::encode::xml(XmlNode::leaf("LocationConstraint", text));
}

}  // namespace

AwsResponse route(services::s3::S3Components& s3, const AwsRequest& request,
                  std::string_view bucket, const services::s3::CallerRights& caller) {
    const auto key = selected_key(request);
    if (key == "acl") return acl::route(s3, request, bucket, std::nullopt);
    if (!key && request.method == "PUT") return create(s3, request, bucket);
    if (request.method == "GET" && (!key || *key == "versions")) {
        return listing::objects(s3, request.query, bucket, key.has_value());
    }
    if (key == "uploads" && request.method == "GET") {
        return multipart::list_uploads(s3, request.query, bucket);
    }
    const auto record = s3.bucket(bucket);
    if (request.method == "HEAD") {
        return s3family::encode::empty(200).with_header("x-amz-bucket-region", record->region);
    }
    if (!key) {
        if (request.method == "DELETE") {
            s3.bucket_settings().delete_bucket(bucket);
            return s3family::encode::empty(204);
        }
        throw not_supported();
    }
    if (*key == "location" && request.method == "GET") return location(*record);
    if (*key == "delete" && request.method == "POST")
        return objects::delete_many(s3, request, bucket);
    return setting_route(s3, request, bucket, *key, caller);
}

AwsResponse all(const services::s3::S3Components& s3, const AwsRequest& request) {
    const auto prefix = request.query_value("prefix").value_or("");
    const auto region = request.query_value("bucket-region");
    XmlNode listed("Buckets");
    for (const auto& bucket : s3.buckets()) {
        if (bucket->settings.contains("x-quoravin-outposts-arn")) continue;
        if (!bucket->name.starts_with(prefix)) continue;
        if (region && bucket->region != *region) continue;
        listed.add_child(
            XmlNode("Bucket")
                .text("Name", bucket->name)
                .text("CreationDate", models::date_time::rfc3339(
                                          bucket->created, models::date_time::Zone::Numeric)));
    }
    XmlNode owner("Owner");
    owner.add_text("ID", services::s3::acl::canonical_id(s3.account()))
        .add_text("DisplayName", "quoravin");
    return s3family::encode::xml(
        XmlNode("ListAllMyBucketsResult").child(std::move(owner)).child(std::move(listed)));
}

}  // namespace quoravin::routes::s3::buckets
