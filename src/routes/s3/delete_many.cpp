// DeleteObjects: the keys of a `Delete` document deleted one after another, each answered in the
// `DeleteResult` in request order.
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "models/internal_headers.hpp"
#include "models/json/reader.hpp"
#include "models/xml.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3/delete_authorization.hpp"
#include "routes/s3/objects.hpp"
#include "routes/s3/request_facts.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/components.hpp"
#include "services/s3/delete_items.hpp"
#include "services/s3/object_versions.hpp"

namespace quoravin::routes::s3::objects {

namespace {

using services::s3::delete_items::Item;

// The part that success and error entries share. `VersionId` appears only when the request named
// one, so the client can match the answer to its item.
XmlNode entry(std::string name, const Item& item) {
    XmlNode node(std::move(name));
    node.add_text("Key", item.key);
    if (item.version_id) node.add_text("VersionId", *item.version_id);
    return node;
}

XmlNode failure(const Item& item, const AwsError& error) {
    auto node = entry("Error", item);
    node.add_text("Code", error.code).add_text("Message", error.message);
    return node;
}

}  // namespace

// Reads back the list that `authorize_items` wrote. A missing header gives an empty list, but an
// unreadable one throws, so that damage is not mistaken for "nothing refused".
std::vector<Item> denied_deletes(const std::optional<std::string>& header) {
    std::vector<Item> denied;
    if (!header) return denied;
    const AwsError invalid("InternalFailure", "Invalid deletion authorization", 500);
    const auto read = models::json::parse_if(*header);
    if (!read || !read->is_array()) throw invalid;
    const auto& list = *read;
    for (const auto& pair : list) {
        // `["a",null]` means key "a" without a version and `["a","v"]` means its version "v";
        // `["a"]` has one element and is refused.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
            !(pair[1].is_string() || pair[1].is_null())) {
            throw invalid;
        }
        denied.push_back(
            {pair[0].get<std::string>(),
             pair[1].is_null() ? std::nullopt : std::optional(pair[1].get<std::string>())});
    }
    return denied;
}

AwsResponse delete_many(services::s3::S3Components& s3, const AwsRequest& request,
                        std::string_view bucket) {
    delete_authorization::require_integrity(request);
    const auto document = decode::xml(request.body.view());
    // The whole list is read before the first delete, so a malformed `Object` at the end fails the
    // call with nothing deleted.
    const auto items = services::s3::delete_items::items(*document);
    // The comparison is exact: "True" or a missing element leaves the reply complete.
    const bool quiet = decode::text(*document, "Quiet") == "true";
    const auto denied = denied_deletes(request.header(models::request::s3_denied_deletes_header));
    const bool bypass = request.header("x-amz-bypass-governance-retention") == "true";
    const std::string name(bucket);
    const auto principal =
        request.header(models::request::verified_arn_header).value_or(std::string());
    XmlNode result("DeleteResult");
    for (const auto& item : items) {
        // Key and version must both match: a refusal of "b" without a version does not cover
        // version "v" of "b". A refused item skips the store but still gets its error entry, even
        // in quiet mode.
        if (services::s3::delete_items::denied(denied, item)) {
            result.add_child(failure(item, AwsError("AccessDenied", "Access Denied", 403)));
            continue;
        }
        try {
            // The bucket policy's explicit Denies hold for each key, whoever the caller is,
            // judged as a delete of that key (and version) alone.
            auto single = request;
            single.path = "/" + name + "/" + item.key;
            single.query.clear();
            if (item.version_id) single.query.emplace_back("versionId", *item.version_id);
            // The copy still carries the operation and parameters of the batch call, which would
            // describe the wrong request to the policy check.
            single.operation = nullptr;
            single.parameters = nullptr;
            // Throws when a Deny applies, so it has to come before the delete; the handler below
            // then turns it into this item's error.
            s3.access_control().check_policy_deny_request(
                [&] { return request_facts(single); }, bucket, item.key,
                item.version_id ? "DeleteObjectVersion" : "DeleteObject", principal);
            const auto record = s3.objects().delete_version_checked(name, item.key, item.version_id,
                                                                    bypass, std::nullopt);
            // Quiet mode drops successes only, after the delete has been carried out.
            if (quiet) continue;
            auto deleted = entry("Deleted", item);
            // `DeleteMarker` is reported only when the returned record is a marker; a delete
            // without a record still answers `Deleted`.
            if (record && record->delete_marker) {
                deleted.add_text("DeleteMarker", "true");
                if (record->version_id)
                    deleted.add_text("DeleteMarkerVersionId", *record->version_id);
            }
            result.add_child(std::move(deleted));
        } catch (const AwsError& error) {
            // An `AwsError` stays with its item and the loop goes on, so the call can answer
            // normally with some items failed. Deletes already made are not undone.
            result.add_child(failure(item, error));
        }
    }
    return s3family::encode::xml(std::move(result));
}

}  // namespace quoravin::routes::s3::objects
