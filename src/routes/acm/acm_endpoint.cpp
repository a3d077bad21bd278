/*
 * Answers ACM requests by parsing the JSON body, finding the named operation in a table and
 * calling its handler. A handler reads its members from the parsed input, calls the certificate
 * manager for the request's region and returns the JSON result. Failures travel as thrown AwsError
 * values and become error replies in one place, so handlers build no responses themselves. The
 * table is compared with the shared list of operation names at compile time, so adding an
 * operation means changing both.
 */
#include "routes/acm/acm_endpoint.hpp"

#include "models/acm/requests.hpp"
#include "models/operation_table.hpp"
#include "routes/acm/blobs.hpp"
#include "routes/acm/operations.hpp"
#include "routes/json_input.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "services/acm/certificate_manager.hpp"

namespace quoravin::routes::acm {

namespace {

using json_input::JsonInput;
using nlohmann::json;
using services::acm::CertificateManager;
namespace catalog_json = protocol::catalog_json;

constexpr std::uint64_t most_summaries = 1000;

using Handler = json (*)(CertificateManager& service, const AwsRequest& request,
                         const JsonInput& input);
using Operation = models::operation_table::Operation<Handler>;

// Returns the error for the caller to throw; respond does so when no table row matches.
AwsError not_implemented() {
    return AwsError::client("UnknownOperationException", "Operation is not implemented by ACM");
}

// Decodes the whole typed request straight from the body, so the parsed input that every handler
// receives goes unused here.
json request_certificate(CertificateManager& service, const AwsRequest& request, const JsonInput&) {
    return service.request(
        request.region.name(),
        catalog_json::decode<models::acm::RequestCertificate>(request.body.view()));
}

json describe_certificate(CertificateManager& service, const AwsRequest& request,
                          const JsonInput& input) {
    return service.describe(request.region.name(), input.required("CertificateArn"));
}

json get_certificate(CertificateManager& service, const AwsRequest& request,
                     const JsonInput& input) {
    return service.get(request.region.name(), input.required("CertificateArn"));
}

json list_certificates(CertificateManager& service, const AwsRequest& request,
                       const JsonInput& input) {
    const auto statuses = input.strings("CertificateStatuses");
    const auto includes = input.value("Includes");
    const auto sort_by = input.text("SortBy");
    const auto sort_order = input.text("SortOrder");
    auto listing = service.list(request.region.name(), statuses, includes, sort_by, sort_order);
    // Paged after the listing: what its issuance check kept stays kept whatever the paging says.
    // The clients name the page size "MaxItems"; the shared paging reads it as "MaxResults".
    auto members = input.members();
    // Works on a copy, so input keeps its members. {"MaxItems": 5} becomes {"MaxResults": 5}; when
    // both names are present, MaxResults wins and MaxItems is dropped. The iterator stays valid
    // across the insertion because the library's default object is a node-based map.
    if (const auto size = members.find("MaxItems"); size != members.end()) {
        if (!members.contains("MaxResults")) members["MaxResults"] = *size;
        members.erase("MaxItems");
    }
    // Taken after the renaming, so a page size yields the same member text under either name, and
    // before members is moved from on the next line.
    const auto scope = catalog_json::page_scope(request, "ListCertificates", members.dump());
    return catalog_json::page(std::move(listing), JsonInput(std::move(members)),
                              "CertificateSummaryList", most_summaries, scope);
}

json renew_certificate(CertificateManager& service, const AwsRequest& request,
                       const JsonInput& input) {
    service.renew(request.region.name(), input.required("CertificateArn"));
    // The service call returns nothing to report, so the reply body is an empty object. The other
    // handlers that only change state do the same.
    return json::object();
}

json delete_certificate(CertificateManager& service, const AwsRequest& request,
                        const JsonInput& input) {
    service.delete_certificate(request.region.name(), input.required("CertificateArn"));
    return json::object();
}

json list_tags(CertificateManager& service, const AwsRequest& request, const JsonInput& input) {
    return service.tags(request.region.name(), input.required("CertificateArn"));
}

// The "Tags" of a tag change: required, not empty, then read as a whole `List`.
template <class List>
List tag_change(const JsonInput& input) {
    // A missing member and an empty array get separate messages. A value that is not an array
    // passes both checks and is left to decode_value to judge.
    const auto tags = input.value("Tags");
    if (!tags) throw AwsError::client("ValidationException", "Tags are required");
    if (tags->is_array() && tags->empty()) {
        throw AwsError::client("ValidationException", "Tags cannot be empty");
    }
    return catalog_json::decode_value<List>(*tags);
}

json add_tags(CertificateManager& service, const AwsRequest& request, const JsonInput& input) {
    // Read in its own statement so that the ARN is dealt with before the tags. Inside the call
    // below, the order in which arguments are evaluated would be unspecified.
    const auto arn = input.required("CertificateArn");
    // Additions go in the third argument and removals in the fourth. remove_tags makes the same
    // call with the two swapped, so each handler leaves the other's list empty.
    service.change_tags(request.region.name(), arn, tag_change<models::acm::TagList>(input).tags,
                        {});
    return json::object();
}

json remove_tags(CertificateManager& service, const AwsRequest& request, const JsonInput& input) {
    const auto arn = input.required("CertificateArn");
    service.change_tags(request.region.name(), arn, {},
                        tag_change<models::acm::RemovalList>(input).tags);
    return json::object();
}

json update_options(CertificateManager& service, const AwsRequest& request,
                    const JsonInput& input) {
    const auto arn = input.required("CertificateArn");
    const auto options = input.value("Options");
    // Checked here because the optional is dereferenced in the call below.
    if (!options) throw AwsError::client("ValidationException", "Options are required");
    service.options(request.region.name(), arn,
                    catalog_json::decode_value<models::acm::CertificateOptions>(*options));
    return json::object();
}

json import_certificate(CertificateManager& service, const AwsRequest& request,
                        const JsonInput& input) {
    // Tags are optional on import: leaving them out gives an empty list, and the checks in
    // tag_change are not applied. They are decoded before the certificate material is read, so a
    // tag list that fails to decode is reported first.
    const auto tags = input.value("Tags");
    const auto listed = tags ? catalog_json::decode_value<models::acm::TagList>(*tags).tags
                             : std::vector<models::tag::Tag>{};
    // Unlike in the other handlers that take an ARN, it is read with text and not required, and
    // the result is handed on to the service as it is.
    const auto arn = input.text("CertificateArn");
    const auto certificate = optional_blob(input, "Certificate");
    if (!certificate) throw material_required();
    const auto key = blob(input);
    // An absent chain reaches the service as an empty string, whereas an absent certificate has
    // already ended the request above.
    const auto chain = optional_blob(input, "CertificateChain").value_or("");
    return service.import(request.region.name(), arn, *certificate, key, chain, listed);
}

json export_certificate(CertificateManager& service, const AwsRequest& request,
                        const JsonInput& input) {
    // The ARN is read before the passphrase, so a problem with the ARN is the one reported when
    // both are wrong.
    const auto arn = input.required("CertificateArn");
    return service.export_certificate(request.region.name(), arn, passphrase(input));
}

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"RequestCertificate", false, request_certificate},
    {"DescribeCertificate", true, describe_certificate},
    {"GetCertificate", true, get_certificate},
    {"ListCertificates", true, list_certificates},
    {"RenewCertificate", false, renew_certificate},
    {"DeleteCertificate", false, delete_certificate},
    {"ListTagsForCertificate", true, list_tags},
    {"AddTagsToCertificate", false, add_tags},
    {"RemoveTagsFromCertificate", false, remove_tags},
    {"UpdateCertificateOptions", false, update_options},
    {"ImportCertificate", false, import_certificate},
    {"ExportCertificate", false, export_certificate},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

// Both callbacks capture request by reference, which holds because they are used while this call
// is still running. The second one needs request_id, so nothing in the first may move request
// away.
AwsResponse AcmEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "ACM request",
        [&] {
            // The body is parsed before the operation is looked up, so a request with both a bad
            // body and an unknown operation fails on the body.
            const auto input = catalog_json::json_request(request, target_prefix);
            const auto* row = operations_table.find(catalog_json::operation_name(request));
            if (row == nullptr) throw not_implemented();
            // The handler runs to completion before the success reply is built; if it throws, no
            // success reply exists and the error callback supplies the answer.
            return reply_.success(request.request_id, row->handler(*service_, request, input));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

}  // namespace quoravin::routes::acm
