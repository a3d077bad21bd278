/*
 * Answers the listings of a bucket's keys and of its object versions as XML. objects vets the
 * encoding and picks one of the two; each fills a request from the query, fetches one page and
 * writes the members describing it. The entries are then sorted into items and common prefixes,
 * which add_entries appends last. Names and prefixes pass through encoded on their way into the
 * document, so one flag decides how they are written throughout a reply.
 */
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

// Serves both as the default and as the ceiling of max-keys.
constexpr std::uint64_t page_limit = 1000;

// The first of repeated parameters wins: "prefix=a&prefix=b" gives "a". A parameter sent without a
// value is an engaged empty string, which text does not tell apart from an absent one.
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

AwsResponse keys(const services::s3::S3Components& s3, const Pairs& query, std::string_view bucket,
                 bool url, std::uint64_t limit) {
    // Anything but exactly "2", an absent parameter included, selects version 1.
    const bool version_2 = first(query, "list-type") == "2";
    // Kept optional because version 2 echoes StartAfter only when the client sent it, while the
    // request to the service takes an empty string for none.
    const auto start_after = first(query, version_2 ? "start-after" : "marker");
    pages::ListRequest request;
    request.prefix = text(query, "prefix");
    request.delimiter = text(query, "delimiter");
    request.start_after = start_after.value_or("");
    request.max_keys = limit;
    // Continuation tokens are version 2's; version 1 pages by its markers.
    if (version_2) request.continuation_token = first(query, "continuation-token");
    const auto page = s3.list_objects(bucket, request);

    // The members in the order S3 writes them, which clients that read the document element by
    // element expect.
    XmlNode root("ListBucketResult");
    root.add_text("Name", std::string(bucket)).add_text("Prefix", encoded(request.prefix, url));
    if (version_2) {
        if (start_after) root.add_text("StartAfter", encoded(*start_after, url));
        if (request.continuation_token) {
            root.add_text("ContinuationToken", *request.continuation_token);
        }
        if (page.next_token) root.add_text("NextContinuationToken", *page.next_token);
        // Counts common prefixes as well as keys: three objects and two prefixes give 5.
        root.add_text("KeyCount", page.entries.size());
    } else {
        root.add_text("Marker", encoded(request.start_after, url));
        // Without a delimiter the next page starts after the last key, which the client has.
        if (page.next_token && !request.delimiter.empty()) {
            root.add_text("NextMarker", encoded(page.entries.back().name, url));
        }
    }
    // Reports the limit after capping, so a client that asked for 5000 reads 1000 here.
    root.add_text("MaxKeys", limit);
    if (!request.delimiter.empty()) root.add_text("Delimiter", encoded(request.delimiter, url));
    if (url) root.add_text("EncodingType", "url");
    root.add_text("IsTruncated", page.next_token.has_value());
    Entries entries;
    for (const auto& item : page.entries) {
        // An entry without an object stands for a group of keys rolled up under the delimiter.
        if (item.object) {
            entries.items.push_back(entry(item.name, item.object, url));
        } else {
            entries.prefixes.push_back(item.name);
        }
    }
    add_entries(root, std::move(entries), url);
    return s3family::encode::xml(std::move(root));
}

// Needs an entry that has an object, which versions checks before calling. An object without a
// version id is written as "null", and a delete marker has no ETag, Size or StorageClass.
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
    // Looked up before the parameters are read, so a missing bucket is reported ahead of a bad
    // max-keys or marker.
    const auto record = s3.bucket(bucket);
    pages::VersionRequest request;
    request.max_keys = max_keys(query);
    request.key_marker = text(query, "key-marker");
    request.version_id_marker = first(query, "version-id-marker");
    // A version id alone does not say which key to resume in. A version-id-marker sent empty
    // counts as present and is refused as well.
    if (request.version_id_marker && request.key_marker.empty()) {
        throw AwsError("InvalidArgument", "Version marker requires key marker", 400);
    }
    request.prefix = text(query, "prefix");
    request.delimiter = text(query, "delimiter");
    const auto page = pages::versions(*record, request);

    XmlNode root("ListVersionsResult");
    root.add_text("Name", std::string(bucket))
        .add_text("Prefix", encoded(request.prefix, url))
        .add_text("KeyMarker", encoded(request.key_marker, url))
        .add_text("VersionIdMarker", request.version_id_marker.value_or(""));
    // The emptiness check guards back(). When the page ends in a common prefix, NextKeyMarker is
    // that prefix and no NextVersionIdMarker is written, since a prefix has no version.
    if (page.truncated && !page.entries.empty()) {
        const auto& last = page.entries.back();
        root.add_text("NextKeyMarker", encoded(last.key, url));
        if (last.object) {
            root.add_text("NextVersionIdMarker", last.object->version_id.value_or("null"));
        }
    }
    root.add_text("MaxKeys", request.max_keys);
    if (!request.delimiter.empty()) root.add_text("Delimiter", encoded(request.delimiter, url));
    if (url) root.add_text("EncodingType", "url");
    root.add_text("IsTruncated", page.truncated);
    Entries entries;
    for (const auto& item : page.entries) {
        if (item.object) {
            entries.items.push_back(version(item, url));
        } else {
            entries.prefixes.push_back(item.key);
        }
    }
    add_entries(root, std::move(entries), url);
    return s3family::encode::xml(std::move(root));
}

}  // namespace

// Text that is not an unsigned number is an error, but a number above the limit is quietly
// lowered: 5000 becomes 1000.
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

// Items arrive with their names already encoded, prefixes arrive raw and are encoded here.
// Encoding a prefix earlier would do it twice, turning "a b" into "a%2520b". The items are moved
// out, which is why entries is taken by value.
void add_entries(XmlNode& root, Entries entries, bool url) {
    for (auto& item : entries.items) root.add_child(std::move(item));
    for (const auto& prefix : entries.prefixes) {
        root.add_child(XmlNode("CommonPrefixes").text("Prefix", encoded(prefix, url)));
    }
}

// A null object yields a common prefix, and that test has to come before the object is
// dereferenced below.
XmlNode entry(std::string_view name, const models::s3::ObjectPtr& object, bool url) {
    if (!object) return XmlNode("CommonPrefixes").text("Prefix", encoded(name, url));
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
    // Once this check has passed, the mere presence of the parameter means url encoding.
    if (encoding && *encoding != "url") {
        throw AwsError("InvalidArgument", "Invalid encoding-type", 400);
    }
    const bool url = encoding.has_value();
    // The flag hides the function of the same name, so the call has to be qualified.
    if (versions) return listing::versions(s3, query, bucket, url);
    return keys(s3, query, bucket, url, max_keys(query));
}

}  // namespace quoravin::routes::s3::listing
