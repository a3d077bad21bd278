#include "routes/s3/listing.hpp"

#include <algorithm>
#include <optional>

#include "models/date_time.hpp"
#include "models/decimal.hpp"
#include "models/query.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/components.hpp"
#include "services/s3/listing.hpp"

namespace quoravin::routes::s3::listing {

namespace {

namespace pages = services::s3::listing;
using models::request::Pairs;

constexpr std::uint64_t page_limit = 1000;

std::optional<std::string> first(const Pairs& query, std::string_view name) {
    for (const auto& [key, value] : query) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::string text(const Pairs& query, std::string_view name) {
    return first(query, name).value_or("");
}

std::string last_modified(const models::s3::Object& object) {
    return models::date_time::rfc3339(object.modified, models::date_time::Zone::Numeric);
}

std::string storage_class(const models::s3::Object& object) {
    const auto found = object.headers.find("x-amz-storage-class");
    return found == object.headers.end() ? "STANDARD" : found->second;
}

XmlNode common_prefix(std::string_view name, bool url) {
    return XmlNode("CommonPrefixes").text("Prefix", encoded(name, url));
}

AwsResponse keys(const services::s3::S3Components& s3, const Pairs& query, std::string_view bucket,
                 bool url, std::uint64_t limit) {
    const bool version_2 = first(query, "list-type") == "2";
    pages::ListRequest request;
    request.prefix = text(query, "prefix");
    request.delimiter = text(query, "delimiter");
    request.start_after = text(query, version_2 ? "start-after" : "marker");
    request.max_keys = limit;
    request.continuation_token = first(query, "continuation-token");
    const auto page = s3.list_objects(bucket, request);

    XmlNode root("ListBucketResult");
    root.add_text("Name", std::string(bucket))
        .add_text("Prefix", encoded(request.prefix, url))
        .add_text("MaxKeys", limit)
        .add_text("KeyCount", page.entries.size())
        .add_text("IsTruncated", page.next_token.has_value());
    if (!request.delimiter.empty()) root.add_text("Delimiter", encoded(request.delimiter, url));
    if (url) root.add_text("EncodingType", "url");
    if (request.continuation_token) {
        root.add_text("ContinuationToken", *request.continuation_token);
    }
    if (page.next_token) {
        root.add_text("NextContinuationToken", *page.next_token);
        // Encoded like the keys, so that a client that decodes both resumes at the right name.
        if (!version_2 && !page.entries.empty()) {
            root.add_text("NextMarker", encoded(page.entries.back().name, url));
        }
    }
    for (const auto& item : page.entries) root.add_child(entry(item.name, item.object, url));
    return s3family::encode::xml(std::move(root));
}

XmlNode version(const pages::VersionEntry& item, bool url) {
    const auto& object = *item.object;
    XmlNode node(object.delete_marker ? "DeleteMarker" : "Version");
    node.add_text("Key", encoded(item.key, url))
        .add_text("VersionId", object.version_id.value_or("null"))
        .add_text("IsLatest", item.latest)
        .add_text("LastModified", last_modified(object));
    if (!object.delete_marker) {
        node.add_text("ETag", object.etag)
            .add_text("Size", object.size)
            .add_text("StorageClass", storage_class(object));
    }
    return node;
}

AwsResponse versions(const services::s3::S3Components& s3, const Pairs& query,
                     std::string_view bucket, bool url) {
    const auto record = s3.bucket(bucket);
    pages::VersionRequest request;
    request.max_keys = max_keys(query);
    request.key_marker = text(query, "key-marker");
    request.version_id_marker = first(query, "version-id-marker");
    if (request.version_id_marker && request.key_marker.empty()) {
        throw AwsError("InvalidArgument", "Version marker requires key marker", 400);
    }
    request.prefix = text(query, "prefix");
    request.delimiter = text(query, "delimiter");
    const auto page = pages::versions(*record, request);

    XmlNode root("ListVersionsResult");
    root.add_text("Name", std::string(bucket))
        .add_text("Prefix", encoded(request.prefix, url))
        .add_text("MaxKeys", request.max_keys)
        .add_text("IsTruncated", page.truncated)
        .add_text("KeyMarker", encoded(request.key_marker, url));
    if (request.version_id_marker) {
        root.add_text("VersionIdMarker", *request.version_id_marker);
    }
    if (!request.delimiter.empty()) root.add_text("Delimiter", encoded(request.delimiter, url));
    if (url) root.add_text("EncodingType", "url");
    if (page.truncated && !page.entries.empty()) {
        const auto& last = page.entries.back();
        root.add_text("NextKeyMarker", encoded(last.key, url));
        if (last.object) {
            root.add_text("NextVersionIdMarker", last.object->version_id.value_or("null"));
        }
    }
    for (const auto& item : page.entries) {
        root.add_child(item.object ? version(item, url) : common_prefix(item.key, url));
    }
    return s3family::encode::xml(std::move(root));
}

}  // namespace

std::uint64_t max_keys(const Pairs& query) {
    const auto value = first(query, "max-keys");
    if (!value) return page_limit;
    const auto parsed = models::decimal::parse_unsigned(*value);
    if (!parsed) throw AwsError("InvalidArgument", "Invalid max-keys", 400);
    return std::min(*parsed, page_limit);
}

std::string encoded(std::string_view text, bool url) {
    return url ? models::query::percent_encode(text) : std::string(text);
}

XmlNode entry(std::string_view name, const models::s3::ObjectPtr& object, bool url) {
    if (!object) return common_prefix(name, url);
    return XmlNode("Contents")
        .text("Key", encoded(name, url))
        .text("LastModified", last_modified(*object))
        .text("ETag", object->etag)
        .text("Size", object->size)
        .text("StorageClass", storage_class(*object));
}

AwsResponse objects(const services::s3::S3Components& s3, const Pairs& query,
                    std::string_view bucket, bool versions) {
    const auto encoding = first(query, "encoding-type");
    if (encoding && *encoding != "url") {
        throw AwsError("InvalidArgument", "Invalid encoding-type", 400);
    }
    const bool url = encoding.has_value();
    if (versions) return listing::versions(s3, query, bucket, url);
    return keys(s3, query, bucket, url, max_keys(query));
}

}  // namespace quoravin::routes::s3::listing
