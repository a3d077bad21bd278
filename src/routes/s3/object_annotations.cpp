// The small per-version object operations: GetObjectAttributes and the object tagging routes.
#include "models/caller.hpp"
#include "models/date_time.hpp"
#include "models/s3/operation.hpp"
#include "models/xml.hpp"
#include "routes/s3family/encode.hpp"
#include "routes/s3/objects.hpp"
#include "services/s3/components.hpp"
#include "services/s3/stored_encryption/encryption.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/settings.hpp"

namespace quoravin::routes::s3::objects {

namespace {

// The tag parser gets this as its limit: ten tags in one document pass, and an eleventh is refused
// with "Too many tags" before anything is stored.
constexpr std::size_t max_object_tags = 10;

// A version without an id is named "null", so both handlers below can set the header on every
// reply they return.
std::string version_header(const models::s3::ObjectPtr& record) {
    return record->version_id.value_or("null");
}

// Cuts the given characters from both ends and keeps those inside. The result views `text` and
// must not outlive it. For "ab" in double quotes, the first match is 1 and the last 2, so two
// characters from index 1 remain. Text made up of nothing but those characters stops at the npos
// check and gives an empty view.
std::string_view strip(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

}  // namespace

AwsResponse attributes(services::s3::S3Components& s3, const AwsRequest& request,
                       std::string_view bucket, const std::string& key) {
    const auto version = request.query_value("versionId");
    // The lookup comes before the header check, so a missing version answers 404 "NoSuchVersion"
    // even when the attributes header is absent too.
    const auto record = s3.objects().metadata(bucket, key, version);
    // The attributes of a version sealed under an encryption context are the read's to see only
    // with the keys that open it.
    s3.encryption().encryption_read(*record,
                                    services::s3::encryption::read_headers(request.headers),
                                    models::caller::Caller::request(request));
    const auto wanted = request.header("x-amz-object-attributes");
    if (!wanted) throw AwsError("InvalidArgument", "Object attributes required", 400);
    XmlNode root("GetObjectAttributesResponse");
    std::string_view rest = *wanted;
    // Runs once per name, the piece after the last comma included. "ETag," therefore gives "ETag"
    // and then an empty name, which falls through to the refusal, as an empty header value does.
    for (bool more = true; more;) {
        const auto comma = rest.find(',');
        more = comma != std::string_view::npos;
        const auto name = models::request::trim_space(rest.substr(0, comma));
        if (more) rest.remove_prefix(comma + 1);
        if (name == "ETag") {
            root.add_text("ETag", std::string(strip(record->etag, "\"")));
        } else if (name == "StorageClass") {
            // A record stored without a storage class header is reported as STANDARD rather than
            // left out.
            const auto stored = record->headers.find("x-amz-storage-class");
            root.add_text("StorageClass", stored == record->headers.end() ? std::string("STANDARD")
                                                                          : stored->second);
        } else if (name == "ObjectSize") {
            root.add_text("ObjectSize", std::to_string(record->size));
        } else {
            throw models::s3::operation::not_supported();
        }
    }
    return s3family::encode::xml(std::move(root))
        .with_header("x-amz-version-id", version_header(record))
        .with_header("last-modified", models::date_time::http_date(record->modified));
}

AwsResponse tagging(services::s3::S3Components& s3, const AwsRequest& request,
                    std::string_view bucket, const std::string& key) {
    const auto version = request.query_value("versionId");
    // Fetched whatever the method, so a missing version fails here before any tag changes, and its
    // id is at hand for the reply.
    const auto record = s3.objects().metadata(bucket, key, version);
    AwsResponse reply;
    if (request.method == "DELETE") {
        // An empty list replaces the tags with none, while the nullopt passed for GET reads them
        // and changes nothing.
        s3.objects().object_version_tags(bucket, key, version, std::vector<models::s3::Tag>());
        reply = AwsResponse(204, std::string(s3family::encode::xml_content_type), {});
    } else if (request.method == "GET") {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (auto& tag : s3.objects().object_version_tags(bucket, key, version, std::nullopt)) {
            pairs.emplace_back(std::move(tag.key), std::move(tag.value));
        }
        reply = s3family::encode::tags(pairs);
    } else if (request.method == "PUT") {
        // The document is parsed in full before the write below, so a refused one leaves the old
        // tags in place.
        std::vector<models::s3::Tag> tags;
        for (auto& [name, value] :
             services::s3::settings::tags(request.body.view(), max_object_tags)) {
            tags.push_back({std::move(name), std::move(value)});
        }
        s3.objects().object_version_tags(bucket, key, version, std::move(tags));
        reply = AwsResponse(200, std::string(s3family::encode::xml_content_type), {});
    } else {
        throw models::s3::operation::not_supported();
    }
    return reply.with_header("x-amz-version-id", version_header(record));
}

}  // namespace quoravin::routes::s3::objects
