/*
 * Translates between the console's S3 views and REST calls. Listing starts at the buckets and,
 * once a bucket is open, shows its objects and prefixes; details adds tags and, for an object,
 * metadata and the bucket's versioning state. A form is built first and plan later turns its
 * values into calls without sending them. Edit and delete forms reload the details beforehand,
 * since the tag field and the delete note depend on them. Uploads and downloads get a form but an
 * empty plan, as their bytes are streamed separately.
 */
#include "tui/services/s3/s3.hpp"

#include <cctype>
#include <map>
#include <set>
#include <utility>

#include "models/aws/xml.hpp"
#include "models/query.hpp"
#include "models/utf8.hpp"

namespace quoravin::tui::services::s3 {

namespace {

using clients::aws_http::ApiError;
using clients::aws_http::encode;
using forms::Action;
using forms::Field;
using forms::Form;
using models::aws::xml_escaped;

// Passed along with each row that is pushed; it equals the max-keys value that list_objects asks
// for.
constexpr std::size_t kS3RowLimit = 1000;
constexpr std::string_view kUnknownLocation = "Unknown location; actions unavailable";
constexpr std::string_view kDeniedLocation =
    "Unknown location (permission denied); actions unavailable";

// Each "/"-separated segment encoded, empty segments included.
std::string encode_key(std::string_view key) {
    std::string out;
    std::size_t start = 0;
    // Encoding the whole key at once could escape its slashes. "a//b" is split into "a", "" and
    // "b" and comes back as "a//b"; a key ending in "/" finishes with an empty segment and keeps
    // its slash.
    while (true) {
        auto slash = key.find('/', start);
        out +=
            encode(key.substr(start, slash == std::string_view::npos ? key.npos : slash - start));
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

std::string_view local_name(pugi::xml_node node) {
    std::string_view name = node.name();
    // A namespace prefix is dropped, so "x:Bucket" and "Bucket" both match "Bucket".
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Every element whose local name is `first` or `second`, at any depth, in document order.
void collect(pugi::xml_node node, std::string_view first, std::string_view second,
             std::vector<pugi::xml_node>& found) {
    for (auto child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        auto name = local_name(child);
        if (name == first || name == second) found.push_back(child);
        // The descent also enters elements that matched, so a nested match is listed after its
        // parent.
        collect(child, first, second, found);
    }
}

// Either `region` is set and `note` is empty, or `region` is empty and `note` tells the user why.
struct Located {
    std::string region;
    std::string note;
};

// The bucket's region by the candidate regions in turn.
Located locate(const AwsHttp& client, const std::string& listing_region, const std::string& bucket,
               const std::stop_token& stop) {
    // Starting from the unknown result means that running out of candidates needs no handling of
    // its own.
    Located found{"", std::string(kUnknownLocation)};
    std::vector<std::string> candidates{listing_region};
    for (const auto& region : client.regions()) candidates.push_back(region);
    std::set<std::string> tried;
    for (const auto& region : candidates) {
        // The listing region may appear again among the client's regions; the set keeps it from
        // being asked twice.
        if (!tried.insert(region).second) continue;
        try {
            auto reply =
                client.call(region, bucket_call(bucket, "GET", {{"location", ""}}, ""), stop);
            auto document = reply.xml();
            auto root = document.document_element();
            if (!root || local_name(root) != "LocationConstraint")
                throw ApiError::local("Malformed bucket location");
            auto text = clients::aws_http::element_text(document, "LocationConstraint");
            // S3 reports an empty LocationConstraint for buckets in us-east-1.
            found.region = text.empty() ? "us-east-1" : text;
            found.note.clear();
            return found;
        } catch (const ApiError& error) {
            // This code says the bucket must be reached through another endpoint, so the next
            // candidate region is tried.
            if (error.code == "PermanentRedirect") continue;
            // A denied lookup becomes a note instead of an exception, so one such bucket does not
            // break the whole listing. Other errors are rethrown and do end it.
            if (error.code == "AccessDenied" || error.code == "AccessDeniedException") {
                found.note = kDeniedLocation;
                return found;
            }
            throw;
        }
    }
    return found;
}

Page list_buckets(const AwsHttp& client, const std::string& region, const std::stop_token& stop) {
    auto reply = client.call(region, Call::rest("GET", "/", {}, ""), stop);
    auto document = reply.xml();
    Page page;
    std::vector<pugi::xml_node> buckets;
    collect(document, "Bucket", "Bucket", buckets);
    for (auto bucket : buckets) {
        auto name = text(bucket, "Name");
        if (name.empty()) throw ApiError::local("Malformed bucket name");
        // Each bucket costs at least one further call, and more when regions redirect, so listing
        // time grows with the number of buckets.
        auto located = locate(client, region, name, stop);
        // Buckets known to live elsewhere are left out. Those with an unknown region stay, with an
        // empty region and the note as their summary.
        if (!located.region.empty() && located.region != region) continue;
        auto row = Resource::create(
            name, ResourceKind::Bucket, located.region,
            {{"created", text(bucket, "CreationDate")}, {"location", located.region}});
        row.summary = located.note.empty() ? region : located.note;
        page.push(std::move(row), kS3RowLimit);
    }
    return page;
}

Page list_objects(const AwsHttp& client, const Location& location,
                  const std::optional<std::string>& token, const std::stop_token& stop) {
    // The parent must be set; list checks this before calling.
    const Resource& parent = *location.parent;
    // The delimiter folds deeper keys together: under the prefix "a/", the key "a/b/c" shows up as
    // the common prefix "a/b/". The url encoding type makes the reply carry percent-encoded keys,
    // which are decoded below.
    Pairs query{{"list-type", "2"},
                {"max-keys", "1000"},
                {"delimiter", "/"},
                {"prefix", location.prefix},
                {"encoding-type", "url"}};
    if (token) query.emplace_back("continuation-token", *token);
    auto reply =
        client.call(parent.region, bucket_call(parent.name, "GET", std::move(query), ""), stop);
    auto document = reply.xml();
    Page page;
    auto next_token = clients::aws_http::element_text(document, "NextContinuationToken");
    // On the last page the element is absent and `next` stays unset.
    if (!next_token.empty()) page.next = next_token;
    std::vector<pugi::xml_node> entries;
    collect(document, "Contents", "CommonPrefixes", entries);
    for (auto element : entries) {
        const bool object = local_name(element) == "Contents";
        auto key = models::query::percent_decode(text(element, object ? "Key" : "Prefix"), false);
        // Decoding can produce arbitrary bytes, for example "%FF", which is not valid UTF-8. One
        // such key fails the whole page.
        if (!models::utf8::valid(key)) throw ApiError::local("Invalid object key encoding");
        auto row =
            Resource::create(parent.name + ":" + key,
                             object ? ResourceKind::Object : ResourceKind::Prefix, parent.region,
                             {{"bucket", parent.name},
                              {"key", key},
                              {"size", text(element, "Size")},
                              {"etag", text(element, "ETag")},
                              {"lastModified", text(element, "LastModified")}});
        // The row is created under "bucket:key" but named by the bare key, because object_call
        // builds the request path from the name.
        row.name = key;
        row.summary = object ? std::string(row.text("size")) + " bytes" : "Prefix";
        page.push(std::move(row), kS3RowLimit);
    }
    return page;
}

bool visible(std::string_view value) {
    // Accepts tabs and the bytes 0x20 to 0x7e; an empty value passes. Reading bytes as unsigned
    // makes those from 0x80 up compare above 0x7e instead of as negative numbers.
    for (unsigned char c : value) {
        if (c == '\t') continue;
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

nlohmann::json metadata_of(const clients::aws_http::Reply& reply) {
    auto metadata = nlohmann::json::object();
    for (const auto& [raw_name, value] : reply.headers) {
        std::string name;
        // Header names ignore case, so they are lowered before the prefix and name tests and
        // before they become keys.
        for (char c : raw_name)
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!(name.starts_with("x-amz-") || name == "etag" || name == "last-modified" ||
              name == "content-type" || name == "content-length"))
            continue;
        // A value with other bytes is blanked, but its name stays so the header's presence is
        // still shown.
        metadata[name] = visible(value) ? value : std::string();
    }
    return metadata;
}

void upload_form(Form& form, const Location& location, const std::optional<Resource>& resource) {
    // Set here because a Create inside an open bucket also ends up in this function; plan then
    // sees an upload and not a bucket creation.
    form.action = Action::UploadObject;
    // The open bucket takes precedence over a selected row, which may be an object inside it.
    if (location.parent) {
        form.resource = *location.parent;
    } else if (resource) {
        form.resource = *resource;
    } else {
        throw ApiError::local("Open a bucket first");
    }
    // Inside a bucket the key starts with the current prefix, so at "logs/" the user just adds the
    // file's name.
    form.fields.push_back(Field::text("key", "Exact object key",
                                      location.parent ? location.prefix : std::string(), true));
    form.fields.push_back(Field::text("source", "Local source file", "", true));
    form.note =
        "Upload file bytes. An existing key will be replaced; versioned buckets retain prior "
        "versions.";
}

std::string delete_note(const std::optional<Resource>& resource) {
    if (resource && resource->kind == ResourceKind::Object) {
        // This value is filled in by details. Its "Disabled", used for a bucket without a
        // versioning status, leads to the permanent-removal text.
        auto versioning = resource->text("versioning");
        if (versioning == "Enabled" || versioning == "Suspended")
            return "Delete the current object: this may create a delete marker; prior versions "
                   "remain.";
        return "Permanently remove this current object.";
    }
    return "Delete this bucket only if empty. Objects and dependencies are never removed "
           "automatically.";
}

// The tagging or delete call of the form's resource.
Call resource_call(const Resource& resource, std::string method, Pairs query, std::string body) {
    if (resource.kind == ResourceKind::Object)
        return object_call(resource, std::move(method), std::move(query), std::move(body));
    return bucket_call(resource.name, std::move(method), std::move(query), std::move(body));
}

}  // namespace

Call bucket_call(std::string_view bucket, std::string method, Pairs query, std::string body) {
    // The bucket goes into the path and not the host name, so "b1" becomes "/b1".
    return Call::rest(std::move(method), "/" + encode(bucket), std::move(query), std::move(body));
}

Call object_call(const Resource& resource, std::string method, Pairs query, std::string body) {
    // The bucket comes from the row's details and the key from its name: "b1" and "logs/a.txt"
    // give "/b1/logs/a.txt".
    return Call::rest(std::move(method),
                      "/" + encode(resource.text("bucket")) + "/" + encode_key(resource.name),
                      std::move(query), std::move(body));
}

Page list(const AwsHttp& client, const std::string& region, const Location& location,
          const std::optional<std::string>& token, std::stop_token stop) {
    // `region` and the absence of a token apply to buckets; objects are listed in the parent's own
    // region, page by page.
    if (!location.parent) return list_buckets(client, region, stop);
    return list_objects(client, location, token, stop);
}

Resource details(const AwsHttp& client, const Resource& resource, std::stop_token stop) {
    // Results are added to a copy, so a failing call leaves the caller's resource as it was.
    Resource copy = resource;
    nlohmann::json tags = nlohmann::json::object();
    try {
        tags = xml_tags(
            client.call(copy.region, resource_call(copy, "GET", {{"tagging", ""}}, ""), stop));
    } catch (const ApiError& error) {
        // S3 answers with this error when no tags are set, so `tags` stays an empty object; other
        // errors end the call.
        if (error.code != "NoSuchTagSet") throw;
    }
    if (copy.kind == ResourceKind::Object) {
        auto head = client.call(copy.region, object_call(copy, "HEAD", {}, ""), stop);
        auto metadata = metadata_of(head);
        // Versioning is a property of the bucket, so it needs a call of its own besides the
        // object's HEAD.
        auto versioning_reply = client.call(
            copy.region, bucket_call(copy.text("bucket"), "GET", {{"versioning", ""}}, ""), stop);
        auto document = versioning_reply.xml();
        auto status = clients::aws_http::element_text(document, "Status");
        copy.details["metadata"] = std::move(metadata);
        // S3 leaves Status out for a bucket whose versioning was never configured.
        copy.details["versioning"] = status.empty() ? "Disabled" : status;
    }
    copy.details["tags"] = std::move(tags);
    return copy;
}

forms::Form form(const AwsHttp& client, const std::string& region, const Location& location,
                 const std::optional<Resource>& resource, forms::Action action,
                 std::stop_token stop) {
    std::optional<Resource> target = resource;
    // The list row lacks tags and versioning, so they are fetched before Form::create takes the
    // target.
    if (target && (action == Action::Edit || action == Action::Delete))
        target = s3::details(client, *target, stop);
    Form built = Form::create(Service::S3, action, region, target);
    switch (action) {
        case Action::Create:
            // With a bucket open, creating means adding an object, so the upload form replaces the
            // bucket form.
            if (location.parent) {
                upload_form(built, location, target);
                break;
            }
            built.fields.push_back(Field::text("name", "Bucket name", "", true));
            built.note = "Create a bucket in the selected region";
            break;
        case Action::Edit: {
            if (!target) throw ApiError::local("No resource selected");
            auto found = target->details.find("tags");
            // Without a "tags" entry the field is built from a JSON null.
            built.fields.push_back(
                Field::tags(found == target->details.end() ? nlohmann::json() : *found));
            built.note = "Replace tags. Bucket names and object keys are immutable.";
            break;
        }
        case Action::Delete:
            built.note = delete_note(target);
            break;
        case Action::UploadObject:
            upload_form(built, location, target);
            break;
        case Action::DownloadObject:
            built.fields.push_back(
                Field::text("destination", "Explicit destination path", "", true));
            // Replacement has to be chosen explicitly; the default of "false" makes the download
            // refuse an existing file.
            built.fields.push_back(Field::choice("overwrite", "Replace an existing destination?",
                                                 "false", {"false", "true"}));
            built.note = "Download bytes to this path; no paths are derived from object keys.";
            break;
        default:
            throw ApiError::local("Unsupported S3 action");
    }
    return built;
}

std::string tagging_document(const std::map<std::string, std::string>& tags) {
    // The map's key order makes equal tags give equal documents. With no tags the TagSet is empty,
    // which clears the resource's tags when sent.
    std::string out = "<Tagging><TagSet>";
    for (const auto& [key, value] : tags) {
        out += "<Tag><Key>" + xml_escaped(key) + "</Key><Value>" + xml_escaped(value) +
               "</Value></Tag>";
    }
    return out + "</TagSet></Tagging>";
}

std::string location_configuration(std::string_view region) {
    return "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
           "<LocationConstraint>" +
           xml_escaped(region) + "</LocationConstraint></CreateBucketConfiguration>";
}

std::vector<Call> plan(const forms::Form& form) {
    switch (form.action) {
        case Action::Create:
            // S3 does not accept us-east-1 as a LocationConstraint, so a bucket there is created
            // with an empty body.
            return {bucket_call(
                form.value("name"), "PUT", {},
                form.region == "us-east-1" ? std::string() : location_configuration(form.region))};
        case Action::Edit: {
            if (!form.resource) throw ApiError::local("No S3 resource selected");
            // An unchanged form gives an empty plan, so no request is made for it.
            if (!form.dirty()) return {};
            // S3 replaces the whole tag set on this PUT, so the document must carry all tags of
            // the form and not just the edited ones.
            auto tags = forms::parse_tags(form.value("tags"));
            return {
                resource_call(*form.resource, "PUT", {{"tagging", ""}}, tagging_document(tags))};
        }
        case Action::Delete:
            if (!form.resource) throw ApiError::local("No S3 resource selected");
            return {resource_call(*form.resource, "DELETE", {}, "")};
        case Action::UploadObject:
        case Action::DownloadObject:
            // Empty because each Call here holds its body as a string, while transfers stream
            // their bytes.
            return {};
        default:
            break;
    }
    throw ApiError::local("Unsupported S3 action");
}

}  // namespace quoravin::tui::services::s3
