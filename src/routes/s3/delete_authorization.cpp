/*
 * Decides a multi-object delete one object at a time and passes the refusals on in a request
 * header. `authorize` picks out DeleteObjects calls and hands them to `authorize_items`, which
 * checks the integrity header, decodes and parses the body, and asks the gateway about a single
 * DELETE for each item. The header must be written before the delete runs, because that step reads
 * it to answer the refused items.
 */
#include "routes/s3/delete_authorization.hpp"

#include <nlohmann/json.hpp>

#include "models/internal_headers.hpp"
#include "models/query.hpp"
#include "models/s3/operation.hpp"
#include "routes/gateway/call_facts.hpp"
#include "routes/s3/decode.hpp"
#include "services/s3/delete_items.hpp"

namespace quoravin::routes::s3::delete_authorization {

// Looks only for the presence of a header; its value is compared with the body later, in
// `decode::body`.
void require_integrity(const AwsRequest& request) {
    for (const auto* name : {"content-md5", "x-amz-checksum-crc32", "x-amz-checksum-sha256",
                             "x-amz-checksum-crc64nvme"}) {
        if (request.headers.contains(name)) return;
    }
    throw AwsError("InvalidRequest", "Content-MD5 or a supported checksum is required", 400);
}

void authorize_items(const CallerAuthority& authority, AwsRequest& request,
                     const VerifiedIdentity& identity, const models::endpoint::Endpoint& endpoint) {
    require_integrity(request);
    const auto document = decode::xml(decode::body(request));
    const auto items = services::s3::delete_items::items(*document);
    // A view into `request.path`, so that path must stay unchanged until the loop ends. "/bkt/"
    // gives "bkt".
    std::string_view bucket = request.path;
    while (bucket.starts_with('/')) bucket.remove_prefix(1);
    while (bucket.ends_with('/')) bucket.remove_suffix(1);
    // One copy without the body serves every object: only its method, path and query change.
    AwsRequest single = request;
    // The copied body, parameters and operation belong to the whole call and must not influence
    // the decision on one object.
    single.body = {};
    single.parameters = nullptr;
    single.operation = nullptr;
    single.method = "DELETE";
    auto denied = nlohmann::json::array();
    for (const auto& item : items) {
        single.path = "/" + std::string(bucket) + "/" + models::query::percent_encode(item.key);
        // Without clearing, the version of an earlier item would carry over to the next.
        single.query.clear();
        if (item.version_id) single.query.emplace_back("versionId", *item.version_id);
        try {
            gateway::authorize_request(authority, single, identity, endpoint);
        } catch (const AwsError& error) {
            // Only a 403 counts as a refusal of this item; another error ends the whole call
            // before the header is written.
            if (error.status != 403) throw;
            denied.push_back(item.version_id ? nlohmann::json::array({item.key, *item.version_id})
                                             : nlohmann::json::array({item.key, nullptr}));
        }
    }
    try {
        // Assignment replaces a header of this name that the client sent, even when nothing was
        // refused. `dump` throws on text that is not UTF-8.
        request.headers[std::string(models::request::s3_denied_deletes_header)] = denied.dump();
    } catch (const nlohmann::json::exception&) {
        throw AwsError("InternalFailure", "Cannot encode deletion authorization", 500);
    }
}

bool authorize(const CallerAuthority& authority, AwsRequest& request,
               const VerifiedIdentity& identity, const models::endpoint::Endpoint& endpoint) {
    try {
        if (models::s3::operation::of(request).name != "DeleteObjects") return false;
    } catch (const AwsError&) {
        return false;  // no operation: the decision refuses it
    }
    authorize_items(authority, request, identity, endpoint);
    return true;
}

}  // namespace quoravin::routes::s3::delete_authorization
