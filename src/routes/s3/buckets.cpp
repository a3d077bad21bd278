/*
 * Creates buckets, reports a bucket's region and lists the account's buckets. Creation checks the
 * body, the lock flag and the ACL headers before it touches the store, so a refused request leaves
 * no bucket behind. Listing walks the buckets from a starting name, filters them in a visitor and
 * stops when the prefix range ends or the page is full; a continuation token then carries the last
 * listed name into the next request.
 */
#include "routes/s3/buckets.hpp"

#include <optional>
#include <pugixml.hpp>
#include <string>

#include "models/date_time.hpp"
#include "models/decimal.hpp"
#include "models/xml.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/acl.hpp"
#include "services/s3/access_control/headers.hpp"
#include "services/s3/access_control/store.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/components.hpp"
#include "services/s3/listing.hpp"

namespace quoravin::routes::s3::buckets {

namespace {

// The most buckets one ListBuckets page holds.
constexpr std::uint64_t max_page = 10000;

// The constraint of a CreateBucketConfiguration body; none for an empty body.
std::optional<std::string> location_constraint(const AwsRequest& request) {
    if (request.body.empty()) return std::nullopt;
    const auto document = decode::xml(request.body.view());
    std::string_view root = document->document_element().name();
    // Compares the root without its namespace prefix: "s3:CreateBucketConfiguration" becomes
    // "CreateBucketConfiguration".
    if (auto colon = root.find(':'); colon != std::string_view::npos) root.remove_prefix(colon + 1);
    auto constraint = decode::text(*document, "LocationConstraint");
    // A body with the right root but no LocationConstraint found is refused as well; only an empty
    // body means no constraint.
    if (root != "CreateBucketConfiguration" || !constraint) {
        throw AwsError("MalformedXML", "Malformed XML", 400);
    }
    return constraint;
}

}  // namespace

AwsResponse create(services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket) {
    auto constraint = location_constraint(request);
    // The comparison is case-sensitive, so "True" is refused. An absent header passes and compares
    // unequal to "true" below, which creates the bucket without the lock.
    const auto lock = request.header("x-amz-bucket-object-lock-enabled");
    if (lock && *lock != "true" && *lock != "false") {
        throw AwsError("InvalidArgument", "Invalid Object Lock flag", 400);
    }
    std::optional<std::string> stored;
    if (const auto acl = services::s3::acl::parse_headers(
            request.headers, services::s3::acl::canonical_id(s3.account()), false)) {
        // Takes the account-wide BlockPublicAcls flag, since a bucket that does not exist yet has
        // no settings of its own to consult.
        services::s3::acl::validate_bucket_creation(
            *acl, s3.account(), s3.access_control().account_public_flag("BlockPublicAcls"));
        stored = acl->bytes();
    }
    s3.bucket_settings().create_bucket_with_acl(bucket, request.region.name(), constraint,
                                                lock == "true", std::move(stored));
    return s3family::encode::empty(200).with_header("location", "/" + std::string(bucket));
}

AwsResponse location(const models::s3::Bucket& bucket) {
    const std::string text = bucket.region == "us-east-1" ? std::string() : bucket.region;
    return s3family::encode::xml(XmlNode::leaf("LocationConstraint", text));
}

AwsResponse all(const services::s3::S3Components& s3, const AwsRequest& request,
                const ServerBucket& server_bucket) {
    const auto prefix = request.query_value("prefix");
    const auto region = request.query_value("bucket-region");
    const auto token = request.query_value("continuation-token");
    const auto max = request.query_value("max-buckets");
    // A request that names any of these is paged (10000 buckets by default) and its buckets name
    // their regions; a plain one lists every bucket.
    const bool paged = prefix || region || token || max;
    // Without paging this limit is out of reach, so no token is produced.
    std::size_t limit = SIZE_MAX;
    if (max) {
        const auto parsed = models::decimal::parse_unsigned(*max, max_page);
        if (!parsed || *parsed == 0) {
            throw AwsError("InvalidArgument",
                           "Argument max-buckets must be an integer between 1 and 10000", 400);
        }
        limit = *parsed;
    } else if (paged) {
        limit = max_page;
    }
    // An absent filter and an empty one are the same to the token, which is encoded and decoded
    // with the account, prefix and region.
    const std::string wanted = prefix.value_or("");
    const std::string in_region = region.value_or("");
    const auto after =
        services::s3::listing::decode_bucket_token(token, s3.account(), wanted, in_region);

    XmlNode listed("Buckets");
    std::size_t count = 0;
    std::optional<std::string> next;
    std::string last;
    // Starts at the later of the two names: with prefix "lo" and a token for "logs-b" the walk
    // begins at "logs-b".
    const std::string from = after && *after > wanted ? *after : wanted;
    s3.visit_buckets(from, [&](const services::s3::BucketPtr& bucket) {
        // Returning false ends the walk. Names with the prefix are adjacent in name order, so the
        // first one without it is past the range.
        if (!bucket->name.starts_with(wanted)) return false;
        // The token names a bucket the previous page already listed. This skip and those below
        // return true without counting, so filtered buckets take no room on the page.
        if (after && bucket->name == *after) return true;
        if (bucket->settings.contains("x-quoravin-outposts-arn")) return true;
        if (region && bucket->region != *region) return true;
        if (server_bucket && server_bucket(bucket->name)) return true;
        // Tested before adding, so a token appears only if a further matching bucket exists. With
        // a limit of 2 and buckets a, b, c, the visit of c stores a token for b; with just a and b
        // there is none.
        if (count == limit) {
            next =
                services::s3::listing::encode_bucket_token(s3.account(), wanted, in_region, last);
            return false;
        }
        XmlNode entry("Bucket");
        entry.add_text("Name", bucket->name)
            .add_text("CreationDate", models::date_time::rfc3339(bucket->created,
                                                                 models::date_time::Zone::Numeric));
        if (paged) entry.add_text("BucketRegion", bucket->region);
        listed.add_child(std::move(entry));
        last = bucket->name;
        ++count;
        return true;
    });
    XmlNode owner("Owner");
    owner.add_text("ID", services::s3::acl::canonical_id(s3.account()))
        .add_text("DisplayName", "quoravin");
    XmlNode root("ListAllMyBucketsResult");
    root.add_child(std::move(owner)).add_child(std::move(listed));
    if (next) root.add_text("ContinuationToken", *next);
    if (prefix) root.add_text("Prefix", *prefix);
    return s3family::encode::xml(std::move(root));
}

}  // namespace quoravin::routes::s3::buckets
