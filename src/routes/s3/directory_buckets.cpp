// The routes of operations that exist only for directory buckets: creation in a zone and the
// directory listing. Stateless; the S3 service object does its own locking.

#include "services/s3/directory/directory_buckets.hpp"

#include "models/date_time.hpp"
#include "models/decimal.hpp"
#include "models/s3/operation.hpp"
#include "models/xml.hpp"
#include "models/xml_reader.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3/directory.hpp"
#include "routes/s3family/encode.hpp"
#include "services/iam/components.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/s3/components.hpp"
#include "services/s3/directory/validator.hpp"

namespace quoravin::routes::s3::directory {

using models::error::AwsError;
namespace xml_reader = models::xml_reader;

namespace {

AwsError malformed() { return AwsError("MalformedXML", "Malformed XML", 400); }

// Answers a document of the right shape whose values or headers are not served; `malformed`
// answers a wrong shape.
AwsError unsupported_options() {
    return AwsError("InvalidRequest", "Unsupported directory creation options", 400);
}

}  // namespace

std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    return models::decimal::parse_unsigned(text);
}

// Looks at direct children only and ignores namespace prefixes, so "s3:Bucket" matches "Bucket".
// The empty node tests false, and reading from it is harmless in pugixml, so callers may pass it
// on.
pugi::xml_node child(const pugi::xml_node& element, std::string_view name) {
    for (auto node = element.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element && xml_reader::local_name(node) == name) return node;
    }
    return {};
}

std::optional<std::string> text(const pugi::xml_node& element, std::string_view name) {
    const auto found = child(element, name);
    if (!found) return std::nullopt;
    const auto value = xml_reader::text(found);
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Both the count and the two flags are needed: two "Location" elements count to 2 but leave the
// second flag unset, and an unknown third element makes the count 3. Comments and whitespace
// between elements are not counted.
bool exact_children(const pugi::xml_node& element, std::string_view first,
                    std::string_view second) {
    int count = 0;
    bool saw_first = false;
    bool saw_second = false;
    for (auto node = element.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) continue;
        ++count;
        const auto name = xml_reader::local_name(node);
        if (name == first) saw_first = true;
        if (name == second) saw_second = true;
    }
    return count == 2 && saw_first && saw_second;
}

// Shape is checked before values, from the root down. Once the root passes, Location and Bucket
// are known to exist, so the nodes fetched next are not empty.
std::string creation_zone(const AwsRequest& request) {
    const auto document = decode::xml(request.body.view());
    const auto root = document->document_element();
    if (xml_reader::local_name(root) != "CreateBucketConfiguration" ||
        !exact_children(root, "Location", "Bucket")) {
        throw malformed();
    }
    const auto location = child(root, "Location");
    const auto kind = child(root, "Bucket");
    if (!exact_children(location, "Type", "Name") ||
        !exact_children(kind, "Type", "DataRedundancy")) {
        throw malformed();
    }
    // An element without text yields no value, which compares unequal to the expected word. An
    // empty Type is therefore refused as unsupported, whereas an empty Name is malformed.
    if (text(location, "Type") != "AvailabilityZone" || text(kind, "Type") != "Directory" ||
        text(kind, "DataRedundancy") != "SingleAvailabilityZone") {
        throw unsupported_options();
    }
    // Presence alone refuses the request: "x-amz-bucket-object-lock-enabled: false" is turned away
    // too.
    if (request.header("x-amz-acl") || request.header("x-amz-bucket-object-lock-enabled")) {
        throw unsupported_options();
    }
    for (const auto& [name, value] : request.headers) {
        if (name.starts_with("x-amz-grant-")) throw unsupported_options();
    }
    const auto zone = text(location, "Name");
    if (!zone) throw malformed();
    return *zone;
}

// A session made for another bucket, or for one that already existed when it was issued, gives no
// token rather than an error; creation can then go on without a creator.
std::optional<std::string> creator_token(const services::iam::directory::IamComponents* iam,
                                         const AwsRequest& request, std::string_view bucket) {
    const auto key = request.header("x-quoravin-verified-access-key");
    if (iam == nullptr || !key) return std::nullopt;
    const auto binding = iam->sessions().directory_session_binding(*key);
    if (!binding || !services::s3::directory::creating(*binding)) return std::nullopt;
    const auto name = binding->find("bucket");
    const auto incarnation = binding->find("incarnation");
    // Each end test stands before the dereference it guards, so the order of these conditions must
    // be kept.
    if (name == binding->end() || *name != bucket || incarnation == binding->end() ||
        !incarnation->is_string()) {
        return std::nullopt;
    }
    return incarnation->get<std::string>();
}

AwsResponse create(services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket, const std::optional<std::string>& creator) {
    // The zone is worked out as an argument, so a refused document or header throws before the
    // service is called and nothing is created.
    s3.directory().create_directory_bucket(bucket, request.region.name(), creation_zone(request),
                                           creator);
    return s3family::encode::empty(200).with_header("location", "/" + std::string(bucket));
}

AwsResponse list(const services::s3::S3Components& s3, const AwsRequest& request) {
    const auto max_text = request.query_value("max-directory-buckets").value_or("1000");
    // The default takes the same path as a given value. "+5" reads as 5, while "-1", "10x" or a
    // number beyond 64 bits is refused here.
    const auto max = unsigned_decimal(max_text);
    if (!max) throw AwsError("InvalidArgument", "Invalid MaxDirectoryBuckets", 400);
    std::optional<std::string> token;
    // An absent token stays unset, which differs from an empty one; the store receives that
    // difference.
    if (const auto given = request.query_value("continuation-token")) token = std::string(*given);
    const auto page = s3.directory().list_directory_buckets(request.region.name(), *max, token);
    XmlNode listed("Buckets");
    for (const auto& bucket : page.buckets) {
        listed.add_child(
            XmlNode("Bucket")
                .text("Name", bucket->name)
                .text("CreationDate",
                      models::date_time::rfc3339(bucket->created, models::date_time::Zone::Numeric))
                .text("BucketRegion", bucket->region));
    }
    XmlNode result("ListDirectoryBucketsOutput");
    result.add_child(std::move(listed));
    // Written only when the store reports a further page, so a reply without the element ends the
    // client's listing.
    if (page.next_token) result.add_text("ContinuationToken", *page.next_token);
    return s3family::encode::xml(std::move(result));
}

}  // namespace quoravin::routes::s3::directory
